#pragma once
// Environment variables as the system holds them: bytes, unchecked. Whether a value is
// usable text is decided above (`base::env_text`). Safe from any thread (read-only use),
// except `hide_no_proxy_from_media` and `set_env_default`, which run before any thread
// starts.
#include <optional>
#include <string>

namespace plataforma {

// The value when the variable is defined (an empty value included), else nothing.
std::optional<std::string> env_bytes(const char* name);

// Moves a lower-case "no_proxy" to "NO_PROXY". libcurl reads either (the lower-case one
// first), so its behaviour stays; libmpv's HTTP reader reads only the lower-case one and
// would otherwise go around the proxy it is given for a listed host ("127.0.0.1").
void hide_no_proxy_from_media();

// Sets the variable to `value` unless it is already defined: the user's own value wins.
void set_env_default(const char* name, const char* value);

}  // namespace plataforma
