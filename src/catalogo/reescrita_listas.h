#pragma once
// The guard's reading of the lists it serves: which bodies are HLS playlists or DASH
// manifests, and each list rewritten so that every address the media library would open
// from it is in the guard's own form (`formas_guardadas.h`). A list is read the way the media
// library reads it: HLS lines end at LF, CR or NUL and tag attributes come quoted or not;
// DASH is XML whose element names count without regard to case. A manifest holding what
// this reading does not decode (a DTD, CDATA, markup inside a BaseURL, an encoding other than
// an ASCII-compatible one) is refused, and so is any list whose rewriting would pass
// `max_size`. The phone's relay reads its lists with the same reader (lines, tag attributes,
// entry addresses), so both roads agree on what a list names. Pure functions, any thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogo {

// `Refused`: a text the media library would open by itself with no list reader of ours
// between (its edit-decision lists, "# mpv EDL"), whose parts it opens directly.
enum class ListKind { None, Hls, Dash, Refused };
// What a body's first bytes say it is: "#EXTM3U" or an XML start ("<") after any run of
// byte-order marks and white space, a DASH root ("<MPD", any case) before a NUL, or a text the
// media library opens by itself. Anything else (media, white space alone so far) is `None`.
ListKind sniff_list(std::string_view head);
// What a body is by its first bytes or, failing them, its Content-Type (DASH's or any XML
// type).
ListKind list_kind(std::string_view head, std::string_view content_type);
// How many leading bytes of a body say nothing of its kind yet: white space and byte-order
// marks, in any order and number. `from`, a lead already counted of a shorter start of the
// same body, lets a body arriving in pieces be scanned once.
size_t list_lead(std::string_view head, size_t from = 0);

// ---- The shared reading of HLS playlists ----------------------------------------------

struct ListLine {
  std::string_view text;
  std::string_view ending;  // "", or the LF, CR, CR LF or NUL that ended it
};
// The next line as the media library reads it, taken off the front of `body`.
ListLine next_list_line(std::string_view& body);
// Every line, without its end and the trailing white space the media library drops.
std::vector<std::string_view> list_lines(std::string_view body);
// The line's scheme as the media library reads an address: the text before a ":" that comes
// before any "/", "?" or "#"; empty when there is none (a relative address).
std::string_view address_scheme(std::string_view address);
// An entry or URI attribute resolved against the list's own address by the URL standard;
// nothing when it is not http(s) after resolution (a "concat:", "tee:" or any other scheme
// the media library would open by itself) or does not parse.
std::optional<std::string> resolve_list_entry(const std::string& base, std::string_view entry);
// A tag line with the value of each URI attribute (quoted or not, key in any case) replaced
// by `replace(value)`, written back quoted; the rest of the line kept.
std::string rewrite_uri_attributes(std::string_view line,
                                   const std::function<std::string(std::string_view)>& replace);
// A tag that makes the media library read its playlist as a master: variants and renditions.
bool is_master_tag(std::string_view line);
// Whether a playlist holds any such tag.
bool is_master_playlist(std::string_view body);

// Every entry line and URI attribute, resolved against `base`, in the guarded form (an
// attribute written back quoted); the lines and their ends kept. A master's variants and
// renditions take the media-only form. Nothing past `max_size`.
std::optional<std::string> rewrite_hls_playlist(std::string_view body, const std::string& base,
                                                std::string_view guard, size_t max_size);
// Absolute and path-absolute addresses in BaseURL and in the address attributes, resolved
// against `base`, in the guarded form; relative ones resolve against the guarded form, and a
// top-level BaseURL is always made absolute so that every relative one hangs under it.
// Nothing for a manifest this reading refuses or past `max_size`.
std::optional<std::string> rewrite_dash_manifest(std::string_view body, const std::string& base,
                                                 std::string_view guard, size_t max_size);
// A list as its own first bytes say: an HLS playlist, or else a DASH manifest; nothing for
// a text the media library would open by itself.
std::optional<std::string> rewrite_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t max_size);

}  // namespace catalogo
