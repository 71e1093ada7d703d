/*
 * Turns a text of radio stations into records, from either the saved copy or a fresh download, and
 * sorts station names into genre groups. Both sources pass through the same line parser, with a
 * set of seen names that lives for one text, so the first station of a name wins. The download
 * worker saves the raw text and then hands the parsed list to its callback; the genre lookup
 * stands apart and needs just a name.
 */
#include "catalogo/radio.h"

#include "base/falhas.h"
#include "base/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "rede/http.h"

namespace catalogo {
namespace {

bool is_http_address(std::string_view s) {
  return s.size() >= 4 && s.starts_with("http");
}

// Keywords are matched as bytes against a folded name, so they must be written in folded form too:
// lower case, no accents.
struct GenreRow {
  std::string_view label;
  std::initializer_list<std::string_view> keywords;
};

// First group wins. Names are folded and get one trailing blank, so "fe " also matches a
// name that ends in "fé".
const GenreRow kGenres[] = {
    {"Rock", {"rock", "metal", "kiss", "punk"}},
    {"Notícias e esporte",
     {"news", "noticia", "cbn", "gaucha", "itatiaia", "tupi", "esporte", "jornal", "bandnews",
      "radio globo", "eldorado", "bandeirantes"}},
    {"Gospel e católicas",
     {"gospel", "evangel", "catolic", "crista", "louvor", "aleluia", "cancao nova", "novo tempo",
      "aparecida", "fe ", "deus", "jesus", "igreja", "biblia"}},
    {"Pop e hits",
     {"pop", "hits", "dance", "mix", "jovem pan", "transamerica", "energia", "eletro", "club",
      "pulse", "top"}},
    {"Sertanejo, MPB e samba",
     {"sertanej", "mpb", "samba", "pagode", "forro", "nativa", "caipira", "brega", "axe", "piseiro",
      "moda de viola"}},
    {"Clássica e jazz",
     {"classic", "jazz", "cultura", "educativa", "universit", "instrumental", "blues", "lounge"}},
};

}  // namespace

std::optional<RadioEntry> parse_radio_line(std::string_view line,
                                           std::unordered_set<std::string>& seen) {
  const size_t first = line.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view name = base::trim(line.substr(0, first));
  std::string_view rest = line.substr(first + 1);
  const size_t second = rest.find('|');
  // Without a second bar `second` is npos, and substr takes all of the rest as the address.
  const std::string_view url = base::trim(rest.substr(0, second));
  std::optional<std::string> logo;
  if (second != std::string_view::npos) {
    rest = rest.substr(second + 1);
    const std::string_view picture = base::trim(rest.substr(0, rest.find('|')));
    if (is_http_address(picture)) logo = std::string(picture);
  }
  if (name.empty() || !is_http_address(url)) return std::nullopt;
  // The name joins `seen` only once the line has passed the checks above, so a line with a bad
  // address doesn't block a later good one of the same name.
  if (!seen.insert(std::string(name)).second) return std::nullopt;
  return RadioEntry{std::string(name), std::string(url), std::move(logo)};
}

std::vector<RadioEntry> collect_radio_entries(std::string_view text) {
  std::vector<RadioEntry> radios;
  std::unordered_set<std::string> seen;
  for (std::string_view line : base::split_lines(text))
    if (auto radio = parse_radio_line(line, seen)) radios.push_back(std::move(*radio));
  return radios;
}

std::vector<RadioEntry> load_radio_cache() {
  const auto text = plataforma::read_file(plataforma::data_folder() / kRadioCacheFile);
  if (!text || !base::is_valid_utf8(*text)) return {};
  return collect_radio_entries(*text);
}

void load_radios_thread(const std::function<void(RadiosLoaded)>& send) {
  const auto text = rede::http_get_data_mirror(kRadioListPath);
  if (!text) return;
  std::vector<RadioEntry> radios = collect_radio_entries(*text);
  // Counted after bad lines and repeats are gone; returning here leaves the earlier saved copy in
  // place.
  if (radios.size() < kMinRadiosToKeep) return;
  plataforma::write_file_atomic(plataforma::data_folder() / kRadioCacheFile, *text);
  if (send) send(RadiosLoaded{std::move(radios)});
}

void start_radio_loader(std::function<void(RadiosLoaded)> send) {
  base::spawn_worker("radios", [send = std::move(send)] { load_radios_thread(send); });
}

std::optional<std::string_view> radio_genre_group(std::string_view name) {
  std::string text = base::fold_text(name);
  text.push_back(' ');
  // Substring search in table order: "Rock News" holds both "rock" and "news" and lands in "Rock",
  // the earlier row.
  for (const GenreRow& row : kGenres)
    for (std::string_view k : row.keywords)
      if (text.find(k) != std::string::npos) return row.label;
  return std::nullopt;
}

}  // namespace catalogo
