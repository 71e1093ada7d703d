// The guard's and the relay's list rewriting, read back the way the media library reads it:
// an HLS playlist in its lines (ending at LF, CR, CR LF or NUL; trailing white space dropped;
// 4095 bytes at most) and its tags' KEY=VALUE attributes (quoted with backslash escapes, or
// not); a DASH manifest through the XML parser the media library uses, element names without
// regard to case. Every address the guard's output would open is in its form, or relative
// under one; every entry the relay writes is http(s) or its refusal. The shared reader splits
// lines as the media library does. The guarded paths are read without fault whatever they
// hold. An entry joined as text takes the same form as through libcurl's URL parses, and a
// list's measure bounds its rewritten size.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/texto.h"
#include "comum.h"
#include "connect/historico.h"
#include "rede/formas_entradas.h"
#include "rede/formas_guardadas.h"
#include "rede/leitura_hls.h"
#include "rede/medida_listas.h"
#include "rede/reescrita_listas.h"
#include "rede/tipo_lista.h"

namespace {

constexpr std::string_view kGuard = "127.0.0.1:7000";
constexpr std::string_view kGuarded = "http://127.0.0.1:7000/g/";
constexpr size_t kMax = 8 * 1024 * 1024;

bool media_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The media library's playlist line reader, byte by byte.
std::vector<std::string> media_lines(std::string_view s) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < s.size()) {
    std::string line;
    char c;
    do {
      c = i < s.size() ? s[i++] : '\0';
      if (c != '\0' && line.size() < 4095) line += c;
    } while (c != '\n' && c != '\r' && c != '\0');
    if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
    while (!line.empty() && media_space(line.back())) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The media library's KEY=VALUE reader over a C string.
std::vector<std::pair<std::string, std::string>> key_values(const char* p) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    while (*p && (media_space(*p) || *p == ',')) ++p;
    if (!*p) break;
    const char* key = p;
    if (!(p = std::strchr(key, '='))) break;
    std::string k(key, p - key), v;
    ++p;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') {
        if (*p == '\\') {
          if (!p[1]) break;
          v += p[1];
          p += 2;
        } else {
          v += *p++;
        }
      }
      if (*p == '"') ++p;
    } else {
      for (; *p && !(media_space(*p) || *p == ','); ++p) v += *p;
    }
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

void check_hls(std::string_view in, const std::string& out) {
  const auto lines = media_lines(out);
  // The lead before a header is dropped with any line ends in it.
  if (const size_t lead = rede::list_lead(in); in.substr(lead).starts_with("#EXTM3U"))
    in.remove_prefix(lead);
  fuzz::check(lines.size() == media_lines(in).size(), "the playlist's lines changed in number");
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line.front() != '#') {
      fuzz::check(line.starts_with(kGuarded), "an entry outside the guard's form");
      continue;
    }
    // KEY, MAP and MEDIA are read from after their tag's colon; any tag is held to it.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    for (const auto& [key, value] : key_values(line.c_str() + colon + 1))
      if (key == "URI")
        fuzz::check(value.starts_with(kGuarded), "a URI attribute outside the guard's form");
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return base::ascii_lower(a) == base::ascii_lower(b);
}

// In the guard's form, or a path the media library appends to one.
bool under_the_guard(std::string_view value) {
  const std::string_view v = base::trim(value);
  if (v.empty() || v.starts_with(kGuarded)) return true;
  if (v.front() == '/' || v.front() == '\\') return false;
  const size_t colon = v.find(':');
  return colon == std::string_view::npos || colon > v.find_first_of("/?#");
}

std::string text_of(xmlChar* s) {
  std::string out = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return out;
}

void check_element(xmlNodePtr node, xmlNodePtr root) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = reinterpret_cast<const char*>(node->name);
    if (iequals(name, "BaseURL")) {
      const std::string content = text_of(xmlNodeGetContent(node));
      if (node->parent == root)
        fuzz::check(content.empty() || content.starts_with(kGuarded),
                    "a top-level BaseURL outside the guard's form");
      fuzz::check(under_the_guard(content), "a BaseURL outside the guard's form");
    }
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
      const std::string_view attr = reinterpret_cast<const char*>(a->name);
      bool address = false;
      for (std::string_view n : {"media", "initialization", "index", "sourceURL", "href"})
        address = address || iequals(attr, n);
      if (address)
        fuzz::check(under_the_guard(text_of(xmlNodeListGetString(node->doc, a->children, 1))),
                    "an address attribute outside the guard's form");
    }
    check_element(node->children, root);
  }
}

