/*
 * Plays films and episodes from opening to end. An opening looks up the title's database id:
 * without one the known addresses play at once, with one a worker resolves more and posts them as
 * a message. Loads go through play_vod_source, which builds the current_vod record that the other
 * steps read. Player events, the start watchdog and the position step then move that record on: to
 * the next source, an alternative search, the next episode or the end. Replacing current_vod ends
 * references into it, so values needed afterwards are copied first.
 */
#include "nucleo/sob_demanda.h"

#include <cmath>

#include "base/falhas.h"
#include "catalogo/sob_demanda.h"
#include "mpv/carga_guardada.h"
#include "nucleo/app.h"
#include "nucleo/carga_base.h"
#include "nucleo/legendas_online.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/portas_telas.h"
#include "nucleo/telemetria.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "rede/formas_guardadas.h"
#include "rede/proxy_guardado.h"
#include "reproducao/progresso.h"
#include "reproducao/resolvedor.h"
#include "reproducao/sob_demanda.h"

namespace nucleo {
namespace {

// The player controls show this long after a title opens.
constexpr auto kOverlayOnOpen = std::chrono::seconds(3);

// Clamped at zero, because a negative difference cast to unsigned would become a huge number.
// Fractions are cut: 1234.9 ms gives 1234.
uint64_t millis_since(Instant from, Instant now) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
  return d <= 0 ? 0 : static_cast<uint64_t>(d);
}

// Saves the title in current_vod, so it has to run before that record is replaced. Without the
// periphery service nothing is saved.
void force_progress_save(App& app) {
  if (app.services.periphery) app.services.periphery->save_watch_progress_tick(app, true);
}

// Stops playback but keeps the player itself for the next load.
void stop_main_player(App& app) {
  if (app.playback.main_player)
    app.services.playback->run_command(app.playback.main_player, {"stop"});
}

void start_film_resolution(App& app, std::string key, std::string name,
                           std::vector<std::string> known, uint32_t id) {
  // The worker holds copies of all it needs and never reads the App. The known addresses travel
  // with the answer, so whoever receives it can fall back on them. The lambda is not mutable, so
  // its captures are const and the message copies them.
  base::spawn_worker("resolver-filme", [s = app.worker_sender, key = std::move(key),
                                        name = std::move(name), known = std::move(known), id] {
    auto resolved =
        reproducao::resolve_stream_urls(reproducao::endpoints_from_config(), id, false, {}, {});
    (void)s.send(FilmSourcesResolved{key, name, known, std::move(resolved)});
  });
}

void start_episode_resolution(App& app, std::string key, EpisodeRequest request, uint32_t id) {
  // Mutable so that the request can be moved into the message. The move comes after the resolve
  // call, which still reads the season and episode from it.
  base::spawn_worker("resolver-serie", [s = app.worker_sender, key = std::move(key),
                                        request = std::move(request), id]() mutable {
    auto resolved = reproducao::resolve_stream_urls(reproducao::endpoints_from_config(), id, true,
                                                    request.entry.season, request.entry.episode);
    (void)s.send(EpisodeSourcesResolved{key, std::move(request), std::move(resolved)});
  });
}

void start_alternative_search(App& app, reproducao::AlternativeRequest request) {
  base::spawn_worker("fontes-alt", [s = app.worker_sender, request = std::move(request)] {
    auto found =
        reproducao::find_alternative_addresses(reproducao::endpoints_from_config(), request);
    (void)s.send(AlternativeSourcesFound{request.key, std::move(found)});
  });
}

// Shown while a title's database id is looked up; the answer, whatever it is, ends it.
constexpr std::string_view kConsulting = ": consultando a fonte principal…";

void show_consulting(App& app, const std::string& title) {
  set_status_line(app, title + std::string(kConsulting));
}

// Clears the line only if it is still this title's own lookup text; a message shown since then, or
// another title's lookup, stays.
void end_consulting(App& app, const std::string& title) {
  const auto& line = app.ui.status_line;
  if (line && line->text == title + std::string(kConsulting)) app.ui.status_line.reset();
}

// Matches the exact name and returns a pointer into the list, valid only until the list is
// changed. Null when there is no such film; with duplicates the first wins.
const FilmEntry* find_film(const App& app, const std::string& name) {
  for (const auto& f : app.library.films)
    if (f.name == name) return &f;
  return nullptr;
}

const SeriesEntry* find_series(const App& app, const std::string& name) {
  for (const auto& s : app.library.series_list)
    if (s.name == name) return &s;
  return nullptr;
}

// Takes the entry by value: callers pass one from series_list, and a copy stays whole even if
// opening the page changes that list.
void open_series_entry(App& app, SeriesEntry series) {
  app.ui.selected_index = 0;
  screen_services(app).open_series(app, std::move(series));
}

}  // namespace

