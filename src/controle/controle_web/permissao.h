#pragma once
// The permission requests of browsers on other devices, as plain state with the time passed
// in. One request is one waiting "/permissao": the window shows it and the user's answer
// goes to it alone, so one click hands out one token; a second ask from an address whose
// request is still open is turned away at once with the time it has left. A request lasts
// 60 s from its ask; the answer or the time-out closes it, and a refused or unanswered
// address waits out a cooldown before it may ask again. A new window also needs the shared
// `base::PermissionWindows` (the phone link's windows share the screen); when that says
// wait, the ask is turned away at once with the wait. While the owner's opening for a new
// device is free, an ask skips the cooldown and the cap on open requests, and a request on
// screen before the owner opened it is withdrawn. The oldest open request is the one on
// screen (the owner's new device's first). No locks: the caller holds one.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/esperas.h"
#include "base/janelas_permissao.h"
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
// Cooldown entries kept; past it the one ending soonest goes first.
constexpr size_t kMaxCooldowns = 256;

struct PermissionRequest {
  uint64_t id = 0;
  plataforma::IpAddress address;
  Instant first_asked{};
};

class PermissionBook {
 public:
  explicit PermissionBook(
      std::shared_ptr<base::PermissionWindows> windows = base::shared_permission_windows())
      : windows_(std::move(windows)) {}

  enum class Outcome { Waiting, CoolingDown, Busy };
  struct Ask {
    Outcome outcome = Outcome::Busy;
    uint64_t id = 0;                      // Waiting: the request opened for this waiter
    Instant deadline{};                   // Waiting: when the request times out
    std::chrono::seconds retry_after{0};  // Busy: when asking again makes sense
  };
  // Opens a request for this waiter, or says why not; `leave` forgets its answer.
  Ask ask(const plataforma::IpAddress& address, Instant now);
  void leave(uint64_t id);

  enum class State { Open, Allowed, Refused, TimedOut };
  // Where a waiter's request stands (an answered request is kept until its waiter has
  // left). Times out what is due first.
  State state(uint64_t id, Instant now);
  // An answered request's window ticket with `base::PermissionWindows` (0: unknown).
  uint64_t window_of(uint64_t id) const;

  // The request on screen: the oldest open one, after the due ones timed out.
  std::optional<PermissionRequest> shown(Instant now);
  // The user's answer to an open request; false when it is no longer open.
  bool answer(uint64_t id, bool allow, Instant now);
  // The request's browser has gone: it closes unanswered; false when it is no longer open.
  bool withdraw(uint64_t id, Instant now);
  // Every open request times out when the server stops.
  void close_all(Instant now);
  size_t cooldowns() const { return cooldown_until_.size(); }

 private:
  struct Entry {
    PermissionRequest request;
    uint64_t window = 0;  // its ticket with `windows_`
    State state = State::Open;
  };
  void expire(Instant now);
  void finish(std::deque<Entry>::iterator it, State state, Instant now);

  std::shared_ptr<base::PermissionWindows> windows_;
  std::deque<Entry> open_;
  struct Answered {
    State state = State::TimedOut;
    uint64_t window = 0;
  };
  std::map<uint64_t, Answered> answered_;  // kept for their waiters
  base::CooldownTable cooldown_until_{kMaxCooldowns};
  uint64_t next_id_ = 1;
};

}  // namespace controle
