/*
 * Counts and clocks that bound what one network address can hold or ask of the link. The `take`
 * calls either book a place in both the overall count and the address's own, or refuse and change
 * nothing, and each booked place needs one matching `give`. `HelloThrottle` keeps a next answer
 * time per address, which both granted answers and unknown ids push later. The caller passes in
 * the current time, so nothing here reads a clock.
 */
#include "connect/guarda.h"

#include <algorithm>
#include <functional>

#include "base/servidor_local.h"

namespace connect {

std::optional<ConnectionSlots::Ticket> ConnectionSlots::take(const plataforma::IpAddress& peer,
                                                             bool owner) {
  Ticket ticket{peer, owner && !base::is_loopback(peer), true};
  if (base::is_loopback(peer)) {
    if (loopback_ >= kLoopback) return std::nullopt;
    ++loopback_;
    return ticket;
  }
  if (network_ >= kNetwork) return std::nullopt;
  // Strangers stop at 256 - 64 = 192 places, so the last 64 can only go to owners.
  if (!ticket.owner && strangers_ >= kNetwork - kOwnersOnly) return std::nullopt;
  // A new entry starts at zero and passes the next test, so a refusal never leaves an empty entry
  // in the map.
  PerAddress& a = per_address_[peer.bytes];
  if (a.open >= kPerAddress || a.half_open >= kHalfOpenPerAddress) return std::nullopt;
  ++a.open;
  ++a.half_open;
  ++network_;
  if (!ticket.owner) ++strangers_;
  return ticket;
}

void ConnectionSlots::head_read(Ticket& ticket) {
  if (!ticket.half_open) return;
  // Clearing the flag makes a second call do nothing and tells `give` that the half-open count was
  // already reduced.
  ticket.half_open = false;
  if (base::is_loopback(ticket.peer)) return;
  auto it = per_address_.find(ticket.peer.bytes);
  if (it != per_address_.end() && it->second.half_open > 0) --it->second.half_open;
}

void ConnectionSlots::give(const Ticket& ticket) {
  if (base::is_loopback(ticket.peer)) {
    if (loopback_ > 0) --loopback_;
    return;
  }
  if (network_ > 0) --network_;
  if (!ticket.owner && strangers_ > 0) --strangers_;
  auto it = per_address_.find(ticket.peer.bytes);
  if (it == per_address_.end()) return;
  if (ticket.half_open && it->second.half_open > 0) --it->second.half_open;
  if (--it->second.open == 0) per_address_.erase(it);
}

bool StrangerSessions::take(const PeerKey& peer) {
  if (total_ >= kTotal) return false;
  size_t& n = per_address_[peer];
  if (n >= kPerAddress) return false;
  ++n;
  ++total_;
  return true;
}

void StrangerSessions::give(const PeerKey& peer) {
  auto it = per_address_.find(peer);
  if (it == per_address_.end()) return;
  if (total_ > 0) --total_;
  if (--it->second == 0) per_address_.erase(it);
}

GuardClock::duration HelloThrottle::penalty(int unknowns) {
  if (unknowns <= kFreeUnknown) return GuardClock::duration::zero();
  // With five free ids, the 6th unknown costs 1 s, the 7th 2 s and the 12th 64 s, cut to 60 s.
  // Capping the doublings also keeps the shift small.
  const int doublings = std::min(unknowns - kFreeUnknown - 1, 6);
  const GuardClock::duration d = std::chrono::seconds(1) * (1 << doublings);
  return std::min<GuardClock::duration>(d, kMaxDelay);
}

// Finds or creates the address's entry and moves it to the back of `by_age_`. Splicing keeps the
// stored list iterator valid.
HelloThrottle::Entry& HelloThrottle::entry(const PeerKey& peer, GuardClock::time_point now) {
  auto it = entries_.find(peer);
  if (it == entries_.end()) {
    // Full: the address heard from least recently goes, one map erase, no scan.
    if (entries_.size() >= kMaxAddresses && !by_age_.empty()) {
      entries_.erase(by_age_.front());
      by_age_.pop_front();
    }
    it = entries_.emplace(peer, Entry{}).first;
    it->second.age = by_age_.insert(by_age_.end(), peer);
  } else {
    by_age_.splice(by_age_.end(), by_age_, it->second.age);
  }
  Entry& e = it->second;
  if (e.unknowns > 0 && now - e.last_unknown > kForgetAfter) {
    e.unknowns = 0;
    e.ids_kept = 0;
  }
  return e;
}

std::optional<GuardClock::time_point> HelloThrottle::admit(const PeerKey& peer,
                                                           GuardClock::time_point now,
                                                           GuardClock::duration max_wait) {
  Entry& e = entry(peer, now);
  // Two hellos at the same moment get `now` and `now` + 200 ms. A refused one leaves `next` as it
  // was.
  const GuardClock::time_point slot = std::max(now, e.next);
  if (slot - now > max_wait) return std::nullopt;
  e.next = slot + kSpacing;
  return slot;
}

void HelloThrottle::unknown(const PeerKey& peer, std::string_view cid, GuardClock::time_point now) {
  Entry& e = entry(peer, now);
  const uint64_t id = std::hash<std::string_view>{}(cid);
  const size_t kept = std::min(e.ids_kept, kRememberedIds);
  // An id still remembered returns here, so repeating it neither lengthens the delay nor renews
  // `last_unknown`.
  if (std::find(e.ids.begin(), e.ids.begin() + kept, id) != e.ids.begin() + kept) return;
  // The ids form a ring: the ninth lands at index 0, over the oldest.
  e.ids[e.ids_kept % kRememberedIds] = id;
  ++e.ids_kept;
  ++e.unknowns;
  e.last_unknown = now;
  e.next = std::max(e.next, now + penalty(e.unknowns));
}

void HelloThrottle::approved(const PeerKey& peer) {
  auto it = entries_.find(peer);
  if (it == entries_.end()) return;
  // The list node goes first, because its iterator lives in the entry erased next.
  by_age_.erase(it->second.age);
  entries_.erase(it);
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
