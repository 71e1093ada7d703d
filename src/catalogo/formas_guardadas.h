#pragma once
// The guarded proxy's own form of an address, and the playlist rewriting behind it. A
// phone's stream is loaded as "http://<guard>/g/<scheme>/<host>:<port><path>": the media
// library then speaks plain http to the guard only, and the guard fetches the address
// itself. Playlists it serves come rewritten so every entry takes the same form; an entry
// of any other scheme takes the refusal form, which the guard answers with an error.
// Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>

namespace catalogo {

// Path prefix of the guarded form.
inline constexpr std::string_view kGuardedPathPrefix = "/g/";

// The guarded form of `url` on the guard at `guard` ("127.0.0.1:<port>"): for an http(s)
// address without user information; the refusal form for anything else.
std::string guarded_form(std::string_view guard, const std::string& url);
// The address a guarded form's path stands for; nothing for the refusal form or a
// malformed one.
std::optional<std::string> address_of_guarded_path(std::string_view path);

}  // namespace catalogo
