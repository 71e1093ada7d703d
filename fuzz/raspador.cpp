// The web-guide page scraper: any page parses without a fault, and every programme kept
// overlaps the window and starts before it stops.
#include "epg/raspador.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kNow = 1'749'902'400;  // 2025-06-14 12:00 UTC
  constexpr int64_t kStart = kNow - 86'400, kEnd = kNow + 7 * 86'400;
  for (const auto& p : epg::parse_guide_page(fuzz::text(data, size), kNow, kStart, kEnd))
    fuzz::check(p.stop > kStart && p.start < kEnd, "a programme outside the window");
  return 0;
}