// The single way to load an on-demand source. Key and sources are taken by value because
// current_vod, where they often come from, is replaced on the way.
void play_vod_source(App& app, std::string key, std::vector<std::string> sources, size_t index,
                     bool announce) {
  auto& pb = app.playback;
  pb.pending_resolution_key.reset();
  // Must come while current_vod still describes the title being left.
  force_progress_save(app);
  close_second_screen(app);
  app.live.remembered_channel_name.reset();
  app.live.current_radio.reset();  // the load below replaces its stream
  app.ui.episodes_panel_open = false;
  if (!pb.main_player) return;

  // Also covers an empty list, where index 0 is already past the end. The title is dropped, so
  // callers can tell by an empty current_vod that nothing was loaded.
  if (index >= sources.size()) {
    report_channel_down("vod", key, sources.size());
    set_status_line(app, key + ": nenhuma fonte abriu");
    pb.current_vod.reset();
    return;
  }
  const Instant now = plataforma::monotonic_now();
  // A copy, since sources is moved into the new record below while the address is still needed for
  // the load and the report.
  const std::string url = sources[index];
  // A phone's address is loaded in the guarded proxy's own form: libmpv speaks plain http
  // to the proxy only (no other protocol is allowed on that load), and the proxy fetches
  // each hop itself, checking the address it connects to, and serves playlists with their
  // entries in the same form. The proxy stays libmpv's HTTP proxy for anything a list
  // names that was not rewritten. Only libavformat reads it: libmpv's own playlist reader
  // would take a master's entries as new files, opened without this file's options.
  std::string load_url = url;
  std::optional<std::string> proxy_option;
  // An unset phone_address compares unequal to any string, so ordinary sources take the plain
  // path.
  const bool guarded = pb.phone_address == url;
  if (guarded) {
    // With no proxy running the load is refused instead of going to the address directly.
    auto proxy = rede::guarded_proxy_address();
    if (!proxy) {
      set_status_line(app, key + ": nenhuma fonte abriu");
      pb.current_vod.reset();
      return;
    }
    proxy_option = "http-proxy=http://" + *proxy + ",demuxer=lavf";
    load_url = rede::guarded_form(*proxy, url);
  }
  std::optional<std::string> subtitle_file;
  // The exchange empties current_vod and hands the old record over for whatever the new one
  // carries on. The result is kept aside and installed only after the load, so current_vod is
  // empty in between. A subtitle to reload comes back through the last argument.
  CurrentVod vod = reproducao::rebuild_current_vod(std::exchange(pb.current_vod, std::nullopt), key,
                                                   std::move(sources), index, now, &subtitle_file);
  std::optional<std::filesystem::path> subtitle;
  if (subtitle_file) subtitle = *subtitle_file;
  if (guarded)
    mpv::load_guarded_address(*pb.main_player, load_url, url, subtitle, proxy_option);
  else
    mpv::loadfile_with_options(*pb.main_player, url, url, std::nullopt, std::nullopt, subtitle,
                               std::nullopt);
  // mpv keeps its pause setting from one file to the next, so a title opened after a paused one
  // would otherwise start frozen.
  app.services.playback->set_property_string(pb.main_player, "pause", "no");
  pb.vod_paused = false;
  app.live.live_playback.reset();
  // Sources are numbered from 1 in reports: index 0 is source 1.
  report_play_start("vod", key, url, index + 1, announce);
  pb.current_vod = std::move(vod);
  app.ui.current_page = Page::Live;
  app.ui.overlay_until = now + kOverlayOnOpen;
}

