#pragma once
// The permission requests of browsers on other devices, one per address, as plain state
// with the time passed in: a request opens at its address's first ask and lasts 60 s from
// then (later asks join it and never extend it); the user's answer or the time-out closes
// it, and a refused or unanswered address waits out a cooldown before it may ask again.
// The oldest open request is the one on screen. No locks: the caller holds one.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "plataforma/rede.h"

namespace controle {

using Instant = std::chrono::steady_clock::time_point;

// As long as the phone link's permission window.
constexpr auto kPermissionWait = std::chrono::seconds(60);
// After "Recusar" or the time-out the address gets no window for this long, so a device
// that is refused cannot put the window straight back on screen.
constexpr auto kPermissionCooldown = std::chrono::minutes(3);
// Open requests beyond this are turned away at once: the queue shows one at a time, and a
// device with many addresses must not bury the user in windows.
constexpr size_t kMaxOpenRequests = 4;
// Connections held open waiting for the answer, per address (a page and a retry); with the
// queue's cap this bounds the waiting threads.
constexpr size_t kMaxWaitersPerAddress = 2;
// Cooldown entries kept; past it the ones ending soonest go first.
constexpr size_t kMaxCooldowns = 256;

struct PermissionRequest {
  uint64_t id = 0;
  plataforma::IpAddress address;
  Instant first_asked{};
};

class PermissionBook {
 public:
  enum class Outcome { Waiting, CoolingDown, Busy };
  struct Ask {
    Outcome outcome = Outcome::Busy;
    uint64_t id = 0;     // Waiting: the request this waiter joined
    Instant deadline{};  // Waiting: when the request times out
  };
  // Joins the address's open request or opens one, counting one waiter; `leave` undoes it.
  Ask ask(const plataforma::IpAddress& address, Instant now);
  void leave(uint64_t id);

  enum class State { Open, Allowed, Refused, TimedOut };
  // Where a waiter's request stands (an answered request is kept until its last waiter
  // has left). Times out what is due first.
  State state(uint64_t id, Instant now);

  // The request on screen: the oldest open one, after the due ones timed out.
  std::optional<PermissionRequest> shown(Instant now);
  // The user's answer to an open request; false when it is no longer open.
  bool answer(uint64_t id, bool allow, Instant now);
  // Every open request times out when the server stops.
  void close_all(Instant now);

 private:
  struct Entry {
    PermissionRequest request;
    State state = State::Open;
    size_t waiters = 0;
  };
  void expire(Instant now);
  void finish(std::deque<Entry>::iterator it, State state, Instant now);
  void start_cooldown(const plataforma::IpAddress& a, Instant now);

  std::deque<Entry> open_;
  std::map<uint64_t, Entry> answered_;  // kept for their waiters
  std::map<std::array<uint8_t, 16>, Instant> cooldown_until_;
  uint64_t next_id_ = 1;
};

}  // namespace controle
