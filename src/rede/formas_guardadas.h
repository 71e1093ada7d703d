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

#include "rede/endereco_web.h"

namespace rede {

// Path prefix of the guarded form.
inline constexpr std::string_view kGuardedPathPrefix = "/g/";
// Marks a guarded form as a master's variant or rendition ("/g/v/<scheme>/..."): its body
// must be a media playlist, never a master again, so lists nest one level at most.
inline constexpr std::string_view kMediaOnlyMark = "v/";
// Path prefix of the user's own road: "/u/<run key>/g/...". The guard judges those
// addresses as the user's own streams (loopback and LAN servers allowed); the random key,
// known only to this process, keeps a phone's list from naming that form.
inline constexpr std::string_view kUsersPathPrefix = "/u/";

// Names the cookie partition of a load in the user's own form ("/u/<key>/p/<partition>/g/..."):
// every address the guard rewrites or redirects to takes the form it was asked in, so a list's
// entries keep the cookies of the channel that named them (`particoes_cookies.h`).
inline constexpr std::string_view kPartitionMark = "/p/";

// The `guard` argument that makes `guarded_form` and the rewriters produce the user's own
// form: "127.0.0.1:<port>/u/<key>", with "/p/<partition>" when one is given.
std::string users_guard(std::string_view guard, std::string_view key,
                        std::string_view partition = {});
// A path in the user's own form: the guarded path after the key and partition ("/g/..."),
// and the partition (empty when it names none).
struct UsersPath {
  std::string_view inner;
  std::string_view partition;
};
// For a path in the user's own form with this run's `key` (and a well-formed partition, if
// any); nothing for any other path or key.
std::optional<UsersPath> users_path(std::string_view path, std::string_view key);
// Its guarded path alone.
std::optional<std::string_view> users_inner_path(std::string_view path, std::string_view key);

// The guarded form of `url` on the guard at `guard` ("127.0.0.1:<port>"): for an http(s)
// address without user information; the refusal form for anything else. `media_only` marks
// it as a master's variant or rendition.
std::string guarded_form(std::string_view guard, const std::string& url, bool media_only = false);
// The same for an address already read; nothing where the refusal form stands.
std::optional<std::string> guarded_form(std::string_view guard, const WebAddress& address,
                                        bool media_only = false);
// The refusal form on the guard at `guard`.
std::string guarded_refusal_form(std::string_view guard);
// The address a guarded form's path stands for, marked or not; nothing for the refusal form
// or a malformed one.
std::optional<std::string> address_of_guarded_path(std::string_view path);
// Whether a guarded path carries the media-only mark.
bool is_media_only_path(std::string_view path);

}  // namespace rede
