#pragma once
// On-demand playback on the App: playing a film or an episode (after its stream addresses
// were resolved), failing over between its sources, the alternative-source search, the
// next episode and its countdown, saved titles, and the main player's codes, start
// watchdog and position while a title plays. GUI thread only; the resolver workers it
// starts get copies and a worker sender, and their answers come back through the pump,
// matched by key. The real OnDemandPort (montagem/sob_demanda.cpp) calls these.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mpv/player.h"
#include "nucleo/estado_tela.h"
#include "reproducao/estado.h"

namespace nucleo {

struct App;
using reproducao::SavedTitleRef;

void play_vod_source(App& app, std::string key, std::vector<std::string> sources, size_t index,
                     bool announce);
void play_film(App& app, std::string name, std::vector<std::string> sources);
void start_resolved_film(App& app, std::string name, std::vector<std::string> sources);
void play_episode_with_preferred_source(App& app, const std::string& series,
                                        const reproducao::SeasonEpisodeEntry& entry,
                                        std::vector<reproducao::SeasonEpisodeEntry> season_list);
void play_series_episode(App& app, std::string series, reproducao::SeasonEpisodeEntry entry,
                         std::vector<reproducao::SeasonEpisodeEntry> season_list,
                         std::vector<std::string> sources);
void play_selected_episode(App& app);
bool play_next_episode(App& app);
// The next episode and the seconds the countdown shows, while a countdown runs.
std::optional<std::pair<reproducao::SeasonEpisodeEntry, uint32_t>> compute_next_episode_countdown(
    const App& app);
void fail_over_vod_source(App& app, const std::string& reason);
void report_vod_sources_exhausted(App& app, const std::string& key, size_t sources);
void open_saved_title(App& app, SavedTitleRef ref);
// Makes the films and series lists of base `key` current, loading them when another base
// is current or its lists are not loaded yet (a title asked for from a page or a phone that
// never loaded them). True when the request has to wait for them: a load started, one
// already on its way, or a failed one that is tried again after its back-off.
bool ensure_vod_base_lists(App& app, const std::string& key);
void play_pending_vod_request(App& app);

// Frame step 3 while a title is current: one main player code, the 14-s start watchdog,
// and (after the repaint request) the position read and the countdown. The watchdog is
// true when it failed the title over; the position step when what the player's bar or the
// countdown shows changed (a whole second, the countdown, the next episode).
void vod_player_event(App& app, mpv::PlayerEvent event);
bool vod_watchdog(App& app, Instant now);
bool vod_position_step(App& app);

// Connections to parts built elsewhere; each is the one place that calls them.
// Watch progress: the saved position of a title, and a save now.
std::optional<double> watch_progress_resume_point(App& app, const std::string& key);
void watch_progress_save_now(App& app, const std::string& key);
// Online subtitles: the offers for a title that just started.
void request_title_subtitles(App& app, const std::string& title, std::optional<uint32_t> id,
                             bool is_series, std::optional<uint32_t> season,
                             std::optional<uint32_t> episode);
// A picked subtitle offer to download and load (answer: SubtitleFileReady).
void download_title_subtitle(App& app, const reproducao::SubtitleOffer& offer);
// Intro markers of an episode (answer: IntroMarkersLoaded with `key`).
void start_intro_markers(App& app, const std::string& key, uint32_t id, uint32_t season,
                         uint32_t episode);
// The film database's sheet of a film that starts, fetched ahead.
void prefetch_film_metadata(App& app, const std::string& name);

}  // namespace nucleo
