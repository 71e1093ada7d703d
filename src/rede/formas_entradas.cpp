#include "rede/reescrita_listas.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "rede/busca_guardada.h"
#include "rede/formas_guardadas.h"

namespace rede {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The media library's edit-decision list: it opens each part itself, unseen by any hook.
constexpr std::string_view kEdlHeader = "# mpv EDL";

// The guarded form through libcurl's URL parses: the list's address joined to the entry,
// then read again for the form's parts.
std::string parsed_form(std::string_view guard, const std::string& base, std::string_view uri,
                        bool media_only) {
  const auto resolved = resolve_list_entry(base, uri);
  return guarded_form(guard, resolved ? *resolved : std::string(), media_only);
}

// The probes that give an origin's form: the second one checks that the first's joined part
// is all the origin's form adds to (a path of two segments and a query).
constexpr std::string_view kProbe = "a";
constexpr std::string_view kSecondProbe = "b/c?d=e";

// What a path and a query may hold to be copied as they are: unreserved characters and
// sub-delimiters (and "@"); a query "/", "?" and ":" too. A table: every byte of a list's
// entries is looked up.
constexpr uint8_t kPath = 1;
constexpr uint8_t kQuery = 2;
constexpr auto kPlain = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kPath | kQuery;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kPath | kQuery;
  for (int c = '0'; c <= '9'; ++c) t[c] = kPath | kQuery;
  for (char c : std::string_view("-._~!$&'()*+,;=@")) t[static_cast<uint8_t>(c)] = kPath | kQuery;
  for (char c : std::string_view("/?:")) t[static_cast<uint8_t>(c)] = kQuery;
  return t;
}();

bool path_char(char c) {
  return kPlain[static_cast<uint8_t>(c)] & kPath;
}

bool query_char(char c) {
  return kPlain[static_cast<uint8_t>(c)] & kQuery;
}

// "." and ".." are removed by the URL standard; a segment of dots alone is left to it.
bool dots_alone(std::string_view segment) {
  return segment.find_first_not_of('.') == std::string_view::npos;
}

// Whether what follows an origin's lead is copied as it is by the URL parses: a path of
// plain segments, none empty but the last, none of dots alone, and perhaps a query.
bool joins_as_text(std::string_view rest) {
  if (rest.empty() || rest.size() > ListEntryForms::kLongestJoined) return false;
  const size_t n = rest.size();
  size_t i = 0;
  size_t segment = 0;
  for (; i < n && rest[i] != '?'; ++i) {
    if (rest[i] == '/') {
      if (dots_alone(rest.substr(segment, i - segment))) return false;  // empty too
      segment = i + 1;
    } else if (!path_char(rest[i])) {
      return false;
    }
  }
  if (i == 0) return false;
  const std::string_view last = rest.substr(segment, i - segment);
  if (!last.empty() && dots_alone(last)) return false;
  if (i == n) return true;
  if (i + 1 == n) return false;  // an empty query is dropped by the parses
  for (++i; i < n; ++i)
    if (!query_char(rest[i])) return false;
  return true;
}

// The length of an address's "http://" or "https://" (either case) with something after it.
std::optional<size_t> http_scheme_length(std::string_view uri) {
  if (uri.size() > 7 && base::ascii_iequals(uri.substr(0, 7), "http://")) return 7;
  if (uri.size() > 8 && base::ascii_iequals(uri.substr(0, 8), "https://")) return 8;
  return std::nullopt;
}

// An absolute address's text up to its path ("http://host:port/"), when its scheme is http(s)
// and its authority plain: a host name, an IPv4 or bracketed IPv6 address, a port.
std::optional<size_t> origin_lead(std::string_view uri) {
  const auto scheme = http_scheme_length(uri);
  if (!scheme) return std::nullopt;
  size_t at = *scheme;
  const size_t start = at;
  for (; at < uri.size() && uri[at] != '/'; ++at) {
    const char c = uri[at];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    if (!plain) return std::nullopt;
  }
  if (at == start || at == uri.size()) return std::nullopt;
  return at + 1;
}

size_t quoted_size(std::string_view v) {
  return v.size() + std::count(v.begin(), v.end(), '"') + std::count(v.begin(), v.end(), '\\');
}

// ---- HLS -------------------------------------------------------------------------------

