#include "catalogo/reescrita_listas.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "catalogo/busca_guardada.h"
#include "catalogo/formas_guardadas.h"

namespace catalogo {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The media library's edit-decision list: it opens each part itself, unseen by any hook.
constexpr std::string_view kEdlHeader = "# mpv EDL";

std::string guarded_entry(std::string_view guard, const std::string& base, std::string_view uri,
                          bool media_only = false) {
  const auto resolved = resolve_list_entry(base, uri);
  return guarded_form(guard, resolved ? *resolved : std::string(), media_only);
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
// running to the next comma or space. Each URI is written back quoted as `replace` gives it.
void rewrite_tag(std::string& out, std::string_view line,
                 const std::function<std::string(std::string_view)>& replace) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return (void)out.append(line);
  const size_t n = line.size();
  size_t i = colon + 1;
  out.append(line.substr(0, i));
  for (;;) {
    const size_t gap = i;
    while (i < n && (line_space(line[i]) || line[i] == ',')) ++i;
    out.append(line.substr(gap, i - gap));
    if (i == n) return;
    const size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) return (void)out.append(line.substr(i));
    const std::string_view key = line.substr(i, eq - i);
    out.append(line.substr(i, eq + 1 - i));
    i = eq + 1;
    const size_t start = i;
    std::string value;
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
      append_quoted(out, replace(value));
    else
      out.append(line.substr(start, i - start));
  }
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
  std::string out;
  rewrite_tag(out, line, replace);
  return out;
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

std::optional<std::string> rewrite_hls_playlist(std::string_view body, const std::string& base,
                                                std::string_view guard, size_t max_size) {
  std::string out;
  // Room for the common growth at once: a growing copy would hold two.
  out.reserve(std::min(body.size() * 2 + 65536, max_size));
  // The lead the media library skips before "#EXTM3U" stays as it came: read as lines, a
  // byte-order mark would start an entry. Without the header, a line opening with white
  // space is an entry like any other.
  if (const size_t lead = list_lead(body); body.substr(lead).starts_with("#EXTM3U")) {
    out.append(body.substr(0, lead));
    body.remove_prefix(lead);
  }
  // The entry after a variant's tag is a playlist, and so is every URI of a master's tags:
  // those take the media-only form.
  bool variant_due = false;
  while (!body.empty()) {
    const ListLine line = next_list_line(body);
    size_t kept = line.text.size();
    while (kept > 0 && line_space(line.text[kept - 1])) --kept;
    if (kept == 0) {
      out.append(line.text);
    } else if (line.text.front() == '#') {
      const bool master = is_master_tag(line.text);
      if (line.text.starts_with("#EXT-X-STREAM-INF")) variant_due = true;
      rewrite_tag(out, line.text,
                  [&](std::string_view uri) { return guarded_entry(guard, base, uri, master); });
    } else {  // an entry, leading white space and all
      out += guarded_entry(guard, base, line.text, variant_due);
      variant_due = false;
    }
    out.append(line.ending);
    if (out.size() > max_size) return std::nullopt;
  }
  return out;
}

std::optional<std::string> rewrite_dash_manifest(std::string_view body, const std::string& base,
                                                 std::string_view guard, size_t max_size) {
  if (!ascii_compatible(body)) return std::nullopt;
  std::string out;
  // Room for the common growth at once: a growing copy would hold two.
  out.reserve(std::min(body.size() * 2 + 65536, max_size));
  size_t i = 0;
  int depth = 0;
  while (i < body.size()) {
    if (out.size() > max_size) return std::nullopt;
    const size_t lt = body.find('<', i);
    out.append(body.substr(i, lt - i));
    if (lt == std::string_view::npos) break;
    i = lt;
    const std::string_view rest = body.substr(i);
    if (rest.starts_with("<!--") || rest.starts_with("<?")) {
      const bool comment = rest[1] == '!';
      const std::string_view close = comment ? "-->" : "?>";
      const size_t end = rest.find(close, comment ? 4 : 2);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(rest.substr(0, end + close.size()));
      i += end + close.size();
      continue;
    }
    // A DOCTYPE (entities, attribute defaults) or CDATA: not decoded here.
    if (rest.starts_with("<!")) return std::nullopt;
    if (rest.starts_with("</")) {
      const size_t end = rest.find('>');
      if (end == std::string_view::npos) return std::nullopt;
      out.append(rest.substr(0, end + 1));
      i += end + 1;
      --depth;
      continue;
    }
    const auto tag = read_start_tag(body, i);
    if (!tag) return std::nullopt;
    size_t copied = i;
    for (const Attribute& a : tag->attributes) {
      out.append(body.substr(copied, a.value_start - copied));
      copied = a.value_start;
      if (!address_attribute(a.name)) continue;
      const auto value = xml_decode(body.substr(a.value_start, a.value_end - a.value_start));
      if (!value) return std::nullopt;
      if (!leaves_its_base(*value)) continue;
      out += xml_escape(guarded_entry(guard, base, *value));
      copied = a.value_end;
    }
    out.append(body.substr(copied, tag->end + 1 - copied));
    i = tag->end + 1;
    if (tag->empty) continue;
    if (base::ascii_iequals(local_name(tag->name), "BaseURL")) {
      // Its text only: a comment, CDATA or element inside would be read into the address.
      const size_t end = body.find('<', i);
      if (end == std::string_view::npos || body.substr(end, 2) != "</") return std::nullopt;
      const std::string_view raw = body.substr(i, end - i);
      const auto value = xml_decode(raw);
      if (!value) return std::nullopt;
      // A top-level BaseURL is the root every relative one is appended to as text (and
      // templates are filled in after): absolute in the guarded form, or empty for the
      // manifest's own address. White space alone would be a root outside both.
      const bool top = depth == 1;
      const bool blank = base::trim(*value).empty();
      if (top ? !blank : leaves_its_base(*value))
        out += xml_escape(guarded_entry(guard, base, *value));
      else if (!top)
        out.append(raw);
      i = end;
    }
    ++depth;
  }
  if (out.size() > max_size) return std::nullopt;
  return out;
}

std::optional<std::string> rewrite_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t max_size) {
  switch (sniff_list(body)) {
    case ListKind::Hls:
      return rewrite_hls_playlist(body, base, guard, max_size);
    case ListKind::Refused:
      return std::nullopt;
    default:
      return rewrite_dash_manifest(body, base, guard, max_size);
  }
}

}  // namespace catalogo
