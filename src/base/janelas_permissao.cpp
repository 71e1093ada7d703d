/*
 * Decides whether a permission window may open, and keeps the history that decision rests on.
 * `open` first clears windows whose close never came, then tries the owner's opening, then applies
 * three limits in turn: windows on screen, quiet time, windows per period. `close` and that
 * clearing both end in `end_open`, which sets the quiet time. The mutex here is taken before the
 * one inside `PairingOpening`.
 */
#include "base/janelas_permissao.h"

#include <algorithm>

namespace base {
namespace {

constexpr auto kLostCloseGrace = std::chrono::seconds(5);
constexpr auto kLeastWait = std::chrono::seconds(1);

}  // namespace

void PermissionWindows::end_open(std::vector<Open>::iterator it, bool allowed,
                                 WindowClock::time_point at) {
  // With the default limits, a window refused after 10 s gives 40 s, so the two-minute floor
  // applies; one left up for 60 s gives four minutes. The end of the quiet only ever moves later.
  if (!allowed) {
    const auto shown = std::max(at - it->opened_at, WindowClock::duration::zero());
    const auto quiet = std::max(limits_.quiet_after_no, shown * limits_.quiet_per_shown);
    quiet_until_ = std::max(quiet_until_, at + quiet);
  }
  open_.erase(it);
}

PermissionWindows::Opening PermissionWindows::open(WindowClock::time_point now,
                                                   const PairingOpening::Address& peer) {
  std::lock_guard lock(mutex_);
  const auto at_least = [](WindowClock::duration d) {
    return Opening{0, std::max<WindowClock::duration>(d, kLeastWait)};
  };
  for (auto it = open_.begin(); it != open_.end();) {
    const auto ends = it->opened_at + limits_.window_life;
    if (now >= ends + kLostCloseGrace) {
      if (opening_) opening_->window_closed(it->ticket, false);
      // Counted as closed when its life ended, not now: with the defaults, a window opened at 0 s
      // and cleared at 65 s or later keeps others quiet until 300 s.
      end_open(it, false, ends);
      // The erase in `end_open` invalidates the iterator, so the scan starts over.
      it = open_.begin();
    } else {
      ++it;
    }
  }
  // The ticket number is used up only on success; after a failure the same number is offered next
  // time.
  if (opening_ && opening_->take_window(next_ticket_, peer, now)) {
    // The owner asked for a new device: this window goes up now, and counts like any other.
    recent_.push_back(now);
    open_.push_back({next_ticket_++, now, peer});
    return {open_.back().ticket, {}};
  }
  if (open_.size() >= limits_.at_once) {
    auto first = WindowClock::time_point::max();
    for (const auto& o : open_) first = std::min(first, o.opened_at);
    // During the grace this is zero or negative (opened at 0 s, asked at 62 s: -2 s), and
    // `at_least` lifts it to one second.
    return at_least(first + limits_.window_life - now);
  }
  if (now < quiet_until_) return at_least(quiet_until_ - now);
  while (!recent_.empty() && now - recent_.front() >= limits_.period) recent_.pop_front();
  if (recent_.size() >= limits_.windows_per_period)
    return at_least(recent_.front() + limits_.period - now);
  recent_.push_back(now);
  open_.push_back({next_ticket_++, now, peer});
  return {open_.back().ticket, {}};
}

bool PermissionWindows::give_way(uint64_t ticket, WindowClock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!opening_ || ticket == 0) return false;
  auto it =
      std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.ticket == ticket; });
  if (it == open_.end() || !opening_->outdated(ticket, it->opened_at, now)) return false;
  // The owner saw it and chose to pair a new device instead: that address waits this one out.
  opening_->turn_away(it->peer);
  return true;
}

void PermissionWindows::close(uint64_t ticket, bool allowed, WindowClock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.ticket == ticket; });
  if (ticket == 0 || it == open_.end()) return;
  end_open(it, allowed, now);
  if (opening_) opening_->window_closed(ticket, allowed);
}

// Reads only the constant pointer, so it needs no lock of its own. The answer may be stale by the
// time `open` is called, which checks again.
bool PermissionWindows::owner_opening(WindowClock::time_point now,
                                      const PairingOpening::Address& peer) const {
  return opening_ && opening_->free(now, peer);
}

std::shared_ptr<PermissionWindows> shared_permission_windows() {
  static const auto one =
      std::make_shared<PermissionWindows>(PermissionWindowLimits{}, shared_pairing_opening());
  return one;
}

uint32_t wait_seconds(WindowClock::duration wait) {
  const auto s = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return static_cast<uint32_t>(std::max<int64_t>(s, 1));
}

}  // namespace base
