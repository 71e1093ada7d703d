#pragma once
// What a device on the network may take of the phone link: connection slots (loopback has
// a budget of its own), the pace of "hello" answers per address with a growing delay after
// unknown phone ids, and the quiet time after a refused or timed-out pairing. Plain values
// without locks: the link keeps each behind its own mutex.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/esperas.h"
#include "plataforma/rede.h"

namespace connect {

using GuardClock = std::chrono::steady_clock;
using PeerKey = std::array<uint8_t, 16>;

// Open connections: the network's budget, each address's share of it, and loopback's own
// budget, which the network can't spend (the player's media fetcher lives there).
class ConnectionSlots {
 public:
  static constexpr size_t kNetwork = 256;
  static constexpr size_t kPerAddress = 32;
  static constexpr size_t kLoopback = 256;

  bool take(const plataforma::IpAddress& peer);
  void give(const plataforma::IpAddress& peer);
  size_t network_open() const { return network_; }
  size_t loopback_open() const { return loopback_; }

 private:
  size_t network_ = 0;
  size_t loopback_ = 0;
  std::map<PeerKey, size_t> per_address_;
};

// Sessions not yet approved: a few per address and a few more in all, so idle or pending
// sessions can't hold the network's slots.
constexpr size_t kMaxUnapprovedPerAddress = 8;
constexpr size_t kMaxUnapprovedTotal = 32;
// An unapproved session lives this long after it connected, or after its first "hello"
// plus a little (so the pairing's own time-out answers first).
constexpr auto kUnapprovedLifetime = std::chrono::seconds(60);
constexpr auto kUnapprovedAfterHello = std::chrono::seconds(62);

// The pace of "hello" answers for one address. A few unknown phone ids cost nothing; each
// one after them pushes the address's next answer further away (1 s, doubling, up to
// 60 s), and answers never come closer together than `kSpacing`. Forgiven after a quiet
// `kForgetAfter`.
class HelloThrottle {
 public:
  static constexpr int kFreeUnknown = 5;
  static constexpr auto kSpacing = std::chrono::milliseconds(200);
  static constexpr auto kMaxDelay = std::chrono::seconds(60);
  static constexpr auto kForgetAfter = std::chrono::minutes(15);
  static constexpr size_t kMaxAddresses = 4096;

  // When a "hello" from `peer` may be answered; the slot is taken. Nothing when that is
  // further than `max_wait` away: the hello is dropped unanswered and costs no slot.
  std::optional<GuardClock::time_point> admit(const PeerKey& peer, GuardClock::time_point now,
                                              GuardClock::duration max_wait);
  // The hello named a phone id that is not approved from this address.
  void unknown(const PeerKey& peer, GuardClock::time_point now);
  // The delay the n-th unknown id in a row adds.
  static GuardClock::duration penalty(int unknowns);
  size_t addresses() const { return entries_.size(); }

 private:
  struct Entry {
    GuardClock::time_point next{};
    GuardClock::time_point last_unknown{};
    int unknowns = 0;
  };
  Entry& entry(const PeerKey& peer, GuardClock::time_point now);
  std::map<PeerKey, Entry> entries_;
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