// The media library's idea of white space in a playlist line.
bool line_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Quoted as the media library unquotes: a backslash takes the next character as it is.
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// A tag's attributes as the media library reads them: KEY=VALUE pairs apart by commas or
// white space, the key running to the first "=", the value quoted (backslash escapes) or
// running to the next comma or space. Each URI goes to `out.quoted`, the rest to `out.text`.
template <class Out>
void walk_tag(Out& out, std::string_view line, bool media_only) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return out.text(line);
  const size_t n = line.size();
  size_t i = colon + 1;
  out.text(line.substr(0, i));
  std::string value;
  for (;;) {
    // A line of a million URIs stops at its bound too, not only at its end.
    if (out.stop()) return;
    const size_t gap = i;
    while (i < n && (line_space(line[i]) || line[i] == ',')) ++i;
    out.text(line.substr(gap, i - gap));
    if (i == n) return;
    const size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) return out.text(line.substr(i));
    const std::string_view key = line.substr(i, eq - i);
    out.text(line.substr(i, eq + 1 - i));
    i = eq + 1;
    const size_t start = i;
    value.clear();
    if (i < n && line[i] == '"') {
      for (++i; i < n && line[i] != '"';) {
        if (line[i] == '\\') {
          if (i + 1 == n) break;
          value += line[i + 1];
          i += 2;
        } else {
          value += line[i++];
        }
      }
      if (i < n && line[i] == '"') ++i;
    } else {
      while (i < n && !line_space(line[i]) && line[i] != ',') value += line[i++];
    }
    if (base::ascii_iequals(key, "URI"))
      out.quoted(value, media_only);
    else
      out.text(line.substr(start, i - start));
  }
}

// Every line of a playlist: tags' URIs to `out.quoted`, entries to `out.entry`, the rest to
// `out.text`. False when `out` stopped it.
template <class Out>
bool walk_hls(std::string_view body, Out& out) {
  // The lead the media library skips before "#EXTM3U" (white space, byte-order marks) is
  // dropped: kept, it would open the header's line, which the media library's line reader
  // then takes for an entry outside the guard's form. Without the header, a line opening
  // with white space is an entry like any other.
  if (const size_t lead = list_lead(body); body.substr(lead).starts_with("#EXTM3U"))
    body.remove_prefix(lead);
  // The entry after a variant's tag is a playlist, and so is every URI of a master's tags:
  // those take the media-only form.
  bool variant_due = false;
  while (!body.empty()) {
    const ListLine line = next_list_line(body);
    size_t kept = line.text.size();
    while (kept > 0 && line_space(line.text[kept - 1])) --kept;
    if (kept == 0) {
      out.text(line.text);
    } else if (line.text.front() == '#') {
      if (line.text.starts_with("#EXT-X-STREAM-INF")) variant_due = true;
      walk_tag(out, line.text, is_master_tag(line.text));
    } else {  // an entry, leading white space and all
      out.entry(line.text, variant_due);
      variant_due = false;
    }
    out.text(line.ending);
    if (out.stop()) return false;
  }
  return true;
}

// ---- DASH ------------------------------------------------------------------------------

bool xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Character data as XML reads it: the five named references and numeric ones decoded;
// nothing for any other reference (only a DTD could define it).
std::optional<std::string> xml_decode(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    if (v[i] != '&') {
      out += v[i++];
      continue;
    }
    const size_t semi = v.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = v.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.starts_with('#')) {
      const bool hex = name.size() > 1 && name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return std::nullopt;
      uint32_t cp = 0;
      for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        else
          return std::nullopt;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) return std::nullopt;
      }
      if (cp == 0) return std::nullopt;
      base::append_utf8(out, cp);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string xml_escape(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&apos;";
    else
      out += c;
  }
  return out;
}

// Whether the media library would take a DASH address for anything but a path under the
// address it hangs from: a scheme (anything before a ":" that comes before "/", "?" or "#"),
// or a leading slash or backslash.
bool leaves_its_base(std::string_view value) {
  const std::string_view v = base::trim(value);
  if (v.empty()) return false;
  return v.front() == '/' || v.front() == '\\' || v.front() == ':' || !address_scheme(v).empty();
}

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool address_attribute(std::string_view name) {
  name = local_name(name);
  for (std::string_view a : {"media", "initialization", "index", "sourceURL", "href"})
    if (base::ascii_iequals(name, a)) return true;
  return false;
}