// Saves first, then drops the old title, then stops the player. With the title already gone, an
// end event caused by the stop finds nothing to act on and cannot trigger a change of source.
void play_film(App& app, std::string name, std::vector<std::string> sources) {
  force_progress_save(app);
  app.playback.current_vod.reset();
  stop_main_player(app);
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, name, false);
  if (!id) {
    start_resolved_film(app, std::move(name), std::move(sources));
    return;
  }
  std::string key = reproducao::film_resolution_key(name);
  // Set before the worker starts, and copied because the key itself is moved into the worker.
  app.playback.pending_resolution_key = key;
  show_consulting(app, name);
  start_film_resolution(app, std::move(key), std::move(name), std::move(sources), *id);
}

void start_resolved_film(App& app, std::string name, std::vector<std::string> sources) {
  end_consulting(app, name);
  // The remembered source belongs to a series, so opening a film forgets it.
  app.playback.preferred_source_memory.reset();
  play_vod_source(app, name, std::move(sources), 0, true);
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, name, false);
  request_title_subtitles(app, name, id, false, std::nullopt, std::nullopt);
  prefetch_film_metadata(app, name);
}

void play_episode_with_preferred_source(App& app, const std::string& series,
                                        const SeasonEpisodeEntry& entry,
                                        std::vector<SeasonEpisodeEntry> season_list) {
  // The remembered source lets one episode's working choice lead the next. It is dropped when the
  // series differs, refreshed from the title still playing, then used to reorder this episode's
  // links. All of that has to precede the reset of current_vod.
  auto& pb = app.playback;
  if (pb.preferred_source_memory && pb.preferred_source_memory->series != series)
    pb.preferred_source_memory.reset();
  if (pb.current_vod)
    if (auto memory = reproducao::remember_playing_source(*pb.current_vod, series))
      pb.preferred_source_memory = std::move(memory);
  std::vector<std::string> links = entry.urls;
  if (pb.preferred_source_memory)
    links = reproducao::order_by_preferred_source(std::move(links), *pb.preferred_source_memory);

  // No forced save here: the title left keeps its last periodic save.
  pb.current_vod.reset();
  stop_main_player(app);
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, series, true);
  if (!id) {
    play_series_episode(app, series, entry, std::move(season_list), std::move(links));
    return;
  }
  // The version is part of the key, so two versions of one episode count as separate lookups.
  std::string key =
      reproducao::episode_resolution_key(series, entry.season, entry.episode, entry.version);
  pb.pending_resolution_key = key;
  show_consulting(app, series);
  start_episode_resolution(app, std::move(key),
                           EpisodeRequest{series, entry, std::move(season_list), std::move(links)},
                           *id);
}

void play_series_episode(App& app, std::string series, SeasonEpisodeEntry entry,
                         std::vector<SeasonEpisodeEntry> season_list,
                         std::vector<std::string> sources) {
  end_consulting(app, series);
  const std::string title = reproducao::episode_title(series, entry.season, entry.episode);
  play_vod_source(app, title, std::move(sources), 0, true);
  // Empty when no source could be loaded; there is then no record to attach the episode to.
  if (!app.playback.current_vod) return;
  // Attached after the load, because the load is what creates the record, and before the intro
  // markers, which read the series name from it.
  app.playback.current_vod->episode = reproducao::EpisodeContext{
      series, entry.version, std::move(season_list), entry.season, entry.episode};
  auto id = catalogo::lookup_title_metadata_id(app.library.vod_covers, series, true);
  request_title_subtitles(app, title, id, true, entry.season, entry.episode);
  if (id) start_intro_markers(app, title, *id, entry.season, entry.episode);
}

