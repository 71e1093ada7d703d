#pragma once
// The guard's reading of the lists it serves: which bodies are HLS playlists or DASH
// manifests, and each list rewritten so that every address the media library would open
// from it is in the guard's own form (`formas_guardadas.h`). A list is read the way the media
// library reads it: HLS lines end at LF, CR or NUL and tag attributes come quoted or not;
// DASH is XML whose element names count without regard to case. A manifest holding what
// this reading does not decode (a DTD, CDATA, markup inside a BaseURL, an encoding other than
// an ASCII-compatible one) is refused, and so is any list whose rewriting would pass
// `max_size`. Pure functions, any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace catalogo {

enum class ListKind { None, Hls, Dash };
// What a body's first bytes say it is; a body that opens as XML is taken for a manifest
// whatever comes first, since the media library looks for its root far past these bytes.
ListKind sniff_list(std::string_view head);
// What a body is by its first bytes or, failing them, its Content-Type (DASH's or any XML
// type).
ListKind list_kind(std::string_view head, std::string_view content_type);

// Every entry line and URI attribute, resolved against `base`, in the guarded form (an
// attribute written back quoted); the lines and their ends kept. Nothing past `max_size`.
std::optional<std::string> rewrite_hls_playlist(std::string_view body, const std::string& base,
                                                std::string_view guard, size_t max_size);
// Absolute and path-absolute addresses in BaseURL and in the address attributes, resolved
// against `base`, in the guarded form; relative ones resolve against the guarded form, and a
// top-level BaseURL is always made absolute so that every relative one hangs under it.
// Nothing for a manifest this reading refuses or past `max_size`.
std::optional<std::string> rewrite_dash_manifest(std::string_view body, const std::string& base,
                                                 std::string_view guard, size_t max_size);
// A list as its own first bytes say: an HLS playlist, or else a DASH manifest.
std::optional<std::string> rewrite_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t max_size);

}  // namespace catalogo