// Only an ASCII-compatible encoding reads the same here as in the XML parser.
bool ascii_compatible(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return false;
  if (body.starts_with("\x4C\x6F\xA7\x94") || body.starts_with("\xFE\xFF") ||
      body.starts_with("\xFF\xFE"))
    return false;
  if (body.starts_with(kUtf8Bom)) body.remove_prefix(kUtf8Bom.size());
  if (!body.starts_with("<?xml")) return true;
  const std::string_view decl = body.substr(0, body.find("?>"));
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  const size_t quote = decl.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return false;
  const size_t close = decl.find(decl[quote], quote + 1);
  if (close == std::string_view::npos) return false;
  const std::string name = base::ascii_lower(decl.substr(quote + 1, close - quote - 1));
  return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
         name.starts_with("iso-8859-");
}

struct Attribute {
  std::string_view name;
  size_t value_start = 0;  // just after the opening quote
  size_t value_end = 0;    // at the closing quote
};

struct StartTag {
  std::string_view name;
  std::vector<Attribute> attributes;
  size_t end = 0;  // at the closing ">"
  bool empty = false;
};

// A start tag at body[at] == '<': its name and its attributes, quoted values read whole (a
// ">" inside one ends nothing). Nothing for a malformed tag, which the XML parser refuses.
std::optional<StartTag> read_start_tag(std::string_view body, size_t at) {
  const size_t n = body.size();
  StartTag tag;
  size_t j = at + 1;
  while (j < n && !xml_space(body[j]) && body[j] != '/' && body[j] != '>') ++j;
  if (j == at + 1) return std::nullopt;
  tag.name = body.substr(at + 1, j - at - 1);
  for (;;) {
    while (j < n && xml_space(body[j])) ++j;
    if (j >= n) return std::nullopt;
    if (body[j] == '>') {
      tag.end = j;
      return tag;
    }
    if (body[j] == '/') {
      if (j + 1 >= n || body[j + 1] != '>') return std::nullopt;
      tag.end = j + 1;
      tag.empty = true;
      return tag;
    }
    size_t k = j;
    while (k < n && !xml_space(body[k]) && body[k] != '=' && body[k] != '>' && body[k] != '/') ++k;
    if (k == j) return std::nullopt;
    Attribute a;
    a.name = body.substr(j, k - j);
    while (k < n && xml_space(body[k])) ++k;
    if (k >= n || body[k] != '=') return std::nullopt;
    ++k;
    while (k < n && xml_space(body[k])) ++k;
    if (k >= n || (body[k] != '"' && body[k] != '\'')) return std::nullopt;
    const size_t close = body.find(body[k], k + 1);
    if (close == std::string_view::npos) return std::nullopt;
    a.value_start = k + 1;
    a.value_end = close;
    tag.attributes.push_back(a);
    j = close + 1;
  }
}

// Every address of a manifest that leaves its base to `out.escaped`, the rest to `out.text`.
// False for a manifest this reading refuses, or when `out` stopped it.
template <class Out>
bool walk_dash(std::string_view body, Out& out) {
  if (!ascii_compatible(body)) return false;
  size_t i = 0;
  int depth = 0;
  while (i < body.size()) {
    if (out.stop()) return false;
    const size_t lt = body.find('<', i);
    out.text(body.substr(i, lt - i));
    if (lt == std::string_view::npos) break;
    i = lt;
    const std::string_view rest = body.substr(i);
    if (rest.starts_with("<!--") || rest.starts_with("<?")) {
      const bool comment = rest[1] == '!';
      const std::string_view close = comment ? "-->" : "?>";
      const size_t end = rest.find(close, comment ? 4 : 2);
      if (end == std::string_view::npos) return false;
      out.text(rest.substr(0, end + close.size()));
      i += end + close.size();
      continue;
    }
    // A DOCTYPE (entities, attribute defaults) or CDATA: not decoded here.
    if (rest.starts_with("<!")) return false;
    if (rest.starts_with("</")) {
      const size_t end = rest.find('>');
      if (end == std::string_view::npos) return false;
      out.text(rest.substr(0, end + 1));
      i += end + 1;
      --depth;
      continue;
    }
    const auto tag = read_start_tag(body, i);
    if (!tag) return false;
    size_t copied = i;
    for (const Attribute& a : tag->attributes) {
      if (out.stop()) return false;  // an element of a million addresses stops too
      out.text(body.substr(copied, a.value_start - copied));
      copied = a.value_start;
      if (!address_attribute(a.name)) continue;
      const auto value = xml_decode(body.substr(a.value_start, a.value_end - a.value_start));
      if (!value) return false;
      if (!leaves_its_base(*value)) continue;
      out.escaped(*value);
      copied = a.value_end;
    }
    out.text(body.substr(copied, tag->end + 1 - copied));
    i = tag->end + 1;
    if (tag->empty) continue;
    if (base::ascii_iequals(local_name(tag->name), "BaseURL")) {
      // Its text only: a comment, CDATA or element inside would be read into the address.
      const size_t end = body.find('<', i);
      if (end == std::string_view::npos || body.substr(end, 2) != "</") return false;
      const std::string_view raw = body.substr(i, end - i);
      const auto value = xml_decode(raw);
      if (!value) return false;
      // A top-level BaseURL is the root every relative one is appended to as text (and
      // templates are filled in after): absolute in the guarded form, or empty for the
      // manifest's own address. White space alone would be a root outside both.
      const bool top = depth == 1;
      const bool blank = base::trim(*value).empty();
      if (top ? !blank : leaves_its_base(*value))
        out.escaped(*value);
      else if (!top)
        out.text(raw);
      i = end;
    }
    ++depth;
  }
  return !out.stop();
}

}  // namespace