void play_selected_episode(App& app) {
  const auto& lib = app.library;
  // Without a series page the grid's item opens its details card, which the library
  // pages do themselves.
  if (!lib.open_series_key) return;
  // Guards against a selection beyond the list, including any selection in an empty season.
  if (app.ui.selected_index >= lib.season_episodes.size()) return;
  play_episode_with_preferred_source(app, lib.open_series_key->key,
                                     lib.season_episodes[app.ui.selected_index],
                                     lib.season_episodes);
}

// Returns false for a film or when no further episode is found, which tells the end-of-title code
// to close playback itself.
bool play_next_episode(App& app) {
  if (!app.playback.current_vod || !app.playback.current_vod->episode) return false;
  // A copy, because starting the next episode resets current_vod and the context inside it.
  reproducao::EpisodeContext context = *app.playback.current_vod->episode;
  auto next = reproducao::find_next_episode(context);
  if (!next) return false;
  // Opening an episode does not force a save, so the finished one is saved here while its record
  // still exists.
  watch_progress_save_now(app, app.playback.current_vod->key);
  play_episode_with_preferred_source(app, context.series_name, *next,
                                     std::move(context.season_entries));
  return true;
}

// Only reads, so it can be called for each frame. It gives nothing unless a countdown is running,
// the prompt has not been dismissed and a next episode exists.
std::optional<std::pair<SeasonEpisodeEntry, uint32_t>> compute_next_episode_countdown(
    const App& app) {
  const auto& vod = app.playback.current_vod;
  if (!vod || !vod->countdown_started_at || vod->next_prompt_dismissed || !vod->episode)
    return std::nullopt;
  auto next = reproducao::find_next_episode(*vod->episode);
  if (!next) return std::nullopt;
  return std::make_pair(
      std::move(*next),
      reproducao::countdown_seconds(plataforma::monotonic_now() - *vod->countdown_started_at));
}

// Moves on from a failed source in three stages: the next address in the list, one alternative
// search, then giving up. With three sources and index 1 failing, it reports source 2, announces
// source 3 and loads index 2.
void fail_over_vod_source(App& app, const std::string& reason) {
  if (!app.playback.current_vod) return;
  auto& vod = *app.playback.current_vod;
  // Key and sources are copied because play_vod_source replaces the record that vod refers to.
  const std::string key = vod.key;
  const size_t i = vod.source_index;
  std::vector<std::string> sources = vod.sources;
  const std::string url = i < sources.size() ? sources[i] : std::string();
  report_source_fail("vod", key, url, i + 1, reason);
  if (i + 1 < sources.size()) {
    set_status_line(app, key + ": trocando para a fonte " + std::to_string(i + 2));
    play_vod_source(app, key, std::move(sources), i + 1, false);
    return;
  }
  // The flag keeps a title whose sources run out again from starting a second search.
  if (vod.alternatives_searched) {
    report_vod_sources_exhausted(app, key, sources.size());
    return;
  }
  reproducao::AlternativeRequest request;
  request.key = key;
  std::optional<uint32_t> id;
  // An episode's key is its own title, so the id is looked up by series name; a film's key is the
  // name itself.
  if (vod.episode) {
    id = catalogo::lookup_title_metadata_id(app.library.vod_covers, vod.episode->series_name, true);
    request.season = vod.episode->season;
    request.episode = vod.episode->episode;
    request.is_series = true;
  } else {
    id = catalogo::lookup_title_metadata_id(app.library.vod_covers, key, false);
  }
  // The search works from the database id, so without one the title ends here.
  if (!id) {
    report_vod_sources_exhausted(app, key, sources.size());
    return;
  }
  // The failed source stays loaded while the search runs.
  vod.alternatives_searched = true;
  request.metadata_id = *id;
  set_status_line(app, key + ": buscando fontes alternativas…");
  start_alternative_search(app, std::move(request));
}

