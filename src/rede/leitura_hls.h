#pragma once
// The shared reading of HLS playlists, as the media library reads them: lines ending at LF,
// CR, CR LF or NUL, tags' KEY=VALUE attributes quoted or not, a master told by its tags. The
// guard's rewriter and measure walk a playlist with it, and the phone's relay reads its lists
// with the same lines and attributes, so both roads agree on what a list names. Pure
// functions, any thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rede/percurso_listas.h"

namespace rede {

struct ListLine {
  std::string_view text;
  std::string_view ending;  // "", or the LF, CR, CR LF or NUL that ended it
};
// The next line as the media library reads it, taken off the front of `body`.
ListLine next_list_line(std::string_view& body);
// Every line, without its end and the trailing white space the media library drops.
std::vector<std::string_view> list_lines(std::string_view body);
// A tag line with the value of each URI attribute (quoted or not, key in any case) replaced
// by `replace(value)`, written back quoted; the rest of the line kept.
std::string rewrite_uri_attributes(std::string_view line,
                                   const std::function<std::string(std::string_view)>& replace);
// A tag that makes the media library read its playlist as a master: variants and renditions.
bool is_master_tag(std::string_view line);
// Whether a playlist holds any such tag.
bool is_master_playlist(std::string_view body);

// Every line of a playlist to `out`: tags' URIs to `quoted`, entries to `entry` (a master's
// variants and renditions media-only), the rest, line ends included, to `text`; the lead
// before an "#EXTM3U" header (`list_lead`) dropped, so that the header opens what is written.
// False when `out` stopped it. For the rewriter and the measure.
bool walk_hls_playlist(std::string_view body, ListVisitor& out);

}  // namespace rede
