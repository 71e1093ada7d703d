#include "controle/controle_web/orcamento.h"

namespace controle {

bool ConnectionBudget::take(PeerClass pool, const plataforma::IpAddress& peer) {
  const size_t cap = pool == PeerClass::Loopback   ? limits_.loopback
                     : pool == PeerClass::Approved ? limits_.approved
                                                   : limits_.unapproved;
  size_t& used = used_[static_cast<size_t>(pool)];
  if (used >= cap) return false;
  if (pool != PeerClass::Loopback) {
    size_t& n = per_address_[peer.bytes];
    if (n >= limits_.per_address) return false;
    ++n;
  }
  ++used;
  return true;
}

void ConnectionBudget::give(PeerClass pool, const plataforma::IpAddress& peer) {
  size_t& used = used_[static_cast<size_t>(pool)];
  if (used > 0) --used;
  if (pool == PeerClass::Loopback) return;
  auto it = per_address_.find(peer.bytes);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

}  // namespace controle
