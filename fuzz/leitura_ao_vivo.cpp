// The live pace rule's reading of libmpv's cache state: never throws, never gives a
// negative or non-finite amount cached, and a text that is no JSON object counts as starved.
// The first byte picks the position and "paused-for-cache" texts; the rest is the state.
#include <cmath>

#include <nlohmann/json.hpp>

#include "comum.h"
#include "reproducao/vigia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  const uint8_t pick = size ? data[0] : 0;
  if (!in.empty()) in.remove_prefix(1);
  const std::optional<std::string_view> position =
      (pick & 1) ? std::optional<std::string_view>("12.5") : std::nullopt;
  const std::optional<std::string_view> paused =
      (pick & 2) ? std::optional<std::string_view>((pick & 4) ? "yes" : "no") : std::nullopt;
  const auto r = reproducao::parse_live_reading(position, paused, in);
  fuzz::check(std::isfinite(r.cached_ahead) && r.cached_ahead >= 0.0, "cached amount out of range");
  if (!nlohmann::json::accept(in)) fuzz::check(r.starved, "unreadable state not starved");
  if ((pick & 6) == 6) fuzz::check(r.starved, "paused for the cache yet not starved");
  return 0;
}
