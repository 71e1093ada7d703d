/*
 * Moves each browser's request from `open_` to `answered_`, with `finish` as the one way across,
 * so window ticket, cooldown and answer stay in step. `ask` returns an id; the waiter follows it
 * with `state`, reads `window_of` if needed and ends with `leave`, which frees the kept answer.
 * Most calls run `expire` first, so a request that is due never counts as open.
 */
#include "controle/controle_web/permissao.h"

#include <algorithm>

namespace controle {
namespace {

std::chrono::seconds seconds_until(Instant when, Instant now) {
  return std::chrono::seconds(base::wait_seconds(when - now));
}

}  // namespace

void PermissionBook::finish(std::deque<Entry>::iterator it, State state, Instant now) {
  // The entry is moved out first because erasing it invalidates the iterator.
  Entry e = std::move(*it);
  open_.erase(it);
  windows_->close(e.window, state == State::Allowed, now);
  // Withdrawn requests and those closed at shutdown arrive as TimedOut, so they start a cooldown
  // too.
  if (state != State::Allowed)
    cooldown_until_.start(e.request.address.bytes, now + kPermissionCooldown, now);
  answered_.emplace(e.request.id, Answered{state, e.window});
}

void PermissionBook::expire(Instant now) {
  // Mostly in the order asked, but the owner's new device goes first: look at them all.
  // A window on screen when the owner opened the way for a new device goes too.
  for (auto it = open_.begin(); it != open_.end();) {
    if (now - it->request.first_asked >= kPermissionWait || windows_->give_way(it->window, now)) {
      finish(it, State::TimedOut, now);
      // `finish` erased from the deque, which invalidates iterators, so the scan starts over.
      it = open_.begin();
    } else {
      ++it;
    }
  }
}

PermissionBook::Ask PermissionBook::ask(const plataforma::IpAddress& address, Instant now) {
  expire(now);
  // The owner asked for a new device at the TV: no cooldown or queue stands in its way.
  const bool owner_opening = windows_->owner_opening(now, address.bytes);
  if (!owner_opening && cooldown_until_.waiting(address.bytes, now)) return {Outcome::CoolingDown};
  auto same = std::find_if(open_.begin(), open_.end(),
                           [&](const Entry& e) { return e.request.address == address; });
  // Applies even during the owner's opening. An address that asked 20 s ago is told to wait out
  // the remaining 40.
  if (same != open_.end())
    return {Outcome::Busy, 0, {}, seconds_until(same->request.first_asked + kPermissionWait, now)};
  if (!owner_opening && open_.size() >= kMaxOpenRequests)
    return {Outcome::Busy,
            0,
            {},
            seconds_until(open_.front().request.first_asked + kPermissionWait, now)};
  const auto window = windows_->open(now, address.bytes);
  if (!window.granted())
    return {Outcome::Busy, 0, {}, std::chrono::seconds(base::wait_seconds(window.wait))};
  // Taken only after the window is granted, so refused asks use no id; counting from 1 leaves 0 to
  // mean none.
  const uint64_t id = next_id_++;
  Entry entry{{id, address, now}, window.ticket, State::Open};
  // The window the owner opened the way for is the one on screen.
  const auto& opening = windows_->opening();
  // The front entry is what `shown` returns, so the list must follow the window on screen.
  if (opening && opening->held_by(window.ticket))
    open_.push_front(std::move(entry));
  else
    open_.push_back(std::move(entry));
  return {Outcome::Waiting, id, now + kPermissionWait};
}

void PermissionBook::leave(uint64_t id) {
  // Removes answers only; a request that is still open stays open.
  answered_.erase(id);
}

PermissionBook::State PermissionBook::state(uint64_t id, Instant now) {
  expire(now);
  for (const auto& e : open_)
    if (e.request.id == id) return State::Open;
  auto it = answered_.find(id);
  // An id already forgotten reads as TimedOut, so a waiter never hangs on it.
  return it == answered_.end() ? State::TimedOut : it->second.state;
}

uint64_t PermissionBook::window_of(uint64_t id) const {
  auto it = answered_.find(id);
  return it == answered_.end() ? 0 : it->second.window;
}

std::optional<PermissionRequest> PermissionBook::shown(Instant now) {
  expire(now);
  if (open_.empty()) return std::nullopt;
  return open_.front().request;
}

bool PermissionBook::answer(uint64_t id, bool allow, Instant now) {
  // A click arriving at 60 s or later finds the request gone and returns false. Matching by id
  // keeps a late click from answering the next request in line.
  expire(now);
  auto it =
      std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.request.id == id; });
  if (it == open_.end()) return false;
  finish(it, allow ? State::Allowed : State::Refused, now);
  return true;
}

bool PermissionBook::withdraw(uint64_t id, Instant now) {
  auto it =
      std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.request.id == id; });
  if (it == open_.end()) return false;
  finish(it, State::TimedOut, now);
  return true;
}

void PermissionBook::close_all(Instant now) {
  while (!open_.empty()) finish(open_.begin(), State::TimedOut, now);
}

}  // namespace controle
