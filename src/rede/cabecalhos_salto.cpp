/*
 * Matches the whole name against a fixed list, ignoring ASCII case, so "TE" is caught but "test"
 * is not.
 */
#include "rede/cabecalhos_salto.h"

#include "base/servidor_local.h"

namespace rede {

bool is_hop_header(std::string_view name) {
  for (std::string_view h : {"connection", "keep-alive", "proxy-connection", "proxy-authorization",
                             "proxy-authenticate", "te", "trailer", "transfer-encoding", "upgrade"})
    if (base::ascii_iequals(name, h)) return true;
  return false;
}

}  // namespace rede
