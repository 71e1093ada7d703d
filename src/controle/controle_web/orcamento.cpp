/*
 * Admits connections against a total per pool, a total per network address and, for unapproved
 * peers, a count of those still reading. A slot goes from `take` through `request_read` to one
 * `give`, and its own fields decide which counts fall. So `give` needs the slot as `request_read`
 * left it: an older copy would lower the reading count twice.
 */
#include "controle/controle_web/orcamento.h"

namespace controle {

std::optional<BudgetSlot> ConnectionBudget::take(PeerClass pool,
                                                 const plataforma::IpAddress& peer) {
  const size_t cap = pool == PeerClass::Loopback   ? limits_.loopback
                     : pool == PeerClass::Approved ? limits_.approved
                                                   : limits_.unapproved;
  size_t& used = used_[static_cast<size_t>(pool)];
  if (used >= cap) return std::nullopt;
  BudgetSlot slot{pool, peer, pool == PeerClass::Unapproved};
  // Refusals come before the first increment, so a refused connection leaves the counts untouched.
  // The address limit spans both network pools: with 8, five approved and three unapproved
  // connections fill it.
  if (pool != PeerClass::Loopback && count(per_address_, peer.bytes) >= limits_.per_address)
    return std::nullopt;
  if (slot.reading && count(reading_, peer.bytes) >= limits_.reading_per_address)
    return std::nullopt;
  if (pool != PeerClass::Loopback) ++per_address_[peer.bytes];
  if (slot.reading) ++reading_[peer.bytes];
  ++used;
  return slot;
}

void ConnectionBudget::request_read(BudgetSlot& slot) {
  if (!slot.reading) return;
  slot.reading = false;
  drop(reading_, slot.peer.bytes);
}

void ConnectionBudget::give(const BudgetSlot& slot) {
  size_t& used = used_[static_cast<size_t>(slot.pool)];
  if (used > 0) --used;
  if (slot.reading) drop(reading_, slot.peer.bytes);
  if (slot.pool != PeerClass::Loopback) drop(per_address_, slot.peer.bytes);
}

size_t ConnectionBudget::count(const std::map<Key, size_t>& counts, const Key& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

void ConnectionBudget::drop(std::map<Key, size_t>& counts, const Key& key) {
  auto it = counts.find(key);
  // Erasing at zero keeps the map down to addresses that hold connections now.
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace controle
