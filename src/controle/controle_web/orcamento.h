#pragma once
// How many connections the web remote holds at once, in three pools a flood can't cross:
// this computer's own browsers (loopback), addresses whose browser showed an approved
// cookie lately, and everyone else on the network, capped as a whole and per address.
// Plain counts; the caller locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "plataforma/rede.h"

namespace controle {

enum class PeerClass : uint8_t { Loopback, Approved, Unapproved };

struct BudgetLimits {
  size_t loopback = 256;  // this computer: trusted, and its load tests open hundreds
  size_t approved = 32;   // approved devices keep working while strangers flood
  size_t unapproved = 64;
  size_t per_address = 8;  // a browser opens about six connections to one host
};

class ConnectionBudget {
 public:
  explicit ConnectionBudget(BudgetLimits limits = {}) : limits_(limits) {}
  // A slot for this connection, or false when its pool or its address is full.
  bool take(PeerClass pool, const plataforma::IpAddress& peer);
  // Gives back a slot `take` handed out (with the same arguments).
  void give(PeerClass pool, const plataforma::IpAddress& peer);
  size_t in_use(PeerClass pool) const { return used_[static_cast<size_t>(pool)]; }

 private:
  BudgetLimits limits_;
  std::array<size_t, 3> used_{};
  std::map<std::array<uint8_t, 16>, size_t> per_address_;  // network peers only
};

}  // namespace controle
