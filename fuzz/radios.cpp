// The radio list: any bytes parse, names come out once each, and each line parsed alone
// agrees with the whole list.
#include <set>
#include <string>
#include <unordered_set>

#include "base/texto.h"
#include "catalogo/radio.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  auto radios = catalogo::collect_radio_entries(in);
  std::set<std::string> names;
  for (const auto& r : radios) fuzz::check(names.insert(r.name).second, "a radio listed twice");
  std::unordered_set<std::string> seen;
  size_t by_line = 0;
  for (auto line : base::split_lines(in))
    if (catalogo::parse_radio_line(line, seen)) ++by_line;
  fuzz::check(by_line == radios.size(), "line by line differs from the whole list");
  return 0;
}
