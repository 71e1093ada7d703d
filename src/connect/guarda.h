#pragma once
// What a device on the network may take of the phone link: connection slots (loopback has
// a budget of its own, owners keep a part), the sessions of strangers, the pace of "hello" answers
// per address with a growing delay after unknown phone ids, and the quiet time after a refused or
// timed-out pairing. Plain values without locks: the link keeps each behind its own mutex.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/esperas.h"
#include "plataforma/rede.h"

namespace connect {

using GuardClock = std::chrono::steady_clock;
using PeerKey = std::array<uint8_t, 16>;

// Open connections: the network's budget, each address's share of it, and loopback's own
// budget, which the network can't spend (the player's media fetcher lives there). Part of the
// network's budget is kept for addresses with an approved phone ("owners"), and a connection
// that has not finished its request head counts as half-open: a few per address, so
// connections that never finish can't hold the address's share.
class ConnectionSlots {
 public:
  static constexpr size_t kNetwork = 256;
  static constexpr size_t kOwnersOnly = 64;
  static constexpr size_t kPerAddress = 32;
  // Phones and browsers send their head in one packet: more than a few unfinished at once
  // from one address is someone holding connections open.
  static constexpr size_t kHalfOpenPerAddress = 8;
  static constexpr size_t kLoopback = 256;

  // One connection's place, handed back whole to `give`.
  struct Ticket {
    plataforma::IpAddress peer;
    bool owner = false;
    bool half_open = true;
    // Not the budget's: one of the places the owner's opening keeps for a new device.
    bool kept_for_pairing = false;
  };

  // A place for a new (half-open) connection from `peer`; `owner`: the address has an
  // approved phone. Nothing when a budget is spent.
  std::optional<Ticket> take(const plataforma::IpAddress& peer, bool owner);
  // The connection's head arrived: it stops counting as half-open.
  void head_read(Ticket& ticket);
  void give(const Ticket& ticket);
  size_t network_open() const { return network_; }
  size_t strangers_open() const { return strangers_; }
  size_t loopback_open() const { return loopback_; }
  // Connections of this network address.
  size_t held_by(const plataforma::IpAddress& peer) const {
    auto it = per_address_.find(peer.bytes);
    return it == per_address_.end() ? 0 : it->second.open;
  }

 private:
  struct PerAddress {
    size_t open = 0;
    size_t half_open = 0;
  };
  size_t network_ = 0;
  size_t strangers_ = 0;
  size_t loopback_ = 0;
  std::map<PeerKey, PerAddress> per_address_;
};

// Sessions of addresses without an approved phone ("strangers"), approved or not yet: a few
// per address and a few more in all, so idle or pending sessions can't hold the network's
// slots. A place is held from registration until the session's threads are gone (a session
// still writing to a slow reader holds memory), or given back when the session is approved.
class StrangerSessions {
 public:
  static constexpr size_t kPerAddress = 8;
  static constexpr size_t kTotal = 32;

  bool take(const PeerKey& peer);
  void give(const PeerKey& peer);
  size_t open() const { return total_; }
  // The places this address holds.
  size_t held(const PeerKey& peer) const {
    auto it = per_address_.find(peer);
    return it == per_address_.end() ? 0 : it->second;
  }

 private:
  size_t total_ = 0;
  std::map<PeerKey, size_t> per_address_;
};

// An unapproved session lives this long after it connected, or after its first "hello"
// plus a little (so the pairing's own time-out answers first).
constexpr auto kUnapprovedLifetime = std::chrono::seconds(60);
constexpr auto kUnapprovedAfterHello = std::chrono::seconds(62);

// The pace of "hello" answers for one address. A few unknown phone ids cost nothing; each
// one after them pushes the address's next answer further away (1 s, doubling, up to
// 60 s), and answers never come closer together than `kSpacing`. Forgiven after a quiet
// `kForgetAfter`, or at once when a phone from the address is approved. A phone repeating
// its hello while it waits is one unknown id, not many. At most `kMaxAddresses` addresses
// are kept; a new one past that forgets the one least recently heard from.
class HelloThrottle {
 public:
  static constexpr int kFreeUnknown = 5;
  static constexpr auto kSpacing = std::chrono::milliseconds(200);
  static constexpr auto kMaxDelay = std::chrono::seconds(60);
  static constexpr auto kForgetAfter = std::chrono::minutes(15);
  static constexpr size_t kMaxAddresses = 4096;
  // The latest unknown ids remembered per address (as hashes).
  static constexpr size_t kRememberedIds = 8;

  // When a "hello" from `peer` may be answered; the slot is taken. Nothing when that is
  // further than `max_wait` away: the hello is dropped unanswered and costs no slot.
  std::optional<GuardClock::time_point> admit(const PeerKey& peer, GuardClock::time_point now,
                                              GuardClock::duration max_wait);
  // The hello named `cid`, which is not approved from this address.
  void unknown(const PeerKey& peer, std::string_view cid, GuardClock::time_point now);
  // A phone from this address was approved: its penalty and pace are cleared.
  void approved(const PeerKey& peer);
  // The delay the n-th unknown id in a row adds.
  static GuardClock::duration penalty(int unknowns);
  size_t addresses() const { return entries_.size(); }

 private:
  struct Entry {
    GuardClock::time_point next{};
    GuardClock::time_point last_unknown{};
    int unknowns = 0;
    std::array<uint64_t, kRememberedIds> ids{};
    size_t ids_kept = 0;
    std::list<PeerKey>::iterator age;
  };
  Entry& entry(const PeerKey& peer, GuardClock::time_point now);
  std::map<PeerKey, Entry> entries_;
  std::list<PeerKey> by_age_;  // least recently heard from first
};

// Addresses whose pairing was refused or timed out: no new permission window for a while.
// Past `kMaxAddresses` the address whose quiet ends soonest is forgotten first.
class PairingCooldown {
 public:
  static constexpr auto kQuiet = std::chrono::minutes(2);
  static constexpr size_t kMaxAddresses = 4096;

  void refused(const PeerKey& peer, GuardClock::time_point now);
  bool quiet(const PeerKey& peer, GuardClock::time_point now);
  size_t addresses() const { return until_.size(); }

 private:
  base::CooldownTable until_{kMaxAddresses};
};

// What a phone's approval is bound to: its id together with the address it was approved
// from, as one line of "connect-celulares.txt" (the id, a tab, the address).
std::string pairing_key(const std::string& cid, const plataforma::IpAddress& peer);

}  // namespace connect