size_t list_lead(std::string_view head, size_t from) {
  // The media library skips any run of white space and byte-order marks, in any order.
  size_t lead = std::min(from, head.size());
  for (;;) {
    while (lead < head.size() && line_space(head[lead])) ++lead;
    if (!head.substr(lead).starts_with(kUtf8Bom)) return lead;
    lead += kUtf8Bom.size();
  }
}

ListKind sniff_list(std::string_view head) {
  const std::string_view text = head.substr(list_lead(head));
  if (text.starts_with("#EXTM3U")) return ListKind::Hls;
  // Told apart however it is spaced or cased: refusing one that the media library would not
  // read costs nothing, since no media opens with these words.
  if (text.size() >= kEdlHeader.size() &&
      base::ascii_iequals(text.substr(0, kEdlHeader.size()), kEdlHeader))
    return ListKind::Refused;
  if (text.starts_with('<')) return ListKind::Dash;
  // The media library looks for its root up to the first NUL, without regard to case.
  const std::string lower =
      base::ascii_lower(text.substr(0, std::min(text.find('\0'), size_t{4096})));
  return lower.find("<mpd") != std::string::npos ? ListKind::Dash : ListKind::None;
}

ListKind list_kind(std::string_view head, std::string_view content_type) {
  if (const ListKind kind = sniff_list(head); kind != ListKind::None) return kind;
  // A manifest in UTF-16 or UTF-32 is found by its type only; the rewriter then refuses it.
  const std::string type =
      base::ascii_lower(base::trim(content_type.substr(0, content_type.find(';'))));
  const bool xml = type == "application/dash+xml" || type == "text/xml" ||
                   type == "application/xml" || type.ends_with("+xml");
  return xml ? ListKind::Dash : ListKind::None;
}

ListLine next_list_line(std::string_view& body) {
  size_t i = 0;
  while (i < body.size() && body[i] != '\n' && body[i] != '\r' && body[i] != '\0') ++i;
  size_t ending = 0;
  if (i < body.size())
    ending = body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n' ? 2 : 1;
  const ListLine line{body.substr(0, i), body.substr(i, ending)};
  body.remove_prefix(i + ending);
  return line;
}

std::vector<std::string_view> list_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    std::string_view text = next_list_line(body).text;
    while (!text.empty() && line_space(text.back())) text.remove_suffix(1);
    lines.push_back(text);
  }
  return lines;
}

std::string_view address_scheme(std::string_view address) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > address.find_first_of("/?#"))
    return {};
  return address.substr(0, colon);
}

std::optional<std::string> resolve_list_entry(const std::string& base, std::string_view entry) {
  const std::string_view uri = base::trim(entry);
  // A scheme as the media library sees one decides before any joining: "concat:http://h/x"
  // is the concat protocol to the media library, never a path under the list.
  const std::string_view scheme = address_scheme(uri);
  if (!scheme.empty() && !base::ascii_iequals(scheme, "http") &&
      !base::ascii_iequals(scheme, "https"))
    return std::nullopt;
  auto joined = join_url(base, std::string(uri));
  if (!joined || !url_host(*joined)) return std::nullopt;
  return joined;
}

std::string rewrite_uri_attributes(std::string_view line,
                                   const std::function<std::string(std::string_view)>& replace) {
  struct Replacing {
    std::string out;
    const std::function<std::string(std::string_view)>& replace;
    void text(std::string_view s) { out.append(s); }
    void quoted(std::string_view uri, bool) { append_quoted(out, replace(uri)); }
    bool stop() const { return false; }
  } out{{}, replace};
  walk_tag(out, line, false);
  return std::move(out.out);
}