void check_dash(const std::string& out) {
  xmlDocPtr doc = xmlReadMemory(out.data(), static_cast<int>(out.size()), "m.mpd", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return;  // the media library refuses it too
  xmlNodePtr root = xmlDocGetRootElement(doc);
  check_element(root, root);
  xmlFreeDoc(doc);
}

// The shared reader's lines are the media library's, wherever the latter does not cut one.
void check_lines(std::string_view in) {
  const auto ours = rede::list_lines(in);
  const auto theirs = media_lines(in);
  fuzz::check(ours.size() == theirs.size(), "the shared reader split lines elsewhere");
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (ours[i].size() < 4095)
      fuzz::check(ours[i] == theirs[i], "the shared reader read a line otherwise");
}

// An address the relay writes: http(s) (a relay address among them) or its refusal.
bool relayed_address(std::string_view v) {
  return v.starts_with("http://") || v.starts_with("https://") || v == connect::kRefusedPlaylistUri;
}

void check_relay(std::string_view in) {
  static connect::HistoryMap map;
  static int64_t now = 1'700'000'000'000;
  now += 1000;
  const auto out =
      connect::rewrite_relayed_playlist(map, "http://o/a/x.m3u8", "http://o/a/x.m3u8", in,
                                        "127.0.0.1:8999", std::nullopt, std::nullopt, 3, now);
  const bool master = rede::is_master_playlist(in);
  for (const std::string& line : media_lines(out.text)) {
    if (line.empty()) continue;
    if (line.front() != '#') {
      fuzz::check(relayed_address(line), "a relayed entry that is neither http(s) nor refused");
      continue;
    }
    // The tags whose URI the media library opens from each kind of list.
    const bool resolved = master
                              ? rede::is_master_tag(line) && !line.starts_with("#EXT-X-STREAM-INF")
                              : line.starts_with("#EXT-X-KEY") || line.starts_with("#EXT-X-MAP");
    const size_t colon = line.find(':');
    if (!resolved || colon == std::string::npos) continue;
    for (const auto& [key, value] : key_values(line.c_str() + colon + 1))
      if (key == "URI")
        fuzz::check(relayed_address(value) && (!master || value == connect::kRefusedPlaylistUri ||
                                               value.ends_with("&v=1")),
                    "a relayed URI attribute outside http(s), or a rendition unmarked");
  }
  {
    std::lock_guard lock(map.mutex);
    if (map.histories.size() > 8) map.histories.clear();
  }
}

// Every line, as an entry, in the same form joined as text as through the URL parses, and
// never past the size the measure allows one that takes them.
void check_joined(std::string_view in) {
  static const std::string bases[] = {"http://10.0.0.9/live/index.m3u8",
                                      "https://Cdn.Example:8443/a/b/c.m3u8?t=1#f",
                                      "http://h",
                                      "http://1/a%20b/c/?q=/d/e",
                                      "https://[::a:a]/x/",
                                      "http://h/a//b/%2e%2e//c/x.m3u8"};
  std::vector<std::string_view> entries = rede::list_lines(in);
  if (entries.size() > 16) entries.resize(16);  // each costs a few URL parses
  entries.push_back(in.substr(0, 4096));
  for (const std::string& base : bases)
    for (const bool media_only : {false, true}) {
      rede::ListEntryForms forms(kGuard, base);
      for (const std::string_view entry : entries) {
        const auto resolved = rede::resolve_list_entry(base, entry);
        const std::string parsed =
            rede::guarded_form(kGuard, resolved ? *resolved : std::string(), media_only);
        const bool joined = forms.joined(entry, media_only).has_value();
        fuzz::check(forms.form(entry, media_only) == parsed,
                    "an entry joined as text unlike the URL parses");
        fuzz::check(joined || parsed.size() <= forms.longest_parsed_form(entry),
                    "a parsed form past its measured bound");
        // XML writes each "&" as "&amp;"; no other escape is counted in the least.
        const size_t amps = static_cast<size_t>(std::count(parsed.begin(), parsed.end(), '&'));
        fuzz::check(
            joined || (forms.shortest_parsed_form(entry) <= parsed.size() &&
                       forms.shortest_parsed_form(entry, rede::ListEntryForms::Escape::Xml) <=
                           parsed.size() + 4 * amps),
            "a parsed form under its measured least");
      }
    }
}

// The measure bounds what is built, exactly when nothing takes the parses.
void check_measure(std::string_view in) {
  const std::string base = "http://10.0.0.9/live/index.m3u8";
  const auto m = rede::measure_list(in, base, kGuard);
  const auto out = rede::rewrite_list(in, base, kGuard, kMax);
  if (!m) return fuzz::check(!out, "a list rewritten that the measure refused");
  if (m->least > kMax) return fuzz::check(!out, "a list rewritten past its least size");
  if (!out) return fuzz::check(m->most > kMax, "a list refused within its largest size");
  fuzz::check(m->least <= out->size() && out->size() <= m->most,
              "a rewritten size outside its measure");
  fuzz::check(m->parsed > 0 || m->least == m->most, "an inexact measure without parses");
}

// The guard's way under a limit: a list whose rewriting fits is served whole within its room,
// and one that doesn't is refused, at once or by its rewriting.
void check_room(std::string_view in) {
  const std::string base = "http://10.0.0.9/live/index.m3u8";
  const auto whole = rede::rewrite_list(in, base, kGuard, kMax);
  if (!whole) return;
  for (const size_t limit : {whole->size(), whole->size() - 1, whole->size() / 2}) {
    if (limit == 0) continue;
    const auto m = rede::measure_list(in, base, kGuard, limit);
    const auto room = m ? rede::rewrite_room(*m, limit) : std::nullopt;
    const bool fits = limit >= whole->size();
    if (!room) {
      fuzz::check(!fits, "a list that fits refused at once");
      continue;
    }
    fuzz::check(*room <= limit, "room past the limit");
    const auto out = rede::rewrite_list(in, base, kGuard, *room);
    fuzz::check(fits ? out == whole : !out, "a list served unlike its limit says");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const std::string base = "http://10.0.0.9/live/index.m3u8";
  (void)rede::list_kind(in, in);
  (void)rede::address_of_guarded_path(in);

  if (const auto hls = rede::rewrite_hls_playlist(in, base, kGuard, kMax)) check_hls(in, *hls);
  check_lines(in);
  check_relay(in);
  if (const auto dash = rede::rewrite_dash_manifest(in, "http://10.0.0.9/dash/m.mpd", kGuard, kMax))
    check_dash(*dash);
  check_joined(in);
  check_measure(in);
  check_room(in);
  return 0;
}
