/*
 * Decides what happens around a playing title without touching the player: how its record carries
 * over to another source, which link of an episode to try first, which episode follows, and when
 * to move on to it. remember_playing_source and order_by_preferred_source form a pair, the first
 * taking note of a source and the second applying it to another episode's links. countdown_step
 * keeps its state in the CurrentVod it is given and is meant to be called repeatedly with a fresh
 * position.
 */
#include "reproducao/sob_demanda.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "catalogo/servidores_desativados.h"

namespace reproducao {

std::string film_resolution_key(const std::string& name) {
  return "filme:" + name;
}

std::string episode_resolution_key(const std::string& series, uint32_t season, uint32_t episode,
                                   const std::string& version) {
  return "serie:" + series + ":" + std::to_string(season) + ":" + std::to_string(episode) + ":" +
         version;
}

std::string episode_title(const std::string& series, uint32_t season, uint32_t episode) {
  return series + " \u00b7 T" + std::to_string(season) + " E" + std::to_string(episode);
}

CurrentVod rebuild_current_vod(std::optional<CurrentVod> old, std::string key,
                               std::vector<std::string> sources, size_t index, Instant now,
                               std::optional<std::string>* subtitle_file) {
  CurrentVod vod;
  // The comparison has to come before key is moved into the record. For a different title nothing
  // is carried over and subtitle_file is left untouched.
  if (old && old->key == key) {
    // A source switch within the same title keeps what belongs to the title.
    vod.subtitle_offers = std::move(old->subtitle_offers);
    vod.episode = std::move(old->episode);
    vod.intro_markers = std::move(old->intro_markers);
    vod.chosen_subtitle = std::move(old->chosen_subtitle);
    // Read from vod because the old record's subtitle has just been moved out.
    if (subtitle_file && vod.chosen_subtitle) *subtitle_file = vod.chosen_subtitle->path;
  }
  vod.key = std::move(key);
  vod.sources = std::move(sources);
  vod.source_index = index;
  vod.opened_at = now;
  return vod;
}

std::optional<PreferredSourceMemory> remember_playing_source(const CurrentVod& vod,
                                                             const std::string& series) {
  if (!vod.episode || vod.episode->series_name != series || vod.source_index >= vod.sources.size())
    return std::nullopt;
  const std::string& playing = vod.sources[vod.source_index];
  const auto& ctx = *vod.episode;
  size_t position = vod.source_index;
  for (const auto& e : ctx.season_entries) {
    if (e.season != ctx.season || e.episode != ctx.episode || e.version != ctx.version) continue;
    // The place is looked up in the episode's own list because sources may be in another order:
    // with urls A, B, C and sources C, A, B playing index 0, the position remembered is 2.
    auto it = std::find(e.urls.begin(), e.urls.end(), playing);
    if (it != e.urls.end()) position = static_cast<size_t>(it - e.urls.begin());
    break;  // only the first matching entry is looked at
  }
  return PreferredSourceMemory{series, catalogo::extract_url_domain(playing), position};
}

std::vector<std::string> order_by_preferred_source(std::vector<std::string> links,
                                                   const PreferredSourceMemory& memory) {
  if (links.empty()) return links;
  std::optional<size_t> k;
  if (!memory.host.empty())
    for (size_t i = 0; i < links.size(); ++i)
      if (catalogo::extract_url_domain(links[i]) == memory.host) {
        k = i;
        break;
      }
  // A remembered position beyond a shorter list falls back to the first link, which leaves the
  // order unchanged.
  if (!k) k = memory.position < links.size() ? memory.position : 0;
  // Rotating just the first k+1 links lifts one to the front and shifts those before it: with k =
  // 2, a b c d becomes c a b d.
  if (*k > 0)
    std::rotate(links.begin(), links.begin() + static_cast<ptrdiff_t>(*k),
                links.begin() + static_cast<ptrdiff_t>(*k) + 1);
  return links;
}

std::optional<SeasonEpisodeEntry> find_next_episode(const EpisodeContext& context) {
  const auto current = std::make_tuple(context.season, context.episode);
  std::optional<std::tuple<uint32_t, uint32_t>> target;
  for (const auto& e : context.season_entries) {
    const auto pair = std::make_tuple(e.season, e.episode);
    // Tuples compare season first, so season 2 episode 1 follows season 1 episode 10, and gaps in
    // the numbering are stepped over.
    if (pair > current && (!target || pair < *target)) target = pair;
  }
  if (!target) return std::nullopt;
  const SeasonEpisodeEntry* first = nullptr;
  for (const auto& e : context.season_entries) {
    if (std::make_tuple(e.season, e.episode) != *target) continue;
    if (e.version == context.version) return e;
    if (!first) first = &e;
  }
  // Never null here: target was taken from this same list, so at least one entry matched it.
  return *first;
}

uint32_t countdown_seconds(std::chrono::steady_clock::duration elapsed) {
  // Clamped at zero because converting a negative double to uint32_t is undefined once the
  // countdown has run over.
  const double left =
      std::max(0.0, std::chrono::duration<double>(kCountdownLength - elapsed).count());
  return static_cast<uint32_t>(std::floor(left)) + 1;
}

std::optional<double> countdown_threshold(const CurrentVod& vod) {
  // The first credits marker in list order wins, and it applies to short titles too. Without one,
  // a duration of 1500 gives 1470, while exactly 300 gives none.
  for (const auto& m : vod.intro_markers)
    if (m.kind == catalogo::MarkerKind::Credits) return m.start;
  if (vod.duration > kCountdownMinDuration) return vod.duration - kCountdownBeforeEnd;
  return std::nullopt;
}

EndDecision end_rule(double position, double duration, bool started) {
  if (!started) return {false, "a fonte não abriu"};
  // An end this soon is taken as a broken source. Position 12.7 of 2400 gives "terminou em 12 s";
  // a known duration under 120 counts as early wherever playback stopped, and an unknown one (0)
  // leaves only the position test.
  const bool early = position < 30.0 || (duration > 0.0 && duration < 120.0);
  if (!early) return {true, {}};
  const int64_t whole = std::isfinite(position) ? static_cast<int64_t>(position) : 0;
  return {false, "terminou em " + std::to_string(whole) + " s"};
}

bool countdown_step(CurrentVod& vod, bool has_next, bool paused, Instant now) {
  if (!vod.started || !vod.episode || !has_next || vod.next_prompt_dismissed) return false;
  const auto threshold = countdown_threshold(vod);
  if (!threshold) return false;
  // With a threshold of 1470, reaching it starts the clock and dropping below 1465 cancels it; in
  // between, a running countdown goes on, so a small step back does not restart it.
  if (vod.position >= *threshold && !vod.countdown_started_at) {
    vod.countdown_started_at = now;
  } else if (vod.position < *threshold - kCountdownCancelMargin) {
    vod.countdown_started_at.reset();  // the user went back
  } else if (vod.countdown_started_at && now - *vod.countdown_started_at >= kCountdownLength &&
             !paused) {
    // A pause does not stop the clock, it only holds back this result, so resuming after ten
    // seconds makes the next episode due at once. The start time is kept, so further calls return
    // true until the record changes.
    return true;
  }
  return false;
}

}  // namespace reproducao
