/*
 * Turns the text files of the on-demand catalogue into lists of entries and keeps downloaded
 * copies on disk. The loaders at the end get a text from the cache or the data mirror and hand it
 * to a parser. Links may name a base address by number, so film and episode parsers need the list
 * that load_vod_index installs; base_urls_snapshot waits while a BaseStepHold is held. Links on
 * switched-off servers are removed during parsing, so lists already returned do not follow later
 * changes of that set. Cached copies are stored protected, except the highlights.
 */
#include "catalogo/sob_demanda.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/configuracao.h"
#include "base/texto.h"
#include "catalogo/servidores_desativados.h"
#include "catalogo/titulo.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/protecao.h"
#include "rede/http.h"

namespace catalogo {
namespace {

namespace fs = std::filesystem;
// Marks a cache file whose remaining bytes are protected; read_protected_cache takes a file
// without it as plain text.
constexpr std::string_view kTag = "QRV1";

// Tab-separated fields, untrimmed.
std::vector<std::string_view> split_fields(std::string_view line, char sep = '\t') {
  // There is at least one field, even for an empty line, so callers may read f[0] unchecked. A
  // separator at the end adds an empty last field.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = line.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, p - start));
    start = p + 1;
  }
}

// The first N tab-separated fields, untrimmed; returns how many the line has, at most N
// (the last one ends at the next tab).
template <size_t N>
size_t leading_fields(std::string_view line, std::array<std::string_view, N>& out) {
  size_t n = 0;
  while (n < N) {
    const size_t p = line.find('\t');
    out[n++] = line.substr(0, p);
    if (p == std::string_view::npos) break;
    line.remove_prefix(p + 1);
  }
  return n;
}

// Calls `fn` with each line of `text` as `base::split_lines` cuts them, without a list of
// all lines first.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// An upper bound on the lines for_each_line hands out: "a\nb\n" counts 3 but yields 2. It serves
// for reserving memory only.
size_t count_lines(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// Both are views into the parsed text and must not outlive it.
struct Header {
  std::string_view name, label;
};
// "@Name\tLabel" gives both parts; without a tab the label is empty.
std::optional<Header> season_header(std::string_view line) {
  if (line.empty() || line[0] != '@') return std::nullopt;
  auto f = split_fields(line.substr(1));
  return Header{f[0], f.size() > 1 ? f[1] : std::string_view{}};
}

// Needs four fields, the fourth being the link list. Gives nothing when no link survives expansion
// and the server filter, so an episode in a list has at least one address.
std::optional<EpisodeEntry> episode_line(std::string_view line,
                                         const std::vector<std::string>& bases) {
  auto f = split_fields(line);
  if (f.size() < 4) return std::nullopt;
  auto urls = drop_disabled_urls(expand_link_list(f[3], bases));
  if (urls.empty()) return std::nullopt;
  auto num = [](std::string_view t) {
    uint64_t v = parse_count(t);
    // A number over 32 bits becomes 0 instead of being cut: 4294967297 would otherwise turn into
    // 1.
    return v > UINT32_MAX ? 0u : static_cast<uint32_t>(v);
  };
  return EpisodeEntry{num(f[0]), num(f[1]), std::string(f[2]), std::move(urls)};
}

// Base addresses and the latch of index loaders at their base step.
struct BaseUrls {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> urls;
  // A count rather than a flag, because several holds may overlap; readers go on when it is back
  // to 0.
  int holds = 0;
};
BaseUrls& base_urls() {
  static BaseUrls b;
  return b;
}

// Negative when the file's time lies in the future, so callers also test for 0 or more. Nothing
// when the time cannot be read, as for a missing file.
std::optional<int64_t> age_seconds(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - t);
  return age.count();
}

bool blank(std::string_view s) {
  return base::trim(s).empty();
}

}  // namespace

// Text that is not a number gives 0, which callers cannot tell from a written 0.
uint64_t parse_count(std::string_view text) {
  return base::parse_decimal_u64(text).value_or(0);
}