void report_vod_sources_exhausted(App& app, const std::string& key, size_t sources) {
  report_channel_down("vod", key, sources);
  report_play_stop();
  set_status_line(app, key + ": nenhuma fonte abriu");
  // Dropped before the stop, so that the player's end event finds no title and does not start
  // another round of source changes.
  app.playback.current_vod.reset();
  stop_main_player(app);
}

// Returns true when the base's lists are not ready and the request has to wait; false when they
// can be searched now.
bool ensure_vod_base_lists(App& app, const std::string& key) {
  const bool restricted = app.live.channel_lists.restricted_enabled;
  const BaseLoadStep step =
      vod_base_load_step(app.library, key, restricted, plataforma::monotonic_now());
  if (step == BaseLoadStep::Ready) return false;
  // Only the films and series pages loaded the lists before: from any other page (the
  // home page on a fresh start) the title waited for a visit there. A load already on its
  // way, or backing off, is not started again: the request waits for it.
  screen_services(app).switch_vod_base(app, key);
  return true;
}

// Opens the title at once if the loaded lists have it. Otherwise the request is stored for
// play_pending_vod_request to finish.
void open_saved_title(App& app, SavedTitleRef ref) {
  const Page page = app.ui.current_page;
  // The section pages hold their own lists: they never switch the base.
  if (page != Page::Animes && page != Page::Doramas && page != Page::Adult)
    ensure_vod_base_lists(app, ref.base_key);
  if (ref.is_series) {
    if (const SeriesEntry* s = find_series(app, ref.title)) {
      open_series_entry(app, *s);
      return;
    }
  } else if (const FilmEntry* f = find_film(app, ref.title)) {
    // The first version listed is the one played; a film with no versions does nothing.
    if (!f->versions.empty()) play_film(app, f->name, f->versions.front().urls);
    return;
  }
  // There is one slot, so a newer request replaces one still waiting.
  app.playback.pending_vod_request = reproducao::PendingVodRequest{ref.title, ref.is_series};
  app.library.loading_flags.vod_list_loading = true;
  set_status_line(app, "Carregando…");
}

// Can be called repeatedly: the request stays until its name appears in the lists, and is cleared
// before the title opens so that it runs once. The found entry lives in the library, not in the
// request, so clearing is harmless to it.
void play_pending_vod_request(App& app) {
  auto& pending = app.playback.pending_vod_request;
  if (!pending) return;
  if (pending->is_series) {
    const SeriesEntry* s = find_series(app, pending->name);
    if (!s) return;
    pending.reset();
    open_series_entry(app, *s);
    return;
  }
  const FilmEntry* f = find_film(app, pending->name);
  if (!f) return;
  pending.reset();
  if (!f->versions.empty()) play_film(app, f->name, f->versions.front().urls);
}

void vod_player_event(App& app, mpv::PlayerEvent event) {
  auto& pb = app.playback;
  if (!pb.current_vod) return;
  auto& vod = *pb.current_vod;
  switch (event) {
    case mpv::PlayerEvent::Started: {
      if (vod.started) return;  // a seek restarts playback; only the first start counts
      // From here on the start watchdog ignores this title and the position step begins to work.
      vod.started = true;
      const std::string url =
          vod.source_index < vod.sources.size() ? vod.sources[vod.source_index] : std::string();
      report_play_ok("vod", vod.key, url, vod.source_index + 1,
                     millis_since(vod.opened_at, plataforma::monotonic_now()));
      if (!pb.main_player) return;
      // The saved position is in seconds and can be sought only once the file has started. The
      // message rounds to whole minutes: 754 s is 12.57, shown as 13.
      if (auto position = watch_progress_resume_point(app, vod.key)) {
        mpv::seek_absolute(*pb.main_player, *position);
        reproducao::mark_resume_seek(vod, *position);
        set_status_line(
            app, "continuando de " +
                     std::to_string(static_cast<int64_t>(std::round(*position / 60.0))) + " min");
      }
      return;
    }
    case mpv::PlayerEvent::Failed:
      fail_over_vod_source(app, "mpv: erro na fonte");
      return;
    case mpv::PlayerEvent::Ended:
    case mpv::PlayerEvent::EndedWithoutSound: {  // the picture played out without its sound
      // The rule weighs position, duration and whether playback began. An end that does not count
      // as finished is handled as a failed source.
      auto decision = reproducao::end_rule(vod.position, vod.duration, vod.started);
      if (!decision.finished) {
        fail_over_vod_source(app, decision.reason);
        return;
      }
      // When a next episode starts, the progress has already been saved and vod no longer refers
      // to a live record, so nothing more may be done here.
      if (play_next_episode(app)) return;
      watch_progress_save_now(app, vod.key);
      report_play_stop();
      pb.current_vod.reset();
      app.ui.channel_list_shown = true;
      return;
    }
  }
}

