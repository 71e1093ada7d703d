#include "connect/guarda.h"

#include <algorithm>

#include "base/servidor_local.h"

namespace connect {

bool ConnectionSlots::take(const plataforma::IpAddress& peer) {
  if (base::is_loopback(peer)) {
    if (loopback_ >= kLoopback) return false;
    ++loopback_;
    return true;
  }
  if (network_ >= kNetwork) return false;
  size_t& n = per_address_[peer.bytes];
  if (n >= kPerAddress) return false;
  ++n;
  ++network_;
  return true;
}

void ConnectionSlots::give(const plataforma::IpAddress& peer) {
  if (base::is_loopback(peer)) {
    if (loopback_ > 0) --loopback_;
    return;
  }
  if (network_ > 0) --network_;
  auto it = per_address_.find(peer.bytes);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

GuardClock::duration HelloThrottle::penalty(int unknowns) {
  if (unknowns <= kFreeUnknown) return GuardClock::duration::zero();
  const int doublings = std::min(unknowns - kFreeUnknown - 1, 6);
  const GuardClock::duration d = std::chrono::seconds(1) * (1 << doublings);
  return std::min<GuardClock::duration>(d, kMaxDelay);
}

HelloThrottle::Entry& HelloThrottle::entry(const PeerKey& peer, GuardClock::time_point now) {
  if (entries_.size() >= kMaxAddresses && !entries_.count(peer))
    std::erase_if(entries_, [&](const auto& e) {
      return e.second.next <= now && now - e.second.last_unknown > kForgetAfter;
    });
  Entry& e = entries_[peer];
  if (e.unknowns > 0 && now - e.last_unknown > kForgetAfter) e.unknowns = 0;
  return e;
}

std::optional<GuardClock::time_point> HelloThrottle::admit(const PeerKey& peer,
                                                           GuardClock::time_point now,
                                                           GuardClock::duration max_wait) {
  Entry& e = entry(peer, now);
  const GuardClock::time_point slot = std::max(now, e.next);
  if (slot - now > max_wait) return std::nullopt;
  e.next = slot + kSpacing;
  return slot;
}

void HelloThrottle::unknown(const PeerKey& peer, GuardClock::time_point now) {
  Entry& e = entry(peer, now);
  ++e.unknowns;
  e.last_unknown = now;
  e.next = std::max(e.next, now + penalty(e.unknowns));
}

void PairingCooldown::refused(const PeerKey& peer, GuardClock::time_point now) {
  until_.start(peer, now + kQuiet, now);
}

bool PairingCooldown::quiet(const PeerKey& peer, GuardClock::time_point now) {
  return until_.waiting(peer, now);
}

std::string pairing_key(const std::string& cid, const plataforma::IpAddress& peer) {
  return cid + "\t" + plataforma::ip_text(peer);
}

}  // namespace connect
