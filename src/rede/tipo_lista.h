#pragma once
// The kind of a body the guard passes on: an HLS playlist, a DASH manifest, a text the media
// library would open by itself, or anything else, told by its first bytes as the media
// library tells them (or its Content-Type). For the guard's paths and the phone's relay, and
// for the list readers below them. Pure functions, any thread.
#include <cstddef>
#include <string_view>

namespace rede {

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

// What the readers skip as the media library does: its byte-order mark, and its white space
// in a playlist line.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline bool list_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace rede