bool is_master_tag(std::string_view line) {
  // Read where the media library reads a tag: at the very start of its line.
  return line.starts_with("#EXT-X-STREAM-INF") || line.starts_with("#EXT-X-MEDIA:") ||
         line.starts_with("#EXT-X-I-FRAME-STREAM-INF");
}

bool is_master_playlist(std::string_view body) {
  while (!body.empty())
    if (is_master_tag(next_list_line(body).text)) return true;
  return false;
}

namespace {

// How wide one byte of an address may come out of the parses, then escaped, by
// `ListEntryForms::Escape`: joining percent-encodes a space and a byte outside printable
// ASCII (the others are refused); a quoted attribute escapes '"' and '\\', and XML writes
// '&', '<', '>', '"' and '\'' as references.
constexpr auto kWidths = [] {
  std::array<std::array<uint8_t, 256>, 3> t{};
  for (auto& widths : t)
    for (int c = 0; c < 256; ++c) widths[c] = c <= 0x20 || c >= 0x7F ? 3 : 1;
  t[1]['"'] = t[1]['\\'] = 2;
  t[2]['&'] = 5;
  t[2]['<'] = t[2]['>'] = 4;
  t[2]['"'] = t[2]['\''] = 6;
  return t;
}();

size_t widest(std::string_view s, ListEntryForms::Escape escape) {
  const auto& widths = kWidths[static_cast<size_t>(escape)];
  size_t n = 0;
  for (char c : s) n += widths[static_cast<uint8_t>(c)];
  return n;
}

// What a parsed form may hold beyond the address's own bytes: the scheme's "/" where the
// address has "://" (counted as the longest scheme), a port the address leaves to its
// scheme's default, a path's "/" where it has none, and a numeric host written out in full
// ("1" is "0.0.0.1", "[::a:a]" is "[::0.10.0.10]": six more at most, with a margin).
constexpr std::string_view kFormRoom = "/g/v/https/:65535/";
constexpr size_t kHostGrowth = 16;

// Bytes every parse takes as they are or percent-encodes (a space in a query becomes "+"):
// any but control bytes and the backslash, which the guarded form refuses.
bool parses_surely(std::string_view uri) {
  for (const char c : uri) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\') return false;
  }
  return true;
}

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes a text keeps through the parses at least, escaped as `escape` says: an escape
// ("%41") counts one, since a parse may decode it; of what an escape writes longer only XML's
// "&amp;" counts, as no parse encodes "&".
size_t least_bytes(std::string_view s, ListEntryForms::Escape escape) {
  const size_t amp = escape == ListEntryForms::Escape::Xml ? 5 : 1;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) && hex_digit(s[i + 2])) i += 2;
    n += s[i] == '&' ? amp : 1;
  }
  return n;
}

// How many dots a segment of dots alone is ("%2e" counted as one, as the URL standard reads
// it); 0 for any other segment.
size_t dots_alone_count(std::string_view segment) {
  size_t dots = 0;
  for (size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      ++dots;
      ++i;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      ++dots;
      i += 3;
    } else {
      return 0;
    }
  }
  return dots;
}

}  // namespace

ListEntryForms::ListEntryForms(std::string_view guard, std::string base)
    : guard_(guard),
      base_(std::move(base)),
      refusal_size_(guarded_form(guard, std::string()).size()),
      relative_(""),
      rooted_("/") {
  absolute_.reserve(kOrigins);
  // Where the list's address's origin and folder end, as a relative reference reads them: the
  // authority runs to the first "/", "?" or "#"; the folder to the last "/" before a query.
  // Without "://" the whole address counts, which bounds whatever the parses make of it.
  const std::string_view b = base_;
  const size_t scheme_end = b.find("://");
  const size_t origin = scheme_end == std::string_view::npos
                            ? b.size()
                            : std::min(b.find_first_of("/?#", scheme_end + 3), b.size());
  const size_t query = std::min(b.find('?', origin), b.size());
  size_t folder = origin;
  if (const size_t slash = b.substr(0, query).rfind('/');
      slash != std::string_view::npos && slash >= origin)
    folder = slash + 1;
  for (const Escape e : {Escape::None, Escape::Quoted, Escape::Xml}) {
    Widest& w = widest_[static_cast<size_t>(e)];
    w.fixed = widest("http://", e) + widest(guard_, e) + widest(kFormRoom, e) + kHostGrowth;
    w.origin = widest(b.substr(0, origin), e);
    w.folder = widest(b.substr(0, folder), e);
    w.whole = widest(b, e);
  }
}

