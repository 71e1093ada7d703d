#include "plataforma/ambiente.h"

#include <cstdlib>

namespace plataforma {

std::optional<std::string> env_bytes(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace plataforma
