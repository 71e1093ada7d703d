#include "controle/controle_web/permissao.h"

#include <algorithm>

namespace controle {

void PermissionBook::start_cooldown(const plataforma::IpAddress& a, Instant now) {
  for (auto it = cooldown_until_.begin(); it != cooldown_until_.end();)
    it = it->second <= now ? cooldown_until_.erase(it) : std::next(it);
  while (cooldown_until_.size() >= kMaxCooldowns) {
    auto soonest =
        std::min_element(cooldown_until_.begin(), cooldown_until_.end(),
                         [](const auto& x, const auto& y) { return x.second < y.second; });
    cooldown_until_.erase(soonest);
  }
  cooldown_until_[a.bytes] = now + kPermissionCooldown;
}

void PermissionBook::finish(std::deque<Entry>::iterator it, State state, Instant now) {
  Entry e = std::move(*it);
  open_.erase(it);
  e.state = state;
  if (state != State::Allowed) start_cooldown(e.request.address, now);
  if (e.waiters > 0) answered_.emplace(e.request.id, std::move(e));
}

void PermissionBook::expire(Instant now) {
  for (auto it = open_.begin(); it != open_.end();) {
    if (now - it->request.first_asked >= kPermissionWait) {
      finish(it, State::TimedOut, now);
      it = open_.begin();  // finish erased it; the rest is rescanned
    } else {
      ++it;
    }
  }
}

PermissionBook::Ask PermissionBook::ask(const plataforma::IpAddress& address, Instant now) {
  expire(now);
  if (auto c = cooldown_until_.find(address.bytes); c != cooldown_until_.end()) {
    if (now < c->second) return {Outcome::CoolingDown, 0, {}};
    cooldown_until_.erase(c);
  }
  auto it = std::find_if(open_.begin(), open_.end(),
                         [&](const Entry& e) { return e.request.address == address; });
  if (it == open_.end()) {
    if (open_.size() >= kMaxOpenRequests) return {};
    open_.push_back({{next_id_++, address, now}, State::Open, 0});
    it = std::prev(open_.end());
  }
  if (it->waiters >= kMaxWaitersPerAddress) return {};
  ++it->waiters;
  return {Outcome::Waiting, it->request.id, it->request.first_asked + kPermissionWait};
}

void PermissionBook::leave(uint64_t id) {
  for (auto& e : open_)
    if (e.request.id == id && e.waiters > 0) {
      --e.waiters;
      return;
    }
  auto it = answered_.find(id);
  if (it != answered_.end() && --it->second.waiters == 0) answered_.erase(it);
}

PermissionBook::State PermissionBook::state(uint64_t id, Instant now) {
  expire(now);
  for (const auto& e : open_)
    if (e.request.id == id) return State::Open;
  auto it = answered_.find(id);
  return it == answered_.end() ? State::TimedOut : it->second.state;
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
