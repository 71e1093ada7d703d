#pragma once
// The guard's rewriting of the lists it serves: each HLS playlist or DASH manifest
// (`tipo_lista.h`) rewritten so that every address the media library would open from it is in
// the guard's own form (`formas_entradas.h`), read as the media library reads it
// (`leitura_hls.h`, `leitura_dash.h`). A list this reading refuses is refused, and so is any
// whose rewriting would pass `max_size` or its deadline; the rewriters never hold more than
// `max_size`, which the guard takes from the list's measure (`medida_listas.h`). For the
// guard's paths; pure functions, any thread.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// An answer's deadline, checked every few hundred addresses: past it a rewriter gives nothing.
using RewriteDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Every entry line and URI attribute, resolved against `base`, in the guarded form (an
// attribute written back quoted); the lines and their ends kept, but the lead before an
// "#EXTM3U" header (`list_lead`), so that the header opens the output. A master's variants
// and renditions take the media-only form. Nothing past `max_size` or `deadline`. A list
// that outgrows its first 64 KiB takes room for `max_size` at once, and never more: pass
// `rewrite_room`'s (`medida_listas.h`).
std::optional<std::string> rewrite_hls_playlist(std::string_view body, const std::string& base,
                                                std::string_view guard, size_t max_size,
                                                RewriteDeadline deadline = std::nullopt);
// Absolute and path-absolute addresses in BaseURL and in the address attributes, resolved
// against `base`, in the guarded form; relative ones resolve against the guarded form, and a
// top-level BaseURL is always made absolute so that every relative one hangs under it.
// Nothing for a manifest this reading refuses, past `max_size` or past `deadline`.
std::optional<std::string> rewrite_dash_manifest(std::string_view body, const std::string& base,
                                                 std::string_view guard, size_t max_size,
                                                 RewriteDeadline deadline = std::nullopt);
// A list as its own first bytes say: an HLS playlist, or else a DASH manifest; nothing for
// a text the media library would open by itself.
std::optional<std::string> rewrite_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t max_size,
                                        RewriteDeadline deadline = std::nullopt);

}  // namespace rede
