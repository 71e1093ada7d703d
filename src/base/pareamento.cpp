/*
 * Keeps the short time in which the owner lets a new device in, and what newcomers may hold during
 * it. One window at a time can hold the opening: `take_window` claims it and `window_closed`
 * either ends the opening or turns that address away. Places and trials are separate allowances,
 * granted only to newcomers while the opening lasts and handed back by their own calls. One mutex
 * guards all of it.
 */
#include "base/pareamento.h"

#include <algorithm>

namespace base {
namespace {

// Each entry costs a window the owner saw close, or a trial place held for seconds: two
// minutes hold few. The bound only keeps a run of reopenings from growing them.
constexpr size_t kMostTurnedAway = 256;
// Addresses counted for their trials in one opening: a whole /22 of a home network.
constexpr size_t kMostTriedAddresses = 1024;

}  // namespace

// Starts afresh for addresses turned away or out of trials. The holder, the places and the running
// trials stay, since what they stand for may still be there; while an earlier window holds the
// opening, `free` stays false.
void PairingOpening::open(PairingClock::time_point now) {
  std::lock_guard lock(mutex_);
  opened_at_ = now;
  open_until_ = now + kOpenFor;
  ended_by_ = 0;
  turned_away_.clear();
  trials_taken_.clear();
}

void PairingOpening::shut() {
  std::lock_guard lock(mutex_);
  open_until_ = {};
}

PairingClock::duration PairingOpening::left(PairingClock::time_point now) const {
  std::lock_guard lock(mutex_);
  return now < open_until_ ? open_until_ - now : PairingClock::duration::zero();
}

bool PairingOpening::free(PairingClock::time_point now, const Address& peer) const {
  std::lock_guard lock(mutex_);
  return now < open_until_ && holder_ == 0 &&
         std::find(turned_away_.begin(), turned_away_.end(), peer) == turned_away_.end();
}

bool PairingOpening::take_window(uint64_t ticket, const Address& peer,
                                 PairingClock::time_point now) {
  std::lock_guard lock(mutex_);
  if (ticket == 0 || now >= open_until_ || holder_ != 0) return false;
  if (std::find(turned_away_.begin(), turned_away_.end(), peer) != turned_away_.end()) return false;
  holder_ = ticket;
  holder_peer_ = peer;
  return true;
}

void PairingOpening::window_closed(uint64_t ticket, bool allowed) {
  std::lock_guard lock(mutex_);
  if (ticket == 0 || ticket != holder_) return;
  holder_ = 0;
  // Allowing a device uses up the opening. The ticket and the old end time are kept so that
  // `give_back` can undo this.
  if (allowed) {
    ended_by_ = ticket;
    ended_until_ = open_until_;
    open_until_ = {};
  } else {
    // A refusal leaves the opening running for other addresses and bars only this one until the
    // next `open`.
    turn_away_locked(holder_peer_);
  }
}

// Restores the opening that this ticket's approval ended, with its old end time and no extra time:
// one due to end at 120 s and used at 50 s again ends at 120 s. A later `open` clears `ended_by_`,
// so an old ticket can't touch the new opening.
void PairingOpening::give_back(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (ticket == 0 || ticket != ended_by_) return;
  ended_by_ = 0;
  open_until_ = std::max(open_until_, ended_until_);
}

bool PairingOpening::outdated(uint64_t ticket, PairingClock::time_point shown_since,
                              PairingClock::time_point now) const {
  std::lock_guard lock(mutex_);
  // Only windows shown strictly before the opening began are outdated, and the one holding it is
  // exempt.
  return now < open_until_ && shown_since < opened_at_ && ticket != holder_;
}

void PairingOpening::turn_away(const Address& peer) {
  std::lock_guard lock(mutex_);
  turn_away_locked(peer);
}

void PairingOpening::turn_away_locked(const Address& peer) {
  if (turned_away_.size() < kMostTurnedAway &&
      std::find(turned_away_.begin(), turned_away_.end(), peer) == turned_away_.end())
    turned_away_.push_back(peer);
}

bool PairingOpening::held_by(uint64_t ticket) const {
  std::lock_guard lock(mutex_);
  return ticket != 0 && ticket == holder_;
}

bool PairingOpening::take_place(KeptPlace where, const Address& peer, bool newcomer,
                                PairingClock::time_point now) {
  std::lock_guard lock(mutex_);
  size_t& all = places_[static_cast<size_t>(where)];
  // Checked before the map is touched, so a refusal here adds no entry for the address.
  if (!newcomer || now >= open_until_ || all >= kPlaces) return false;
  size_t& mine = per_address_[{where, peer}];
  if (mine >= kPlacesPerAddress) return false;
  ++mine;
  ++all;
  return true;
}

void PairingOpening::give_place(KeptPlace where, const Address& peer) {
  std::lock_guard lock(mutex_);
  auto it = per_address_.find({where, peer});
  if (it == per_address_.end()) return;
  size_t& all = places_[static_cast<size_t>(where)];
  if (all > 0) --all;
  // An entry is removed with its last place, so the map doesn't keep addresses that hold nothing.
  if (--it->second == 0) per_address_.erase(it);
}

// Returns the trial's id, or 0 when it is refused. `evict` is kept and may run later from another
// address's call, with the mutex held, so it must not call back into this object.
uint64_t PairingOpening::take_trial(const Address& peer, bool newcomer,
                                    PairingClock::time_point now, std::function<void()> evict) {
  std::lock_guard lock(mutex_);
  if (!newcomer || now >= open_until_) return 0;
  auto taken = trials_taken_.find(peer);
  // Each entry is an address that tried in this opening. Past the bound an address goes
  // uncounted rather than refused: the places' own turnover still bounds what it holds.
  if (taken == trials_taken_.end() && trials_taken_.size() < kMostTriedAddresses)
    taken = trials_taken_.emplace(peer, 0).first;
  if (taken != trials_taken_.end() && taken->second >= kTrialsPerAddress) return 0;
  if (trials_.size() >= kTrialPlaces) {
    // Full: the trial that has waited longest had its chance, unless it is still young.
    auto oldest =
        std::min_element(trials_.begin(), trials_.end(),
                         [](const Trial& a, const Trial& b) { return a.since < b.since; });
    // A trial younger than `kTrialFair` keeps its place and the new one is refused, so a rush of
    // arrivals can't push out one that has just begun.
    if (now - oldest->since < kTrialFair) return 0;
    if (oldest->evict) oldest->evict();
    trials_.erase(oldest);
  }
  // Counted only once a place is certain, so a refusal for lack of room doesn't use up the
  // address's allowance.
  if (taken != trials_taken_.end()) ++taken->second;
  trials_.push_back({next_trial_++, peer, now, std::move(evict)});
  return trials_.back().id;
}

void PairingOpening::trial_spoke(uint64_t trial) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(trials_.begin(), trials_.end(), [&](const Trial& t) { return t.id == trial; });
  if (it == trials_.end()) return;
  // A trial that spoke is not held against its address, unlike one ended by `end_trial` or
  // evicted. The count may be gone or zero if `open` cleared it while the trial was running, hence
  // both checks.
  if (auto taken = trials_taken_.find(it->peer); taken != trials_taken_.end() && taken->second > 0)
    --taken->second;
  trials_.erase(it);
}

void PairingOpening::end_trial(uint64_t trial) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(trials_.begin(), trials_.end(), [&](const Trial& t) { return t.id == trial; });
  if (it != trials_.end()) trials_.erase(it);
}

std::shared_ptr<PairingOpening> shared_pairing_opening() {
  static const auto one = std::make_shared<PairingOpening>();
  return one;
}

}  // namespace base