std::vector<std::string> expand_link_list(std::string_view list,
                                          const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  out.reserve(4);
  for (std::string_view part : split_fields(list, ',')) {
    // Tested before the colon below, since a full address contains one too.
    if (starts_with(part, "http")) {
      out.emplace_back(part);
      continue;
    }
    size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    auto n = base::parse_decimal_u64(base::trim(part.substr(0, colon)));
    // A part with an unreadable number, or one past the end of the bases, is skipped; the other
    // links remain.
    if (!n || *n >= bases.size()) continue;
    std::string_view path = part.substr(colon + 1);
    std::string url = bases[*n];
    url += path;
    if (path.find('.') == std::string_view::npos) url += ".mp4";
    out.push_back(std::move(url));
  }
  return out;
}

VodIndexText parse_index_text(std::string_view text) {
  VodIndexText out;
  out.entries.reserve(4);
  for (std::string_view line : base::split_lines(text)) {
    if (starts_with(line, "base:")) {
      std::string_view rest = base::trim(line.substr(5));
      size_t blank_at = rest.find(' ');
      if (blank_at == std::string_view::npos) continue;
      out.bases.emplace_back(base::trim(rest.substr(blank_at + 1)));
      continue;
    }
    auto f = split_fields(line);
    if (f.size() < 3 || f[0].empty()) continue;
    out.entries.push_back(VodIndexEntry{std::string(f[0]), parse_count(f[1])});
  }
  return out;
}

// Needs three fields; a fourth is optional and empty when missing. The flag is set only when the
// second field is exactly "s".
std::vector<SearchEntry> parse_search_list(std::string_view text) {
  std::vector<SearchEntry> out;
  // One allocation of the final size: growing by doubling would touch about twice the memory.
  out.reserve(count_lines(text));
  for_each_line(text, [&](std::string_view line) {
    std::array<std::string_view, 4> f;
    const size_t n = leading_fields(line, f);
    if (n < 3 || f[0].empty()) return;
    out.push_back(SearchEntry{std::string(f[0]), std::string(f[2]),
                              n > 3 ? std::string(f[3]) : std::string(), f[1] == "s"});
  });
  return out;
}

