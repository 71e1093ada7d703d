/*
 * Reads and adjusts the process's environment variables through the C library's calls.
 */
#include "plataforma/ambiente.h"

#include <cstdlib>

namespace plataforma {

std::optional<std::string> env_bytes(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied, because a later setenv can invalidate the pointer getenv returned.
  return std::string(v);
}

void hide_no_proxy_from_media() {
  const char* v = std::getenv("no_proxy");
  if (!v) return;
  ::setenv("NO_PROXY", v, 1);
  ::unsetenv("no_proxy");
}

void set_env_default(const char* name, const char* value) {
  ::setenv(name, value, 0);
}

}  // namespace plataforma
