// The film database readers: any JSON answer reads without a fault or an exception, the
// cast and names stay within their limits, credits never repeat a pair, and markers come
// out grouped by kind with no short stretch.
#include <set>

#include "catalogo/banco_filmes.h"
#include "catalogo/marcadores.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (doc.is_discarded()) return 0;
  for (bool series : {false, true}) {
    auto m = catalogo::read_title_metadata(doc, series, "https://i/t/p/");
    fuzz::check(m.cast.size() <= 20, "more than 20 cast members");
    fuzz::check(series || !m.season_count, "a film with a season count");
    fuzz::check(!m.runtime || *m.runtime > 0, "a zero runtime");
  }
  (void)catalogo::read_person_details(doc, "", "https://i/t/p/", 2026);
  std::set<std::pair<uint32_t, bool>> seen;
  for (const auto& c : catalogo::read_person_credits(doc, ""))
    fuzz::check(seen.emplace(c.id, c.is_tv).second, "a credit listed twice");
  uint8_t last_kind = 0;
  for (const auto& m : catalogo::read_intro_markers(doc)) {
    auto kind = static_cast<uint8_t>(m.kind);
    fuzz::check(kind >= last_kind, "markers out of kind order");
    fuzz::check(!m.end || *m.end - m.start >= catalogo::kShortestMarkerSeconds, "a short marker");
    last_kind = kind;
  }
  return 0;
}