const std::string* ListEntryForms::prefix_of(Origin& origin, bool media_only) {
  const int m = media_only ? 1 : 0;
  if (!origin.probed[m]) {
    origin.probed[m] = true;
    std::string first = parsed_form(guard_, base_, origin.lead + std::string(kProbe), media_only);
    if (first.ends_with(kProbe)) {
      first.resize(first.size() - kProbe.size());
      const std::string second =
          parsed_form(guard_, base_, origin.lead + std::string(kSecondProbe), media_only);
      if (second == first + std::string(kSecondProbe)) origin.prefix[m] = std::move(first);
    }
  }
  return origin.prefix[m] ? &*origin.prefix[m] : nullptr;
}

std::optional<std::pair<std::string_view, std::string_view>> ListEntryForms::joined(
    std::string_view entry, bool media_only) {
  const std::string_view uri = base::trim(entry);
  Origin* origin = &relative_;
  std::string_view rest = uri;
  if (uri.starts_with('/')) {
    origin = &rooted_;
    rest.remove_prefix(1);
  } else if (const auto lead = origin_lead(uri)) {
    rest.remove_prefix(*lead);
    if (!joins_as_text(rest)) return std::nullopt;
    const std::string_view text = uri.substr(0, *lead);
    origin = nullptr;
    for (Origin& o : absolute_)
      if (o.lead == text) origin = &o;
    if (!origin) {
      // A list naming many origins takes the parses past the first few: a bounded search.
      if (absolute_.size() == kOrigins) return std::nullopt;
      origin = &absolute_.emplace_back(std::string(text));
    }
  } else if (!address_scheme(uri).empty()) {
    return std::nullopt;
  }
  if (!joins_as_text(rest)) return std::nullopt;
  const std::string* prefix = prefix_of(*origin, media_only);
  if (!prefix) return std::nullopt;
  return std::pair<std::string_view, std::string_view>(*prefix, rest);
}

void ListEntryForms::append(std::string& out, std::string_view entry, bool media_only) {
  if (const auto j = joined(entry, media_only)) {
    out.append(j->first);
    out.append(j->second);
  } else {
    out += parsed_form(guard_, base_, entry, media_only);
  }
}

std::string ListEntryForms::form(std::string_view entry, bool media_only) {
  std::string out;
  append(out, entry, media_only);
  return out;
}

size_t ListEntryForms::longest_parsed_form(std::string_view entry, Escape escape) const {
  const std::string_view uri = base::trim(entry);
  const Widest& w = widest_[static_cast<size_t>(escape)];
  // What the entry keeps of the list's address: nothing when it names its own scheme (or is
  // refused for it) or host; the origin under a rooted path; all of it before a query or
  // fragment of its own; else the folder.
  size_t kept = w.folder;
  if (!address_scheme(uri).empty() || uri.starts_with("//"))
    kept = 0;
  else if (uri.starts_with('/'))
    kept = w.origin;
  else if (uri.empty() || uri.front() == '?' || uri.front() == '#')
    kept = w.whole;
  return w.fixed + kept + widest(uri, escape);
}

const ListEntryForms::OwnForm& ListEntryForms::own_form() {
  if (own_.probed) return own_;
  own_.probed = true;
  // Past this an entry joined to it could pass what libcurl reads.
  if (base_.size() > kLongestJoined) return own_;
  const std::string rooted = parsed_form(guard_, base_, "/a", false);
  const std::string relative = parsed_form(guard_, base_, "a", false);
  if (!rooted.ends_with("/a") || !relative.ends_with("a") ||
      !relative.starts_with(std::string_view(rooted).substr(0, rooted.size() - 1)))
    return own_;
  own_.known = true;
  own_.root = rooted.size() - 1;
  // A folder ends after a segment that is not empty: a ".." takes it off with the empty ones
  // after it, however a parse reads them.
  own_.folder_ends.push_back(own_.root);
  for (size_t i = own_.root; i + 1 < relative.size(); ++i)
    if (relative[i] == '/' && relative[i - 1] != '/') own_.folder_ends.push_back(i + 1);
  return own_;
}

