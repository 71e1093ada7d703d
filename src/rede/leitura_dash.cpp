#include "rede/leitura_dash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "rede/formas_entradas.h"
#include "rede/tipo_lista.h"

namespace rede {

namespace {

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
}  // namespace

bool walk_dash_manifest(std::string_view body, ListVisitor& out) {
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

}  // namespace rede
