#include "plataforma/ambiente.h"

#include <cstdlib>

#include "base/texto.h"

namespace plataforma {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!base::is_valid_utf8(s)) return std::nullopt;
  return s;
}

bool env_is_set(const char* name) { return env_value(name).has_value(); }

}  // namespace plataforma
