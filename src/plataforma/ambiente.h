#pragma once
// Environment variables. A variable counts as "set" when it is defined with a valid
// UTF-8 value; an empty value counts as set. Safe from any thread (read-only use).
#include <optional>
#include <string>

namespace plataforma {

// The value when the variable is set (defined and valid UTF-8), else nothing.
std::optional<std::string> env_value(const char* name);
bool env_is_set(const char* name);

}  // namespace plataforma
