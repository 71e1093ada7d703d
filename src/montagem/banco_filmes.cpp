// The film and series database's part of the App: the card, the request-once set, the
// person page and the markers of an episode. GUI thread; the fetches run on short workers
// that send exactly one message each (or none for markers that failed).
#include <utility>

#include "base/falhas.h"
#include "catalogo/banco_filmes.h"
#include "catalogo/marcadores.h"
#include "catalogo/sob_demanda.h"
#include "montagem/servicos.h"
#include "nucleo/app.h"

namespace montagem {
namespace {

// A worker whose fetch still throws reports a failure instead, so no loading flag stays
// on; the exception's text never leaves (it could hold what the request held).
template <class Fetch, class Failure>
auto guarded(Fetch fetch, Failure failure) {
  try {
    return fetch();
  } catch (...) {
    return failure();
  }
}

uint8_t kind_byte(bool is_series) {
  return is_series ? 1 : 0;
}

void fetch_title_details_thread(nucleo::WorkerSender s, std::string name, uint32_t id,
                                bool is_series) {
  base::spawn_worker("ficha-titulo", [s = std::move(s), name = std::move(name), id, is_series] {
    auto record = guarded([&] { return catalogo::fetch_title_metadata(name, is_series, id); },
                          [] { return catalogo::TitleRecord(); });
    (void)nucleo::send_worker_message(
        s, nucleo::TitleDetailsLoaded{name, std::move(record), kind_byte(is_series)});
  });
}

void fetch_title_details_once_thread(nucleo::WorkerSender s, std::string name, uint32_t id,
                                     bool is_series) {
  base::spawn_worker("ficha-uma-vez", [s = std::move(s), name = std::move(name), id, is_series] {
    guarded([&] { (void)catalogo::fetch_title_metadata(name, is_series, id); }, [] {});
    (void)nucleo::send_worker_message(s, nucleo::TitleDetailsCached{});
  });
}

void prefetch_title_metadata_thread(std::string name, uint32_t id, bool is_series) {
  base::spawn_worker("ficha-previa", [name = std::move(name), id, is_series] {
    guarded([&] { (void)catalogo::fetch_title_metadata(name, is_series, id); }, [] {});
  });
}

void fetch_person_credits_thread(nucleo::WorkerSender s, uint32_t id) {
  base::spawn_worker("pessoa-titulos", [s = std::move(s), id] {
    auto credits = guarded([&] { return catalogo::fetch_person_credits(id); },
                           [] { return std::vector<catalogo::PersonCredit>(); });
    (void)nucleo::send_worker_message(s, nucleo::PersonCreditsLoaded{std::move(credits), id});
  });
}

void fetch_person_details_thread(nucleo::WorkerSender s, uint32_t id) {
  base::spawn_worker("pessoa-ficha", [s = std::move(s), id] {
    auto details = guarded([&] { return catalogo::fetch_person_details(id); },
                           [] { return std::optional<catalogo::PersonDetails>(); });
    (void)nucleo::send_worker_message(s, nucleo::PersonDetailsLoaded{std::move(details), id});
  });
}

}  // namespace

void open_title_details(nucleo::App& app, std::string name, bool is_series,
                        catalogo::DetailsOrigin origin) {
  auto& lib = app.library;
  lib.details_context = std::move(origin);
  lib.person_id.reset();
  lib.person_titles.clear();
  lib.details = catalogo::cached_title_metadata(name, is_series);
  lib.details_key = std::pair<std::string, uint8_t>(name, kind_byte(is_series));
  lib.loading_flags.details_loading = false;
  if (lib.details) return;
  auto id = catalogo::lookup_title_metadata_id(lib.vod_covers, name, is_series);
  if (!id) return;  // the card shows the catalogue's own facts
  lib.loading_flags.details_loading = true;
  fetch_title_details_thread(app.worker_sender, std::move(name), *id, is_series);
}

void request_title_details(nucleo::App& app, const std::string& name, bool is_series) {
  if (catalogo::cached_title_metadata(name, is_series)) return;
  std::string once_key = (is_series ? "true|" : "false|") + name;
  auto& asked = app.library.metadata_requests;
  if (asked.count(once_key)) return;
  // Marked only once the id is known: a title asked for before the sheets arrive is
  // fetched when they do. A failed fetch still counts as the one try.
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, name, is_series);
  if (!id) return;
  asked.insert(std::move(once_key));
  fetch_title_details_once_thread(app.worker_sender, name, *id, is_series);
}

void prefetch_title_metadata(nucleo::App& app, const std::string& name, bool is_series) {
  if (catalogo::cached_title_metadata(name, is_series)) return;
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, name, is_series);
  if (id) prefetch_title_metadata_thread(name, *id, is_series);
}

void open_person_page(nucleo::App& app, uint32_t person_id, std::string name,
                      std::optional<std::string> photo) {
  auto& lib = app.library;
  lib.person_id = std::pair<uint32_t, std::string>(person_id, std::move(name));
  lib.person_photo = std::move(photo);
  lib.person_details.reset();
  lib.person_titles.clear();
  lib.loading_flags.person_credits_loading = true;
  fetch_person_credits_thread(app.worker_sender, person_id);
  fetch_person_details_thread(app.worker_sender, person_id);
}

void start_intro_markers_fetch(nucleo::WorkerSender sender, std::string title_key, uint32_t id,
                               uint32_t season, uint32_t episode) {
  base::spawn_worker("marcadores", [s = std::move(sender), key = std::move(title_key), id, season,
                                    episode] {
    std::optional<std::vector<catalogo::IntroMarker>> markers;
    try {
      markers = catalogo::fetch_intro_markers(id, season, episode);
    } catch (...) {
      return;  // as a failed request: nothing sent, the next start asks again
    }
    if (markers)
      (void)nucleo::send_worker_message(s, nucleo::IntroMarkersLoaded{key, std::move(*markers)});
  });
}

void start_series_intro_markers(nucleo::App& app, const std::string& series_name,
                                const std::string& title_key, uint32_t season, uint32_t episode) {
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, series_name, true);
  if (id) start_intro_markers_fetch(app.worker_sender, title_key, *id, season, episode);
}

catalogo::SeasonEpisodes request_season_episodes(nucleo::App& app, const std::string& series_name,
                                                 uint32_t season) {
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, series_name, true);
  if (!id) return nullptr;
  if (auto hit = catalogo::cached_season_episodes(*id, season)) return hit;
  if (!app.library.season_requests.emplace(*id, season).second) return nullptr;
  base::spawn_worker("temporada-desc", [s = app.worker_sender, id = *id, season] {
    try {
      (void)catalogo::fetch_season_episodes(id, season);
    } catch (...) {
      // Reported all the same: the screens then draw without descriptions.
    }
    (void)nucleo::send_worker_message(s, nucleo::SeasonEpisodesCached{});
  });
  return nullptr;
}

std::optional<std::string> cached_title_logo(const std::string& name, bool is_series) {
  auto r = catalogo::cached_title_metadata(name, is_series);
  return r ? r->logo_url : std::nullopt;
}

std::optional<std::string> cached_title_poster(const std::string& name, bool is_series) {
  auto r = catalogo::cached_title_metadata(name, is_series);
  return r ? r->poster_url : std::nullopt;
}

}  // namespace montagem
