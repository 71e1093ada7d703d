#pragma once
// Environment variables as the system holds them: bytes, unchecked. Whether a value is
// usable text is decided above (`base::env_text`). Safe from any thread (read-only use).
#include <optional>
#include <string>

namespace plataforma {

// The value when the variable is defined (an empty value included), else nothing.
std::optional<std::string> env_bytes(const char* name);

}  // namespace plataforma
