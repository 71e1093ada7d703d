// The on-demand library's data behind the core: the index loader at start-up, the base
// lists, season files, highlights and section loaders the screen switch starts, and the
// look-ups in the title sheets. Loaders run on workers and report through the channel.
#include <utility>

#include "base/falhas.h"
#include "catalogo/sob_demanda.h"
#include "montagem/servicos.h"
#include "nucleo/app.h"
#include "nucleo/carga_base.h"
#include "nucleo/paginas/cartoes.h"
#include "plataforma/relogio.h"

namespace montagem {
namespace {

// Hands the core's library requests to the loaders and look-ups, and holds the loaders that fill
// the on-demand lists on the App. Switching the base stores its key, and opening a series later
// uses that stored key to load the season file. Workers get their own copies of what they need and
// answer with a message instead of touching the App, so lists emptied here stay empty until such a
// message is handled. The loading flag is shared between these paths: starting a base or season
// load raises it, while a cached episode list or a finished section index lowers it.
class LibraryService final : public nucleo::LibraryPort {
 public:
  void start_vod_index(nucleo::WorkerSender s) override {
    // Taken before the thread starts, so lists started meanwhile wait for the addresses.
    auto hold = std::make_shared<catalogo::BaseStepHold>();
    // Sender and hold are copied into the worker, so both last as long as its function. The sinks
    // below refer to that copy of the sender, so they can be used only while load_vod_index is
    // running.
    base::spawn_worker("indice-vod", [s, hold] {
      // The three results travel as separate messages, so the GUI can take each one as soon as the
      // loader hands it over.
      catalogo::VodIndexSinks sinks{
          [&](std::vector<catalogo::VodIndexEntry> v) {
            (void)nucleo::send_worker_message(s, nucleo::VodIndexLoaded{std::move(v)});
          },
          [&](std::vector<catalogo::SearchEntry> v) {
            (void)nucleo::send_worker_message(s, nucleo::SearchListLoaded{std::move(v)});
          },
          [&](catalogo::TitleSheetIndex idx) {
            (void)nucleo::send_worker_message(s, nucleo::VodCoversLoaded{std::move(idx)});
          }};
      catalogo::load_vod_index(sinks, hold);
    });
  }
  void build_section_title_index(nucleo::App& app,
                                 std::vector<catalogo::SectionSeries> records) override {
    montagem::build_section_title_index(app, std::move(records));
  }
  std::optional<std::string> lookup_title_cover(const catalogo::TitleSheetIndex& index,
                                                const std::string& name, bool is_series) override {
    return catalogo::lookup_title_cover(index, name, is_series);
  }
  std::optional<std::string> cached_title_field(const std::string& name, bool is_series) override {
    return montagem::cached_title_logo(name, is_series);
  }
  std::optional<std::string> cached_title_poster(const std::string& name, bool is_series) override {
    return montagem::cached_title_poster(name, is_series);
  }
  void request_title_details(nucleo::App& app, const std::string& name, bool is_series) override {
    montagem::request_title_details(app, name, is_series);
  }
  void prefetch_title_metadata(nucleo::App& app, const std::string& name, bool is_series) override {
    montagem::prefetch_title_metadata(app, name, is_series);
  }
  catalogo::SeasonEpisodes request_season_episodes(nucleo::App& app, const std::string& series_name,
                                                   uint32_t season) override {
    return montagem::request_season_episodes(app, series_name, season);
  }
  void start_intro_markers(nucleo::App& app, const std::string& series_name,
                           const std::string& title_key, uint32_t season,
                           uint32_t episode) override {
    montagem::start_series_intro_markers(app, series_name, title_key, season, episode);
  }
  std::optional<std::string> find_title_image_by_name(nucleo::App& app, const std::string& name,
                                                      bool is_series) override {
    return montagem::find_title_image_by_name(app, name, is_series);
  }
  void open_title_details(nucleo::App& app, const std::string& name, bool is_series,
                          catalogo::DetailsOrigin origin) override {
    montagem::open_title_details(app, name, is_series, std::move(origin));
  }
  void open_person_page(nucleo::App& app, uint32_t id, const std::string& name,
                        std::optional<std::string> photo) override {
    montagem::open_person_page(app, id, name, std::move(photo));
  }
};

}  // namespace

std::unique_ptr<nucleo::LibraryPort> make_library_service() {
  return std::make_unique<LibraryService>();
}

// Splits each record in two: its episodes go into a map under the series name, the rest into the
// list. With records A (3 episodes), B (5) and A again (2), the list gets three entries but the
// map only two, and A keeps the later 2 episodes.
void build_section_title_index(nucleo::App& app, std::vector<catalogo::SectionSeries> records) {
  std::map<std::string, std::vector<catalogo::EpisodeEntry>> episodes;
  std::vector<catalogo::SeriesEntry> series;
  series.reserve(records.size());
  for (auto& r : records) {
    episodes[r.series.name] = std::move(r.episodes);
    series.push_back(std::move(r.series));
  }
  // Both containers are replaced whole, not merged, so episodes cached before this call are gone
  // unless the records bring them again.
  app.library.episodes_cache = std::move(episodes);
  app.library.series_list = std::move(series);
  app.library.loading_flags.vod_list_loading = false;
}

// The App is const here: this only looks at pictures already known and cannot start a fetch.
std::optional<std::string> find_title_image_by_name(const nucleo::App& app, const std::string& name,
                                                    bool is_series) {
  return nucleo::title_image(app, name, is_series);
}

// Makes the base named by key the current one and loads its films and series if needed. The
// restricted setting is read once at the top, so the step decision, the note of the load and the
// film worker all use the same value.
void switch_vod_base(nucleo::App& app, std::string key) {
  auto& lib = app.library;
  const bool restricted = app.live.channel_lists.restricted_enabled;
  // One load per base: a request while it runs, or while a failed one backs off, waits
  // for it instead of starting more workers.
  switch (nucleo::vod_base_load_step(lib, key, restricted, plataforma::monotonic_now())) {
    // Nothing is touched here, not even the stored key, so the lists and the selection stay as
    // they are.
    case nucleo::BaseLoadStep::Ready:
      return;
    case nucleo::BaseLoadStep::InFlight:
      lib.vod_base_key = std::move(key);  // a caller may have cleared it to force a load
      lib.loading_flags.vod_list_loading = true;
      return;
    // The key is stored but the loading flag is left alone, since no worker is running for this
    // base at the moment.
    case nucleo::BaseLoadStep::BackingOff:
      lib.vod_base_key = std::move(key);
      return;
    case nucleo::BaseLoadStep::Start:
      break;
  }
  // Copied, not moved as in the branches above, because the key is still needed for the load note
  // and for both workers.
  lib.vod_base_key = key;
  lib.films.clear();
  lib.series_list.clear();
  // The open series and its episodes belong to the old lists, so they are closed together with
  // them. The selection goes back to 0 because its old row may not exist in the new list.
  lib.open_series_key.reset();
  lib.season_episodes.clear();
  app.ui.selected_index = 0;
  lib.loading_flags.vod_list_loading = true;
  // One number covers both workers. If this returns 7, the film message and the series message
  // both carry 7, which ties them to this start and not to an earlier one of the same base.
  const uint32_t load =
      nucleo::note_vod_base_load_started(lib, key, restricted, plataforma::monotonic_now());
  nucleo::WorkerSender films_sender = app.worker_sender;
  base::spawn_worker("filmes-vod", [s = std::move(films_sender), key, restricted, load] {
    auto films = catalogo::load_film_list(key, restricted);
    (void)nucleo::send_worker_message(s, nucleo::FilmListLoaded{key, std::move(films), load});
  });
  nucleo::WorkerSender series_sender = app.worker_sender;
  base::spawn_worker("series-vod", [s = std::move(series_sender), key, load] {
    // Unlike the film list, the series list is loaded without the restricted setting.
    auto series = catalogo::load_series_list(key);
    (void)nucleo::send_worker_message(s, nucleo::SeriesListLoaded{key, std::move(series), load});
  });
}

// Shows a series page, taking its episodes from the cache or from a worker. The entry is copied
// into the page first because the worker takes the original by move at the end.
void open_series(nucleo::App& app, catalogo::SeriesEntry series) {
  auto& lib = app.library;
  lib.open_series_key = catalogo::SeriesPage{series.name, 0, series};
  lib.season_episodes.clear();
  lib.selected_season = 0;
  lib.season_chosen = false;
  montagem::request_title_details(app, series.name, true);
  // The cache is keyed by series name alone, so the base plays no part in a hit. An empty cached
  // list also counts as a hit and starts no worker.
  if (auto it = lib.episodes_cache.find(series.name); it != lib.episodes_cache.end()) {
    lib.season_episodes = it->second;
    // An earlier load may have left the flag up, and this path sends no message that would lower
    // it.
    lib.loading_flags.vod_list_loading = false;
    return;
  }
  lib.loading_flags.vod_list_loading = true;
  // The base key is captured now, so a switch of base while the worker runs does not change which
  // file it reads. The answer names only the series, not the base.
  base::spawn_worker("temporada-vod",
                     [s = app.worker_sender, key = lib.vod_base_key, series = std::move(series)] {
                       auto episodes = catalogo::load_season_file(key, series);
                       (void)nucleo::send_worker_message(
                           s, nucleo::SeasonFileLoaded{series.name, std::move(episodes)});
                     });
}

// Returns true once the worker is spawned, which says nothing about whether the highlights load.
// Each call starts another worker, so limiting repeats is up to the caller.
bool start_highlights_load(nucleo::App& app) {
  base::spawn_worker("destaques", [s = app.worker_sender] {
    (void)nucleo::send_worker_message(s, nucleo::HighlightsLoaded{catalogo::load_highlights()});
  });
  return true;
}

bool start_section_list_load(nucleo::App& app, nucleo::Page page) {
  // The page number picks the list to load and goes back with the result. It is also the key of
  // section_lists, so the three uses must keep the same cast.
  const auto kind = static_cast<uint8_t>(page);
  base::spawn_worker("secao-vod", [s = app.worker_sender, kind] {
    (void)nucleo::send_worker_message(
        s, nucleo::SectionListLoaded{catalogo::load_section_list(kind), kind});
  });
  return true;
}

// Starts the two section loads at most once while the flag stays up. The flag is raised before the
// workers start and is not lowered here, so a list that fails to arrive is not asked for again by
// this function.
void load_section_lists(nucleo::App& app) {
  if (app.library.loading_flags.section_lists_requested) return;
  app.library.loading_flags.section_lists_requested = true;
  // The test is for the key, not the content: a section stored with an empty list counts as loaded
  // and is skipped.
  for (nucleo::Page p : {nucleo::Page::Animes, nucleo::Page::Doramas})
    if (!app.library.section_lists.count(static_cast<uint8_t>(p))) start_section_list_load(app, p);
}

}  // namespace montagem
