// "guia.json": any bytes parse without a fault, and a document that parses writes back to
// one that parses to the same guide.
#include <limits>

#include "comum.h"
#include "epg/guia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kKeepAll = std::numeric_limits<int64_t>::min();
  auto first = epg::parse_guide_cache(fuzz::text(data, size), kKeepAll);
  if (!first) return 0;
  std::string written = epg::guide_document_json(first->guide, first->at);
  auto second = epg::parse_guide_cache(written, kKeepAll);
  fuzz::check(second.has_value(), "the written guide does not parse");
  fuzz::check(second->at == first->at, "\"at\" changed in the round trip");
  fuzz::check(second->guide == first->guide, "the guide changed in the round trip");
  return 0;
}
