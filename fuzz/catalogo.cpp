// The catalogue text and the user's M3U: any bytes parse without a fault, and parsing the
// same text twice gives the same list.
#include "catalogo/catalogo_arquivo.h"
#include "catalogo/lista_canais.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  auto catalogue = catalogo::parse_catalogue_text(in);
  auto m3u = catalogo::parse_m3u_playlist(in);
  fuzz::check(catalogo::parse_catalogue_text(in) == catalogue, "catalogue parse not repeatable");
  for (const auto& c : m3u) (void)catalogo::m3u_group_category(c.category().value_or(""));
  return 0;
}
