/*
 * Fetches the skip markers of one title or episode and remembers them by id, season and episode
 * for the life of the process. A fetch looks in the mutex-guarded cache first; on a miss it builds
 * the request address, asks for JSON, turns the answer into a flat list and stores that list
 * before returning it. The mutex is held just around the map accesses, never across the request.
 */
#include "catalogo/marcadores.h"

#include <mutex>
#include <unordered_map>

#include "catalogo/banco_filmes.h"

namespace catalogo {
namespace {

using nlohmann::json;

struct IntroMarkerCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<IntroMarker>> lists;
};

IntroMarkerCache& marker_cache() {
  static IntroMarkerCache cache;
  return cache;
}

std::optional<double> number_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  // A number sent as a string counts as missing, so get<double> is never asked to convert another
  // type.
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::string markers_request_url(std::string_view base, uint32_t id, uint32_t season,
                                uint32_t episode) {
  std::string url(base);
  url += "?tmdb_id=" + std::to_string(id);
  if (season != 0)
    url += "&season=" + std::to_string(season) + "&episode=" + std::to_string(episode);
  return url;
}

std::string marker_cache_key(uint32_t id, uint32_t season, uint32_t episode) {
  return std::to_string(id) + "|" + std::to_string(season) + "|" + std::to_string(episode);
}

std::vector<IntroMarker> read_intro_markers(const json& answer) {
  static constexpr std::pair<const char*, MarkerKind> kKinds[] = {
      {"intro", MarkerKind::Intro},
      {"recap", MarkerKind::Recap},
      {"credits", MarkerKind::Credits},
      {"preview", MarkerKind::Preview},
  };
  std::vector<IntroMarker> out;
  if (!answer.is_object()) return out;
  for (const auto& [key, kind] : kKinds) {
    auto list = answer.find(key);
    if (list == answer.end() || !list->is_array()) continue;
    for (const auto& item : *list) {
      // A missing start means the beginning. Milliseconds become seconds: start_ms 90000 reads as
      // 90.0.
      IntroMarker m{kind, number_at(item, "start_ms").value_or(0) / 1000.0, std::nullopt};
      if (auto end_ms = number_at(item, "end_ms")) {
        m.end = *end_ms / 1000.0;
        // Start 10.0 with end 12.5 lasts 2.5 s and is dropped, as is an end before its start; a
        // marker without an end skips this test and is kept.
        if (!(*m.end - m.start >= kShortestMarkerSeconds)) continue;
      }
      out.push_back(m);
    }
  }
  return out;
}

std::optional<std::vector<IntroMarker>> fetch_intro_markers(uint32_t id, uint32_t season,
                                                            uint32_t episode) {
  if (id == 0) return std::nullopt;
  const std::string key = marker_cache_key(id, season, episode);
  {
    auto& c = marker_cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.lists.find(key); it != c.lists.end()) return it->second;
  }
  const auto base = film_db_settings().markers_base;
  if (!base) return std::nullopt;
  auto answer = film_db_get_json(markers_request_url(*base, id, season, episode));
  if (!answer) return std::nullopt;
  auto markers = read_intro_markers(*answer);
  auto& c = marker_cache();
  std::lock_guard lock(c.mutex);
  // The lock was free during the request, so two threads missing the same key may both ask; the
  // later one overwrites the entry.
  c.lists[key] = markers;
  return markers;
}

void clear_intro_marker_cache_for_tests() {
  auto& c = marker_cache();
  std::lock_guard lock(c.mutex);
  c.lists.clear();
}

}  // namespace catalogo