TitleSheetIndex build_title_sheet_index(std::string_view text) {
  TitleSheetIndex idx;
  // At most one sheet per line, and keys and covers fit in the file's bytes.
  idx.reserve(count_lines(text), text.size());
  // One sheet serves all lines, so its genre list keeps its memory; the loop sets the fields again
  // before each add.
  TitleSheetLine sheet;
  std::string_view prefix;
  for_each_line(text, [&](std::string_view line) {
    if (starts_with(line, "capa:")) {
      // Holds for the sheets that follow, until the next "capa:" line.
      prefix = base::trim(line.substr(5));
      return;
    }
    if (!line.empty() && line[0] == '#') return;
    std::array<std::string_view, 5> f;
    if (leading_fields(line, f) < f.size()) return;
    const auto id = base::parse_decimal_u64(base::trim(f[2]));
    sheet.kind = f[0];
    sheet.title = f[1];
    sheet.cover_prefix = prefix;
    sheet.cover = blank(f[3]) ? std::string_view() : f[3];
    // An id that is missing, unreadable or over 32 bits becomes 0, and the sheet is still added.
    sheet.id = id && *id <= UINT32_MAX ? static_cast<uint32_t>(*id) : 0;
    sheet.genres.clear();
    // Cuts at commas and drops blank pieces: "a, ,b" gives "a" and "b", and an empty field gives
    // no genres.
    for (std::string_view rest = f[4];;) {
      const size_t comma = rest.find(',');
      std::string_view g = base::trim(rest.substr(0, comma));
      if (!g.empty()) sheet.genres.push_back(g);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    idx.add(sheet);
  });
  return idx;
}

// Each line is a name followed by "version=links" fields. A version without a usable link is left
// out, and so is a film left without versions.
std::vector<FilmEntry> parse_films_page(std::string_view text, bool reserved,
                                        const std::vector<std::string>& bases) {
  std::vector<FilmEntry> out;
  out.reserve(4);
  for (std::string_view line : base::split_lines(text)) {
    auto f = split_fields(line);
    if (f.size() < 2 || f[0].empty()) continue;
    FilmEntry film{std::string(f[0]), {}, reserved};
    for (size_t i = 1; i < f.size(); ++i) {
      // Cut at the first "=", so any later one, as in an address query, stays in the links.
      size_t eq = f[i].find('=');
      if (eq == std::string_view::npos) continue;
      auto urls = drop_disabled_urls(expand_link_list(f[i].substr(eq + 1), bases));
      if (urls.empty()) continue;
      film.versions.push_back(FilmVersion{std::string(f[i].substr(0, eq)), std::move(urls)});
    }
    if (!film.versions.empty()) out.push_back(std::move(film));
  }
  return out;
}

std::vector<SeriesEntry> parse_series_list(std::string_view text) {
  std::vector<SeriesEntry> out;
  out.reserve(4);
  for (std::string_view line : base::split_lines(text)) {
    auto f = split_fields(line);
    if (f.size() < 4 || f[0].empty()) continue;
    out.push_back(
        SeriesEntry{std::string(f[0]), std::string(f[1]), parse_count(f[2]), parse_count(f[3])});
  }
  return out;
}

// One file may hold several blocks, each under an "@" header. Only the first block whose name and
// label both equal those of `series` is read.
std::vector<EpisodeEntry> parse_season_file(std::string_view text, const SeriesEntry& series,
                                            const std::vector<std::string>& bases) {
  std::vector<EpisodeEntry> out;
  bool inside = false;
  for (std::string_view line : base::split_lines(text)) {
    if (auto h = season_header(line)) {
      // The header after the wanted block ends the reading, so later blocks are not parsed.
      if (inside) break;
      inside = h->name == series.name && h->label == series.label;
      continue;
    }
    if (!inside) continue;
    if (auto e = episode_line(line, bases)) out.push_back(std::move(*e));
  }
  // Stable, so entries with the same season and episode numbers keep their order in the file.
  std::stable_sort(out.begin(), out.end(), [](const EpisodeEntry& a, const EpisodeEntry& b) {
    return std::pair(a.season, a.episode) < std::pair(b.season, b.episode);
  });
  return out;
}

std::vector<SectionSeries> parse_section_list(std::string_view text,
                                              const std::vector<std::string>& bases) {
  std::vector<SectionSeries> out;
  bool open = false;
  SectionSeries current;
  // Runs at each header and once after the last line, or the final series would be lost. A series
  // without episodes is dropped, and the episode count is set here because it is unknown at the
  // header.
  auto close = [&] {
    if (open && !current.episodes.empty()) {
      current.series.episode_count = current.episodes.size();
      out.push_back(std::move(current));
    }
    // `current` may have been moved from, so it is rebuilt before it is used again.
    current = SectionSeries{};
    open = false;
  };
  for (std::string_view line : base::split_lines(text)) {
    if (auto h = season_header(line)) {
      close();
      current.series = SeriesEntry{std::string(h->name), std::string(h->label), 0, 0};
      open = true;
      continue;
    }
    // Lines before the first header belong to no series.
    if (!open) continue;
    if (auto e = episode_line(line, bases)) current.episodes.push_back(std::move(*e));
  }
  close();
  return out;
}

std::vector<HighlightRow> parse_highlights(std::string_view text) {
  std::vector<HighlightRow> rows;
  std::string prefix;
  bool row_open = false;
  for (std::string_view line : base::split_lines(text)) {
    if (blank(line) || line[0] == '#') continue;
    if (line.size() > 4 && starts_with(line, "capa:")) {
      prefix = base::trim(line.substr(5));
      continue;
    }
    if (line.size() > 4 && starts_with(line, "fila\t")) {
      // A row is stored as soon as its header is read, so one that stayed empty has to be taken
      // back here, or after the loop when it is the last.
      if (row_open && rows.back().entries.empty()) rows.pop_back();
      rows.push_back(HighlightRow{std::string(base::trim(line.substr(5))), {}});
      row_open = true;
      continue;
    }
    auto f = split_fields(line);
    if (f.size() < 3 || !row_open) continue;
    HighlightEntry e;
    // An empty kind field counts as 'f'; otherwise only its first character is used.
    e.kind = f[0].empty() ? 'f' : f[0][0];
    e.title = f[1];
    e.base_key = f[2];
    if (f.size() > 3) e.label = f[3];
    // Joined with the latest "capa:" prefix. Without an image name the field stays empty instead
    // of holding the bare prefix.
    if (f.size() > 4 && !f[4].empty()) e.image = prefix + std::string(f[4]);
    rows.back().entries.push_back(std::move(e));
  }
  if (row_open && rows.back().entries.empty()) rows.pop_back();
  return rows;
}

// Each title is folded once, not at every comparison, and the index leads back to its film. Films
// whose folded titles are equal keep their earlier order.
void sort_films_by_folded_title(std::vector<FilmEntry>& films) {
  if (films.size() < 2) return;
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(films.size());
  for (size_t i = 0; i < films.size(); ++i) keys.emplace_back(base::fold_text(films[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FilmEntry> sorted;
  sorted.reserve(films.size());
  for (auto& k : keys) sorted.push_back(std::move(films[k.second]));
  films = std::move(sorted);
}

// ---- base addresses ----

std::vector<std::string> base_urls_snapshot() {
  auto& b = base_urls();
  std::unique_lock lock(b.m);
  // Waits for all holds, so a thread must not call this while keeping a hold of its own: it would
  // wait for itself.
  b.cv.wait(lock, [&] { return b.holds == 0; });
  return b.urls;
}

// Wakes nobody: readers wait on the count of holds, and release does the notifying.
void replace_base_urls(std::vector<std::string> urls) {
  auto& b = base_urls();
  std::lock_guard lock(b.m);
  b.urls = std::move(urls);
}

// Can be taken before the loader starts and passed to load_vod_index, so that readers arriving in
// between wait as well.
BaseStepHold::BaseStepHold() {
  auto& b = base_urls();
  std::lock_guard lock(b.m);
  ++b.holds;
}

BaseStepHold::~BaseStepHold() {
  release();
}

void BaseStepHold::release() {
  // Makes a second call harmless to the count: after an explicit release the destructor does not
  // subtract again.
  if (!held_) return;
  held_ = false;
  auto& b = base_urls();
  std::lock_guard lock(b.m);
  --b.holds;
  b.cv.notify_all();
}

// ---- names and the cache ----

std::string index_file_key(std::string_view key) {
  if (key == "#") return "%23";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (unsigned char c : key) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Encoded byte by byte: the UTF-8 letter "é" (C3 A9) becomes "%C3%A9".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Accepts a single file name only; separators, "?", control characters and the two dot names give
// nothing. "filmes-%23.txt" is stored as "filmes-hash.txt".
std::optional<std::string> vod_cache_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '?') return std::nullopt;
  std::string out(name);
  replace_all(out, "%23", "hash");
  return out;
}

VodFileName vod_file_name(std::string_view prefix, std::string_view key, std::string_view suffix) {
  VodFileName n;
  n.remote.append(prefix).append(index_file_key(key)).append(suffix);
  // The cache name is judged on the key as written, so a key that names another folder
  // is fetched but never cached.
  std::string plain(prefix);
  plain.append(key == "#" ? std::string_view("%23") : key).append(suffix);
  // The key "a/b" is fetched as "filmes-a%2Fb.txt" but gets no cache name. The dot keys need their
  // own test, because prefix and suffix would hide them from vod_cache_name.
  if (key != "." && key != ".." && vod_cache_name(plain)) n.cache = vod_cache_name(n.remote);
  return n;
}

fs::path vod_cache_dir() {
  fs::path dir = plataforma::data_folder() / "vod";
  plataforma::make_private_folder(dir);
  return dir;
}

std::optional<std::string> read_protected_cache(const fs::path& path) {
  auto bytes = plataforma::read_file(path);
  if (!bytes) return std::nullopt;
  if (bytes->size() > 3 && starts_with(*bytes, kTag)) {
    auto text = plataforma::protect_bytes(std::string_view(*bytes).substr(kTag.size()), true);
    // A file that cannot be unprotected, or is not UTF-8 afterwards, counts as absent.
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
  }
  if (!base::is_valid_utf8(*bytes)) return std::nullopt;
  // Rewrites a plain file in protected form. If protection fails the file stays plain, and the
  // text is returned either way.
  if (auto blob = plataforma::protect_bytes(*bytes, false)) {
    std::string tagged(kTag);
    tagged += *blob;
    plataforma::write_file_atomic(path, tagged);
  }
  return bytes;
}

void write_protected_cache(const fs::path& path, std::string_view text) {
  std::error_code ec;
  auto blob = plataforma::protect_bytes(text, false);
  if (!blob) {
    // Without protection nothing is written, and the old copy goes too, since it would no longer
    // match the new text.
    fs::remove(path, ec);
    return;
  }
  // Section lists lie in a subfolder that may not exist yet.
  plataforma::make_private_folder(path.parent_path());
  std::string tagged(kTag);
  tagged += *blob;
  plataforma::write_file_atomic(path, tagged);
}

std::optional<std::string> get_index_text(const VodFileName& name) {
  std::optional<fs::path> path;
  if (name.cache) path = vod_cache_dir() / *name.cache;
  if (path) {
    // The time is read before the read below can migrate (and so touch) the file.
    auto age = age_seconds(*path);
    auto cached = read_protected_cache(*path);
    // An empty copy, or one dated in the future, counts as stale and is fetched again.
    if (cached && !cached->empty() && age && *age >= 0 && *age < kVodFreshSeconds) return cached;
  }
  auto text = rede::http_get_data_mirror("vod/" + name.remote);
  // A stale copy is not used as a substitute when the download fails; the caller gets nothing.
  if (!text) return std::nullopt;
  if (path) write_protected_cache(*path, *text);
  return text;
}

// ---- loaders ----

void load_vod_index(const VodIndexSinks& sinks, std::shared_ptr<BaseStepHold> hold) {
  if (!hold) hold = std::make_shared<BaseStepHold>();
  std::vector<VodIndexEntry> entries;
  {
    const fs::path dir = vod_cache_dir();
    auto text = rede::http_get_data_mirror("vod/indice.txt");
    // The network comes first here; the cached index is only the fallback.
    if (!text) text = read_protected_cache(dir / "indice.txt");
    if (text) {
      VodIndexText parsed = parse_index_text(*text);
      entries = std::move(parsed.entries);
      // An index without bases leaves the cache files and the addresses in memory as they are.
      if (!parsed.bases.empty()) {
        std::string joined;
        for (size_t i = 0; i < parsed.bases.size(); ++i) {
          if (i) joined += '\n';
          joined += parsed.bases[i];
        }
        auto old_bases = read_protected_cache(dir / "bases.txt");
        auto old_index = read_protected_cache(dir / "indice.txt");
        // The old copies must be read before the writes below replace them. A missing or
        // unreadable copy does not count as a change.
        bool changed = (old_bases && *old_bases != joined) || (old_index && *old_index != *text);
        if (changed) {
          std::error_code ec;
          // Cached pages name bases by number, so pages kept from an older index could be joined
          // to the wrong address.
          for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string n = it->path().filename().string();
            if (n == "bases.txt" || n == "indice.txt") continue;
            std::error_code kind_ec;
            auto st = it->symlink_status(kind_ec);
            if (kind_ec) continue;
            // Only plain files and links go; folders (the sections') stay.
            if (fs::is_regular_file(st) || fs::is_symlink(st)) {
              std::error_code rm_ec;
              fs::remove(it->path(), rm_ec);
            }
          }
        }
        write_protected_cache(dir / "bases.txt", joined);
        write_protected_cache(dir / "indice.txt", *text);
        // Must come before the release below, so that waiting readers wake to the new list.
        replace_base_urls(std::move(parsed.bases));
      }
    }
  }
  // Reached also when no index could be read, so readers do not wait forever; they then get the
  // addresses already in memory, possibly none. Releasing before the downloads below keeps those
  // from delaying readers.
  hold->release();
  if (!entries.empty() && sinks.index) sinks.index(std::move(entries));
  if (auto text = get_index_text({"busca.txt", "busca.txt"})) {
    auto list = parse_search_list(*text);
    if (!list.empty() && sinks.search) sinks.search(std::move(list));
  }
  if (auto text = get_index_text({"fichas.txt", "fichas.txt"})) {
    auto idx = build_title_sheet_index(*text);
    if (!idx.genres.empty() && sinks.sheets) sinks.sheets(std::move(idx));
  }
}

std::vector<FilmEntry> load_film_list(std::string_view base_key, bool include_restricted) {
  std::vector<FilmEntry> films;
  if (auto text = get_index_text(vod_file_name("filmes-", base_key, ".txt")))
    films = parse_films_page(*text, false, base_urls_snapshot());
  // Without the second list the films keep the order of their file; sorting is done only on the
  // way that merges both.
  if (!include_restricted) return films;
  if (auto text = get_index_text(vod_file_name("reservado-", base_key, ".txt"))) {
    auto more = parse_films_page(*text, true, base_urls_snapshot());
    std::move(more.begin(), more.end(), std::back_inserter(films));
  }
  sort_films_by_folded_title(films);
  return films;
}

std::vector<SeriesEntry> load_series_list(std::string_view base_key) {
  auto text = get_index_text(vod_file_name("series-", base_key, ".txt"));
  return text ? parse_series_list(*text) : std::vector<SeriesEntry>{};
}

std::vector<EpisodeEntry> load_season_file(std::string_view base_key, const SeriesEntry& series) {
  auto text = get_index_text(
      vod_file_name("series-", base_key, "-" + std::to_string(series.file_number) + ".txt"));
  // With file number 3 and key "a" the file is "series-a-3.txt"; its blocks are then matched by
  // name and label.
  if (!text) return {};
  return parse_season_file(*text, series, base_urls_snapshot());
}

std::vector<HighlightRow> load_highlights() {
  // Kept outside the "vod" folder, so the clearing in load_vod_index does not touch it.
  const fs::path copy = plataforma::data_folder() / "destaques.txt";
  auto read_copy = [&]() -> std::optional<std::string> {
    auto t = plataforma::read_file(copy);
    if (!t || !base::is_valid_utf8(*t)) return std::nullopt;
    return t;
  };
  std::optional<std::string> text;
  auto age = age_seconds(copy);
  // The copy serves for one day (86400 s); a blank one is fetched again even within that time.
  if (age && *age >= 0 && *age < 86400) {
    text = read_copy();
    if (text && blank(*text)) text.reset();
  }
  if (!text) {
    text = rede::http_get_data_mirror("vod/destaques.txt");
    if (text && !blank(*text))
      plataforma::write_file_atomic(copy, *text);
    else
      text = read_copy();
  }
  return text ? parse_highlights(*text) : std::vector<HighlightRow>{};
}

std::optional<std::string> section_folder() {
  auto n = base::config().text("pasta_secoes");
  if (!n) return std::nullopt;
  // The setting becomes part of both an address and a path below the cache folder, so one bad
  // segment rejects it whole. "a//b" and "/a" fail through their empty segment.
  for (std::string_view seg : split_fields(*n, '/')) {
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    for (unsigned char c : seg)
      if (c < 0x20 || c == 0x7f || c == '\\' || c == '?' || c == ':') return std::nullopt;
  }
  return n;
}

std::vector<SectionSeries> load_section_list(uint8_t kind) {
  auto folder = section_folder();
  if (!folder) return {};
  // Kind 4 selects "animes"; any other value gives "doramas".
  const std::string rel = *folder + "/links-" + (kind == 4 ? "animes" : "doramas") + ".txt";
  const fs::path path = vod_cache_dir() / fs::path(rel);
  auto text = rede::http_get_data_mirror("vod/" + rel);
  // Downloaded on every call; the stored copy is read only when that fails, whatever its age.
  if (text)
    write_protected_cache(path, *text);
  else
    text = read_protected_cache(path);
  if (!text) return {};
  return parse_section_list(*text, base_urls_snapshot());
}

}  // namespace catalogo