size_t ListEntryForms::least_kept(std::string_view rest, size_t folders, Escape escape) {
  // Dot segments taken off as the parses may take them, never fewer: each ".." takes one
  // segment, the entry's own or else a folder's; an empty segment is counted as nothing, so
  // it is never the one taken.
  kept_segments_.clear();
  const size_t end = std::min(rest.find_first_of("?#"), rest.size());
  const std::string_view path = rest.substr(0, end);
  size_t last = 0;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const bool final = slash == std::string_view::npos;
    const std::string_view segment =
        path.substr(start, final ? path.size() - start : slash - start);
    const size_t dots = dots_alone_count(segment);
    if (dots >= 2) {
      if (!kept_segments_.empty())
        kept_segments_.pop_back();
      else if (folders > 0)
        --folders;
    } else if (dots == 0 && !segment.empty()) {
      if (final)
        last = least_bytes(segment, escape);
      else
        kept_segments_.push_back(least_bytes(segment, escape) + 1);
    }
    if (final) break;
    start = slash + 1;
  }
  size_t n = last;
  for (const size_t k : kept_segments_) n += k;
  if (end < rest.size() && rest[end] == '?') {
    // An empty query is dropped, its "?" too.
    const size_t hash = std::min(rest.find('#', end), rest.size());
    if (const size_t query = least_bytes(rest.substr(end + 1, hash - end - 1), escape); query > 0)
      n += 1 + query;
  }
  return n + (folders == 0 ? 0 : own_.folder_ends[folders] - own_.root);
}

size_t ListEntryForms::shortest_parsed_form(std::string_view entry, Escape escape) {
  const std::string_view uri = base::trim(entry);
  if (uri.size() > kLongestJoined || !parses_surely(uri)) return refusal_size_;
  if (address_scheme(uri).empty() && !uri.starts_with("//")) {
    // Under the list's own origin: rooted, or under the folders the ".." segments leave.
    const OwnForm& own = own_form();
    if (!own.known) return refusal_size_;
    if (uri.starts_with('/')) return own.root + least_kept(uri.substr(1), 0, escape);
    return own.root + least_kept(uri, own.folder_ends.size() - 1, escape);
  }
  const auto scheme = http_scheme_length(uri);
  if (!scheme) return refusal_size_;
  const size_t at = *scheme;
  const size_t authority_end = std::min(uri.find_first_of("/?#", at), uri.size());
  if (authority_end == at) return refusal_size_;
  std::string_view rest = uri.substr(authority_end);
  // An absolute address is refused, not encoded, for a space or a byte past ASCII.
  for (const char c : rest)
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) return refusal_size_;
  const std::string_view origin = uri.substr(0, authority_end);
  size_t root;
  if (const auto it = origin_roots_.find(origin); it != origin_roots_.end()) {
    root = it->second;
  } else {
    if (origin_roots_.size() == kOriginsMeasured) return refusal_size_;
    const std::string probe = parsed_form(guard_, base_, std::string(origin) + "/a", false);
    root = probe.ends_with("/a") ? probe.size() - 1 : 0;
    origin_roots_.emplace(std::string(origin), root);
  }
  if (root == 0) return refusal_size_;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return root + least_kept(rest, 0, escape);
}

std::optional<size_t> rewrite_room(const ListMeasure& measure, size_t limit) {
  if (measure.least > limit) return std::nullopt;
  return std::min(measure.most, limit);
}

namespace {

// An answer's deadline is read once per this many addresses: a few milliseconds of the
// slowest ones.
constexpr size_t kAddressesPerClockRead = 256;

// What a rewritten list starts with; once it would outgrow it, it takes all its room at once.
constexpr size_t kFirstRoom = 64 * 1024;

// The rewritten list, built; it stops at what would pass `max_size`, or at its deadline.
class Writer {
 public:
  Writer(ListEntryForms& forms, size_t max_size, RewriteDeadline deadline)
      : forms_(forms), max_size_(max_size), deadline_(deadline) {
    late_ = deadline_ && std::chrono::steady_clock::now() >= *deadline_;
    if (!late_) out_.reserve(std::min(kFirstRoom, max_size));
  }
  void text(std::string_view s) {
    if (room(s.size())) out_.append(s);
  }
  void entry(std::string_view uri, bool media_only) {
    if (const auto j = forms_.joined(uri, media_only)) {
      if (room(j->first.size() + j->second.size())) out_.append(j->first).append(j->second);
    } else {
      text(forms_.form(uri, media_only));
    }
    tick();
  }
  void quoted(std::string_view uri, bool media_only) {
    const std::string form = forms_.form(uri, media_only);
    if (room(2 + quoted_size(form))) append_quoted(out_, form);
    tick();
  }
  void escaped(std::string_view value) {
    text(xml_escape(forms_.form(value, false)));
    tick();
  }
  bool stop() const { return late_ || over_; }
  std::optional<std::string> take(bool whole) {
    if (!whole || stop()) return std::nullopt;
    return std::move(out_);
  }