// Acts only on a title that has not started and has been open longer than the limit; exactly at
// the limit it still waits. Returns true when it moved the title on.
bool vod_watchdog(App& app, Instant now) {
  const auto& vod = app.playback.current_vod;
  if (!vod || vod->started || now - vod->opened_at <= reproducao::kVodStartWatchdog) return false;
  fail_over_vod_source(app, "a fonte não abriu em 14 s");
  return true;
}

bool vod_position_step(App& app) {
  auto& pb = app.playback;
  if (!pb.main_player || !pb.current_vod) return false;
  auto read = mpv::get_position_and_duration(*pb.main_player);
  auto& vod = *pb.current_vod;
  if (!vod.started) return false;
  const auto shown = [](const reproducao::CurrentVod& v, Instant now) {
    const uint32_t countdown =
        v.countdown_started_at ? reproducao::countdown_seconds(now - *v.countdown_started_at) : 0;
    return std::tuple(static_cast<int64_t>(v.position), static_cast<int64_t>(v.duration),
                      v.countdown_started_at.has_value(), countdown);
  };
  const Instant now = plataforma::monotonic_now();
  // Taken before the update below, since the return value compares the two states.
  const auto before = shown(vod, now);
  if (read) std::tie(vod.position, vod.duration) = *read;  // a failed read keeps the last
  const bool has_next = vod.episode && reproducao::find_next_episode(*vod.episode);
  if (reproducao::countdown_step(vod, has_next, pb.vod_paused, now)) {
    // Replaces current_vod, so vod must not be read afterwards; hence the immediate return.
    play_next_episode(app);
    return true;
  }
  return shown(vod, now) != before;
}

// ---- connections to parts built elsewhere ----

std::optional<double> watch_progress_resume_point(App&, const std::string& key) {
  auto saved = reproducao::progress_of_title(key);
  if (!saved) return std::nullopt;
  // Only the first value of the saved pair, the position, is needed to resume.
  return saved->first;
}

void watch_progress_save_now(App&, const std::string& key) {
  reproducao::save_progress_now(key);
}

void request_title_subtitles(App& app, const std::string& title, std::optional<uint32_t> id,
                             bool is_series, std::optional<uint32_t> season,
                             std::optional<uint32_t> episode) {
  // A film has no season or episode, and both are passed as 0.
  request_online_subtitles(app.worker_sender, title, id, is_series, season.value_or(0),
                           episode.value_or(0));
}

void download_title_subtitle(App& app, const reproducao::SubtitleOffer& offer) {
  start_subtitle_download(app, offer);
}

// The library's database client looks the series' id up again from its name; the id here
// only tells that there is one.
void start_intro_markers(App& app, const std::string& key, uint32_t, uint32_t season,
                         uint32_t episode) {
  const auto& vod = app.playback.current_vod;
  // Needs the episode context for the series name, so it does nothing for a film or before
  // play_series_episode has attached one.
  if (!app.services.library || !vod || !vod->episode) return;
  app.services.library->start_intro_markers(app, vod->episode->series_name, key, season, episode);
}

void prefetch_film_metadata(App& app, const std::string& name) {
  // The false marks the title as a film. Without a library service the prefetch is skipped and
  // playback goes on.
  if (app.services.library) app.services.library->prefetch_title_metadata(app, name, false);
}

}  // namespace nucleo
