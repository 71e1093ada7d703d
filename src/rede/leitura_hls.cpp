#include "rede/leitura_hls.h"

#include "base/servidor_local.h"
#include "base/texto.h"
#include "rede/formas_entradas.h"
#include "rede/tipo_lista.h"

namespace rede {

namespace {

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
    while (i < n && (list_space(line[i]) || line[i] == ',')) ++i;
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
      while (i < n && !list_space(line[i]) && line[i] != ',') value += line[i++];
    }
    if (base::ascii_iequals(key, "URI"))
      out.quoted(value, media_only);
    else
      out.text(line.substr(start, i - start));
  }
}

}  // namespace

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
    while (!text.empty() && list_space(text.back())) text.remove_suffix(1);
    lines.push_back(text);
  }
  return lines;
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

bool walk_hls_playlist(std::string_view body, ListVisitor& out) {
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
    while (kept > 0 && list_space(line.text[kept - 1])) --kept;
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

}  // namespace rede