 private:
  // Whether `more` bytes still fit; past `max_size` nothing more is written. A list that
  // outgrows its first room takes the room its caller set aside (`max_size`) in one step,
  // and never more: a copy growing bit by bit would hold two at once.
  bool room(size_t more) {
    if (over_ || more > max_size_ - out_.size()) {
      over_ = true;
      return false;
    }
    if (out_.size() + more > out_.capacity()) out_.reserve(max_size_);
    return true;
  }
  void tick() {
    if (!deadline_ || ++since_clock_ < kAddressesPerClockRead) return;
    since_clock_ = 0;
    late_ = std::chrono::steady_clock::now() >= *deadline_;
  }

  ListEntryForms& forms_;
  std::string out_;
  size_t max_size_;
  RewriteDeadline deadline_;
  size_t since_clock_ = 0;
  bool late_ = false;
  bool over_ = false;
};

// The rewritten list's size, counted: exact for what is copied or joined as text, bounds for
// the addresses that need the URL parses.
class Meter {
 public:
  Meter(ListEntryForms& forms, size_t give_up_past) : forms_(forms), give_up_past_(give_up_past) {}
  void text(std::string_view s) { exact(s.size()); }
  void entry(std::string_view uri, bool media_only) {
    if (const auto j = forms_.joined(uri, media_only))
      exact(j->first.size() + j->second.size());
    else
      parsed(forms_.shortest_parsed_form(uri), forms_.longest_parsed_form(uri));
  }
  // Escaping adds to a form, never takes off: the least is the form's own.
  void quoted(std::string_view uri, bool media_only) {
    if (const auto j = forms_.joined(uri, media_only))
      exact(2 + quoted_size(j->first) + quoted_size(j->second));
    else
      parsed(2 + forms_.shortest_parsed_form(uri),
             2 + forms_.longest_parsed_form(uri, ListEntryForms::Escape::Quoted));
  }
  void escaped(std::string_view value) {
    if (const auto j = forms_.joined(value, false))
      exact(xml_escape(j->first).size() + xml_escape(j->second).size());
    else
      parsed(forms_.shortest_parsed_form(value, ListEntryForms::Escape::Xml),
             forms_.longest_parsed_form(value, ListEntryForms::Escape::Xml));
  }
  bool stop() const { return m_.least > give_up_past_; }
  ListMeasure measure() const { return m_; }

 private:
  void exact(size_t n) {
    m_.least += n;
    m_.most += n;
  }
  void parsed(size_t least, size_t most) {
    m_.least += least;
    m_.most += most;
    ++m_.parsed;
  }

  ListEntryForms& forms_;
  size_t give_up_past_;
  ListMeasure m_;
};

}  // namespace

std::optional<std::string> rewrite_hls_playlist(std::string_view body, const std::string& base,
                                                std::string_view guard, size_t max_size,
                                                RewriteDeadline deadline) {
  ListEntryForms forms(guard, base);
  Writer out(forms, max_size, deadline);
  return out.take(walk_hls(body, out));
}

std::optional<std::string> rewrite_dash_manifest(std::string_view body, const std::string& base,
                                                 std::string_view guard, size_t max_size,
                                                 RewriteDeadline deadline) {
  ListEntryForms forms(guard, base);
  Writer out(forms, max_size, deadline);
  return out.take(walk_dash(body, out));
}

std::optional<std::string> rewrite_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t max_size,
                                        RewriteDeadline deadline) {
  switch (sniff_list(body)) {
    case ListKind::Hls:
      return rewrite_hls_playlist(body, base, guard, max_size, deadline);
    case ListKind::Refused:
      return std::nullopt;
    default:
      return rewrite_dash_manifest(body, base, guard, max_size, deadline);
  }
}

std::optional<ListMeasure> measure_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t give_up_past) {
  ListEntryForms forms(guard, base);
  Meter meter(forms, give_up_past);
  switch (sniff_list(body)) {
    case ListKind::Hls:
      walk_hls(body, meter);
      break;
    case ListKind::Refused:
      return std::nullopt;
    default:
      if (!walk_dash(body, meter) && !meter.stop()) return std::nullopt;
  }
  return meter.measure();
}

}  // namespace rede
