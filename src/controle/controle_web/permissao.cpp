#include "controle/controle_web/permissao.h"

#include <algorithm>

namespace controle {
namespace {

std::chrono::seconds seconds_until(Instant when, Instant now) {
  return std::chrono::seconds(base::wait_seconds(when - now));
}

}  // namespace

void PermissionBook::finish(std::deque<Entry>::iterator it, State state, Instant now) {
  Entry e = std::move(*it);
  open_.erase(it);
  windows_->close(e.window, state == State::Allowed, now);
  if (state != State::Allowed)
    cooldown_until_.start(e.request.address.bytes, now + kPermissionCooldown, now);
  answered_.emplace(e.request.id, state);
}

void PermissionBook::expire(Instant now) {
  // Open in the order asked, so the due ones are at the front.
  while (!open_.empty() && now - open_.front().request.first_asked >= kPermissionWait)
    finish(open_.begin(), State::TimedOut, now);
}

PermissionBook::Ask PermissionBook::ask(const plataforma::IpAddress& address, Instant now) {
  expire(now);
  if (cooldown_until_.waiting(address.bytes, now)) return {Outcome::CoolingDown};
  auto same = std::find_if(open_.begin(), open_.end(),
                           [&](const Entry& e) { return e.request.address == address; });
  if (same != open_.end())
    return {Outcome::Busy, 0, {}, seconds_until(same->request.first_asked + kPermissionWait, now)};
  if (open_.size() >= kMaxOpenRequests)
    return {Outcome::Busy,
            0,
            {},
            seconds_until(open_.front().request.first_asked + kPermissionWait, now)};
  const auto window = windows_->open(now);
  if (!window.granted())
    return {Outcome::Busy, 0, {}, std::chrono::seconds(base::wait_seconds(window.wait))};
  open_.push_back({{next_id_++, address, now}, window.ticket, State::Open});
  return {Outcome::Waiting, open_.back().request.id, now + kPermissionWait};
}

void PermissionBook::leave(uint64_t id) {
  answered_.erase(id);
}

PermissionBook::State PermissionBook::state(uint64_t id, Instant now) {
  expire(now);
  for (const auto& e : open_)
    if (e.request.id == id) return State::Open;
  auto it = answered_.find(id);
  return it == answered_.end() ? State::TimedOut : it->second;
}

std::optional<PermissionRequest> PermissionBook::shown(Instant now) {
  expire(now);
  if (open_.empty()) return std::nullopt;
  return open_.front().request;
}

bool PermissionBook::answer(uint64_t id, bool allow, Instant now) {
  expire(now);
  auto it =
      std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.request.id == id; });
  if (it == open_.end()) return false;
  finish(it, allow ? State::Allowed : State::Refused, now);
  return true;
}

void PermissionBook::close_all(Instant now) {
  while (!open_.empty()) finish(open_.begin(), State::TimedOut, now);
}

}  // namespace controle
