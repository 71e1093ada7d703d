#pragma once
// When a permission window may go up. The web remote and the phone link each ask the user
// about devices on the network, and their windows share one screen, so both consult one
// `PermissionWindows` before they open one: one window at a time; after a window is refused,
// withdrawn or left unanswered, none for a quiet time from any address (two minutes, or four
// times as long as that window stood, whichever is longer, so a window nobody answers is on
// screen at most a fifth of the time); and a few windows per ten minutes in all. A request
// that may not open a window is answered at once with the wait. The owner's opening for a new
// device (`PairingOpening`) lets one window past all of that while it is open, and a window
// already on screen when the owner opens it gives way (`give_way`). Devices asking
// from this computer (loopback) don't come here. Thread-safe; any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/pareamento.h"

namespace base {

using WindowClock = std::chrono::steady_clock;

struct PermissionWindowLimits {
  // A window closes by itself after this (the servers' own time-out); a ticket older than
  // this and a grace counts as closed unanswered, so a lost close can't block for good.
  WindowClock::duration window_life = std::chrono::seconds(60);
  size_t at_once = 1;
  WindowClock::duration quiet_after_no = std::chrono::minutes(2);
  int quiet_per_shown = 4;  // the quiet is at least this many times the window's time up
  size_t windows_per_period = 3;
  WindowClock::duration period = std::chrono::minutes(10);
};

class PermissionWindows {
 public:
  // `opening`: the owner's opening for a new device; nothing: none (tests of the limits).
  explicit PermissionWindows(PermissionWindowLimits limits = {},
                             std::shared_ptr<PairingOpening> opening = nullptr)
      : limits_(limits), opening_(std::move(opening)) {}

  struct Opening {
    uint64_t ticket = 0;           // the window's, when it may go up now
    WindowClock::duration wait{};  // otherwise: how long until asking again makes sense
    bool granted() const { return ticket != 0; }
  };
  // `peer`'s window may go up now (it counts from now until `close`), or the wait (at least
  // 1 s). While the owner's opening is free for `peer`, the window goes up whatever the
  // limits hold and takes the opening.
  Opening open(WindowClock::time_point now, const PairingOpening::Address& peer);
  // The owner's opening is free for `peer`: the servers skip their own cooldowns for its
  // request.
  bool owner_opening(WindowClock::time_point now, const PairingOpening::Address& peer) const;
  const std::shared_ptr<PairingOpening>& opening() const { return opening_; }
  // The window of `ticket` closed: allowed, or not (refused, withdrawn, timed out). Unknown
  // or already closed tickets are ignored.
  void close(uint64_t ticket, bool allowed, WindowClock::time_point now);
  // The window of `ticket` was on screen before the owner opened the way for a new device
  // and doesn't hold it: true, and its address may not take this opening; the server then
  // withdraws it (`close`, not allowed), so the new device's window shows. The servers ask
  // about each of their open windows now and then.
  bool give_way(uint64_t ticket, WindowClock::time_point now);

 private:
  struct Open {
    uint64_t ticket = 0;
    WindowClock::time_point opened_at{};
    PairingOpening::Address peer{};
  };
  void end_open(std::vector<Open>::iterator it, bool allowed, WindowClock::time_point at);

  const PermissionWindowLimits limits_;
  const std::shared_ptr<PairingOpening> opening_;
  std::mutex mutex_;
  std::vector<Open> open_;  // the windows on screen
  uint64_t next_ticket_ = 1;
  WindowClock::time_point quiet_until_{};
  std::deque<WindowClock::time_point> recent_;  // when the windows of the last period opened
};

// The process's one, shared by both servers.
std::shared_ptr<PermissionWindows> shared_permission_windows();

// Whole seconds of a wait, rounded up (what "Retry-After" and the phone's "wait" carry).
uint32_t wait_seconds(WindowClock::duration wait);

}  // namespace base
