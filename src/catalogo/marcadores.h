#pragma once
// Intro, recap, credits and preview markers of an episode from the outside markers API:
// the request address, the reader (pure, any thread, never throwing), the process-wide
// IntroMarkerCache kept for the run, and the blocking fetch a worker runs. An answer is
// fetched once per run; a failed request caches nothing, so a later start asks again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogo/metadados.h"

namespace catalogo {

// A stretch shorter than this is not worth a skip button.
inline constexpr double kShortestMarkerSeconds = 3.0;

// base "?tmdb_id=" id, then "&season=" s "&episode=" e only when the season is not 0.
std::string markers_request_url(std::string_view base, uint32_t id, uint32_t season,
                                uint32_t episode);
// "id|season|episode".
std::string marker_cache_key(uint32_t id, uint32_t season, uint32_t episode);
// Kinds in the order intro, recap, credits, preview; array order within a kind.
std::vector<IntroMarker> read_intro_markers(const nlohmann::json& answer);

// The cached list, else one request (the answer is cached, an empty one too). Nothing
// when the id is 0, the markers API is not set, or the request fails.
std::optional<std::vector<IntroMarker>> fetch_intro_markers(uint32_t id, uint32_t season,
                                                            uint32_t episode);
void clear_intro_marker_cache_for_tests();

}  // namespace catalogo
