#pragma once
// Addresses written as literals in test tables ("10.0.0.5"): a malformed literal is the
// test's own fault, so it is not checked.
#include "plataforma/rede.h"

namespace apoio {

inline plataforma::IpAddress ip(const char* text) {
  return *plataforma::parse_ip(text);
}

}  // namespace apoio
