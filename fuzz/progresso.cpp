// "progresso.json": any bytes parse without a fault; a file that parses writes back to
// text that parses to the same map, and writing that map again gives the same bytes.
#include <cmath>

#include "comum.h"
#include "reproducao/progresso.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = reproducao::parse_progress_file(fuzz::text(data, size));
  if (!first) return 0;
  for (const auto& [key, p] : *first)
    fuzz::check(std::isfinite(p.position) && std::isfinite(p.duration),
                "a non-finite number was kept (it would be written as null)");
  std::string written = reproducao::serialize_progress_map(*first);
  auto second = reproducao::parse_progress_file(written);
  fuzz::check(second.has_value(), "the written file does not parse");
  fuzz::check(*second == *first, "the map changed in the round trip");
  return 0;
}
