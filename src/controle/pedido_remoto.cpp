#include "controle/pedido_remoto.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "base/texto.h"
#include "connect/hls.h"
#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "nucleo/sob_demanda.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "reproducao/progresso.h"
#include "reproducao/resolvedor.h"
#include "reproducao/sob_demanda.h"

namespace controle {
namespace {

using connect::RemotePlayRequest;
using nlohmann::json;
using nucleo::App;

constexpr auto kRequestWait = std::chrono::seconds(25);
constexpr std::string_view kCompositePrefix = "quorvex|";

// A text field counts when it is a string that is not empty once trimmed.
std::optional<std::string> text_field(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  std::string text(base::trim(it->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<double> number_field(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Season and episode numbers: truncated into 0..2^32-1, 0 (or NaN) meaning none.
std::optional<uint32_t> count_field(const json& m, const char* key) {
  auto n = number_field(m, key);
  if (!n || std::isnan(*n)) return std::nullopt;
  const double clamped = std::clamp(*n, 0.0, 4294967295.0);
  const auto value = static_cast<uint32_t>(clamped);
  if (value == 0) return std::nullopt;
  return value;
}

std::optional<uint64_t> source_field(const json& m) {
  auto n = number_field(m, "fonte");
  if (!n) return std::nullopt;
  if (std::isnan(*n) || *n <= 0) return 0;
  if (*n >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(*n);
}

// A base named by a phone reaches data-service and cache file names: only a base of the
// loaded index counts.
std::optional<std::string> known_base(const App& app, const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  for (const auto& e : app.library.vod_index)
    if (e.key == *key) return key;
  return std::nullopt;
}

const catalogo::SearchEntry* find_in_search_list(const App& app, const std::string& title,
                                                 const std::string& year, bool is_series) {
  const auto& list = app.library.search_list;
  auto first = [&](auto&& same) -> const catalogo::SearchEntry* {
    for (const auto& e : list)
      if (e.is_series == is_series && same(e)) return &e;
    return nullptr;
  };
  if (auto* e = first([&](const auto& e) { return e.name == title; })) return e;
  const std::string folded = base::fold_text(title);
  if (auto* e = first([&](const auto& e) { return base::fold_text(e.name) == folded; })) return e;
  if (year.empty()) return nullptr;
  const std::string with_year = base::fold_text(title + " (" + year + ")");
  return first([&](const auto& e) { return base::fold_text(e.name) == with_year; });
}

// The chosen address first; the ones before it move to the end.
std::vector<std::string> rotated(std::vector<std::string> urls, std::optional<uint64_t> index) {
  if (index && *index > 0 && *index < urls.size())
    std::rotate(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(*index), urls.end());
  return urls;
}

void set_start_seek(App& app, const std::string& key, std::optional<double> start) {
  if (start)
    app.playback.remote_start_position = std::make_pair(key, *start);
  else
    app.playback.remote_start_position.reset();
}

bool timed_out(const RemotePlayRequest& r) {
  return plataforma::monotonic_now() - r.received > kRequestWait;
}

// The waiting seek goes once its title has started, and is dropped with another title.
// While addresses are being resolved no title is current yet: the seek waits for it.
void apply_start_seek(App& app) {
  auto& seek = app.playback.remote_start_position;
  if (!seek) return;
  auto& vod = app.playback.current_vod;
  if (!vod && app.playback.pending_resolution_key) return;
  if (!vod || vod->key != seek->first) {
    seek.reset();
    return;
  }
  if (!vod->started) return;
  const double position = seek->second;
  seek.reset();
  if (!app.playback.main_player) return;
  mpv::seek_absolute(*app.playback.main_player, position);
  // Until the player reads near the target, the opening seconds must not touch the
  // title's saved progress.
  reproducao::mark_resume_seek(*vod, position);
}

// Looks the film up in the current base's list; true when the request ended.
bool resolve_film(App& app, const RemotePlayRequest& r) {
  const auto& films = app.library.films;
  auto it = std::find_if(films.begin(), films.end(),
                         [&](const catalogo::FilmEntry& f) { return f.name == r.name; });
  if (it == films.end()) return false;
  RemotePlayRequest request = std::move(*app.phone.remote_play_request);
  app.phone.remote_play_request.reset();
  if (it->versions.empty()) return true;
  auto urls = rotated(it->versions.front().urls, request.source_index);
  const std::string name = it->name;
  if (app.services.on_demand) app.services.on_demand->play_film(app, name, std::move(urls));
  set_start_seek(app, name, request.start_time);
  return true;
}

struct SeriesFound {
  catalogo::SeriesEntry entry;
  std::optional<std::vector<catalogo::EpisodeEntry>> episodes;
};

std::optional<SeriesFound> find_series(const App& app, const std::string& name) {
  const auto& lib = app.library;
  for (nucleo::Page page : {nucleo::Page::Animes, nucleo::Page::Doramas}) {
    auto list = lib.section_lists.find(static_cast<uint8_t>(page));
    if (list == lib.section_lists.end()) continue;
    for (const auto& s : list->second)
      if (s.series.name == name) return SeriesFound{s.series, s.episodes};
  }
  auto in = [&](const std::vector<catalogo::SeriesEntry>& list) -> std::optional<SeriesFound> {
    for (const auto& s : list) {
      if (s.name != name) continue;
      SeriesFound found{s, std::nullopt};
      if (lib.open_series_key && lib.open_series_key->key == name && !lib.season_episodes.empty())
        found.episodes = lib.season_episodes;
      return found;
    }
    return std::nullopt;
  };
  if (auto found = in(lib.series_list)) return found;
  if (lib.saved_series_list) return in(*lib.saved_series_list);
  return std::nullopt;
}

// Looks the series up; true when it was found (played, opened, reported or waiting).
bool resolve_series(App& app, const RemotePlayRequest& r) {
  auto found = find_series(app, r.name);
  if (!found) return false;
  if (!found->episodes) {
    const auto& open = app.library.open_series_key;
    if (!open || open->key != r.name) nucleo::screen_services(app).open_series(app, found->entry);
    if (timed_out(r)) play_pending_remote_url(app);
    return true;
  }
  RemotePlayRequest request = std::move(*app.phone.remote_play_request);
  app.phone.remote_play_request.reset();
  if (!request.season || !request.episode) {
    nucleo::set_screen(app, nucleo::Page::Series);
    app.ui.selected_index = 0;
    nucleo::screen_services(app).open_series(app, std::move(found->entry));
    return true;
  }
  const uint32_t season = *request.season, episode = *request.episode;
  const auto& episodes = *found->episodes;
  auto it = std::find_if(episodes.begin(), episodes.end(), [&](const catalogo::EpisodeEntry& e) {
    return e.season == season && e.episode == episode;
  });
  if (it == episodes.end()) {
    nucleo::set_status_line(app, request.name + ": T" + std::to_string(season) + " E" +
                                     std::to_string(episode) + " não está no acervo");
    return true;
  }
  catalogo::EpisodeEntry chosen = *it;
  chosen.urls = rotated(std::move(chosen.urls), request.source_index);
  if (app.services.on_demand)
    app.services.on_demand->play_episode_with_preferred_source(app, request.name, chosen, episodes);
  set_start_seek(app, reproducao::episode_title(request.name, season, episode), request.start_time);
  return true;
}

}  // namespace

std::vector<std::string> split_and_decode(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t from = 0;
  while (true) {
    const size_t at = text.find(separator, from);
    pieces.push_back(connect::percent_decode(text.substr(from, at - from)));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return pieces;
}

void build_remote_play_request(App& app, const json& m) {
  RemotePlayRequest r;
  // A composite key is split before decoding, so an encoded bar stays in its piece.
  const auto key = text_field(m, "key");
  std::vector<std::string> pieces;
  const bool composite = key && key->starts_with(kCompositePrefix);
  if (composite) pieces = split_and_decode(*key, '|');
  auto piece = [&](size_t i) -> std::optional<std::string> {
    if (i >= pieces.size()) return std::nullopt;
    return pieces[i];
  };
  const auto given_title = text_field(m, "title");
  // The title to look up.
  std::string title;
  if (auto p = piece(3); p && !p->empty())
    title = *p;
  else if (given_title)
    title = *given_title;
  else if (key && !composite)
    title = *key;
  else
    title = "Vídeo";
  // The year.
  std::string year;
  if (pieces.size() >= 5)
    year = pieces[4];
  else if (auto y = text_field(m, "year"))
    year = *y;
  // Season and episode.
  r.season = count_field(m, "temporada");
  r.episode = count_field(m, "episodio");
  // The series flag.
  if (auto it = m.find("isSeries"); it != m.end() && it->is_boolean())
    r.is_series = it->get<bool>();
  else if (pieces.size() >= 2)
    r.is_series = pieces[1] == "s";
  else
    r.is_series = r.season.has_value();
  // The catalogue's own name and base when the search list knows the title.
  const auto* entry = find_in_search_list(app, title, year, r.is_series);
  if (entry) {
    r.name = entry->name;
    r.letter = entry->base_key;
  } else {
    r.name = title;
    auto from_key = piece(2);
    if (from_key && from_key->empty()) from_key.reset();
    if (auto base = known_base(app, from_key))
      r.letter = *base;
    else if (auto letter = known_base(app, text_field(m, "letter")))
      r.letter = *letter;
  }
  // The name shown: the phone's title when it gave one.
  r.title = given_title.value_or(r.name);
  // Start the loads the look-up will need.
  auto& sv = nucleo::screen_services(app);
  if (r.is_series) sv.load_section_lists(app);
  // The base that should hold the title, loaded whatever page is shown (only the films and
  // series pages loaded it before); without a named base, the current one.
  const bool wait = r.is_series || entry || app.library.search_list.empty();
  const std::string base = r.letter.empty() ? app.library.vod_base_key : r.letter;
  if ((wait || !r.letter.empty()) && nucleo::ensure_vod_base_lists(app, base))
    nucleo::set_status_line(app, "Carregando…");
  // A phone's address reaches libmpv: http(s) with a host only.
  if (auto url = text_field(m, "url"); url && reproducao::is_outside_stream_address(*url))
    r.url = std::move(*url);
  r.source_index = source_field(m);
  if (auto start = number_field(m, "startTime"); start && *start > 0) r.start_time = *start;
  r.received = plataforma::monotonic_now();
  // Kept until it plays: at once, or once the lists it waits for arrive.
  app.phone.remote_play_request = std::move(r);
  if (wait)
    resolve_pending_remote_play(app);
  else
    play_pending_remote_url(app);
}

void resolve_pending_remote_play(App& app) {
  apply_start_seek(app);
  if (!app.phone.remote_play_request) return;
  const RemotePlayRequest& r = *app.phone.remote_play_request;
  if (r.is_series ? resolve_series(app, r) : resolve_film(app, r)) return;
  if (timed_out(r) || (r.letter.empty() && !app.library.loading_flags.vod_list_loading))
    play_pending_remote_url(app);
}

void play_pending_remote_url(App& app) {
  auto request = std::move(app.phone.remote_play_request);
  app.phone.remote_play_request.reset();
  if (!request) return;
  if (!request->url) {
    nucleo::set_status_line(app, request->title + " não foi encontrado no acervo");
    return;
  }
  app.playback.preferred_source_memory.reset();
  app.playback.phone_address = *request->url;
  if (app.services.on_demand)
    app.services.on_demand->play_vod_source(app, request->title, {*request->url}, 0, true);
  set_start_seek(app, request->title, request->start_time);
}

}  // namespace controle
