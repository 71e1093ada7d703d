#include "base/pareamento.h"

#include <algorithm>

namespace base {
namespace {

// Each entry costs a window the owner saw close, or a trial place held for seconds: two
// minutes hold few. The bound only keeps a run of reopenings from growing them.
constexpr size_t kMostTurnedAway = 256;

}  // namespace

void PairingOpening::open(PairingClock::time_point now) {
  std::lock_guard lock(mutex_);
  opened_at_ = now;
  open_until_ = now + kOpenFor;
  ended_by_ = 0;
  turned_away_.clear();
  trials_spent_.clear();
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
  if (allowed) {
    ended_by_ = ticket;
    ended_until_ = open_until_;
    open_until_ = {};
  } else {
    turn_away_locked(holder_peer_);
  }
}

void PairingOpening::give_back(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (ticket == 0 || ticket != ended_by_) return;
  ended_by_ = 0;
  open_until_ = std::max(open_until_, ended_until_);
}

bool PairingOpening::outdated(uint64_t ticket, PairingClock::time_point shown_since,
                              PairingClock::time_point now) const {
  std::lock_guard lock(mutex_);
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
  if (!newcomer || now >= open_until_ || all >= kPlaces) return false;
  if (where == KeptPlace::PhoneTrial &&
      std::find(trials_spent_.begin(), trials_spent_.end(), peer) != trials_spent_.end())
    return false;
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
  if (--it->second == 0) per_address_.erase(it);
}

void PairingOpening::trial_spent(const Address& peer) {
  std::lock_guard lock(mutex_);
  if (trials_spent_.size() < kMostTurnedAway &&
      std::find(trials_spent_.begin(), trials_spent_.end(), peer) == trials_spent_.end())
    trials_spent_.push_back(peer);
}

std::shared_ptr<PairingOpening> shared_pairing_opening() {
  static const auto one = std::make_shared<PairingOpening>();
  return one;
}

}  // namespace base
