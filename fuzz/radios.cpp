// The radio list: any bytes parse without a fault, and no name comes out twice.
#include <set>
#include <string>

#include "catalogo/radio.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::set<std::string> names;
  for (const auto& r : catalogo::collect_radio_entries(fuzz::text(data, size)))
    fuzz::check(names.insert(r.name).second, "a radio listed twice");
  return 0;
}
