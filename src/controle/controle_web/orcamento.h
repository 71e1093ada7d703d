#pragma once
// How many connections the web remote holds at once, in three pools a flood can't cross:
// this computer's own browsers (loopback), addresses where an approved browser was last
// seen, and everyone else on the network, capped as a whole and per address. In that last
// pool an address may also have only a few connections whose request is still coming, so
// idle or trickling connections can't fill its share, and a browser the server does not
// know by its address still gets in to show its cookie. Plain counts; the caller locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "plataforma/rede.h"

namespace controle {

enum class PeerClass : uint8_t { Loopback, Approved, Unapproved };

struct BudgetLimits {
  size_t loopback = 256;  // this computer: trusted, and its load tests open hundreds
  size_t approved = 32;   // approved devices keep working while strangers flood
  size_t unapproved = 64;
  size_t per_address = 8;  // a browser opens about six connections to one host
  // Unapproved connections of one address still reading their request: a browser sends
  // its request at once and keeps at most a spare connection or two waiting.
  size_t reading_per_address = 3;
};

// One connection's hold on its pool; `reading` until its request came whole.
struct BudgetSlot {
  PeerClass pool = PeerClass::Unapproved;
  plataforma::IpAddress peer;
  bool reading = true;
  // Not the pool's: one of the places the owner's opening keeps for a new device.
  bool kept_for_pairing = false;
};

class ConnectionBudget {
 public:
  explicit ConnectionBudget(BudgetLimits limits = {}) : limits_(limits) {}
  // A slot for this connection, or nothing when its pool or its address is full.
  std::optional<BudgetSlot> take(PeerClass pool, const plataforma::IpAddress& peer);
  // The connection's request came whole (or its reading ended): it no longer counts as
  // reading.
  void request_read(BudgetSlot& slot);
  // Gives back a slot `take` handed out.
  void give(const BudgetSlot& slot);
  size_t in_use(PeerClass pool) const { return used_[static_cast<size_t>(pool)]; }
  // Connections of this network address in the pools.
  size_t held_by(const plataforma::IpAddress& peer) const {
    return count(per_address_, peer.bytes);
  }

 private:
  using Key = std::array<uint8_t, 16>;
  static size_t count(const std::map<Key, size_t>& counts, const Key& key);
  static void drop(std::map<Key, size_t>& counts, const Key& key);

  BudgetLimits limits_;
  std::array<size_t, 3> used_{};
  std::map<Key, size_t> per_address_;  // network peers only
  std::map<Key, size_t> reading_;      // unapproved peers only
};

}  // namespace controle
