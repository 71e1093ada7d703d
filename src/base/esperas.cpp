/*
 * Holds each wait in two indexes, by key for lookup and by end time for eviction. Insertions and
 * removals touch both, so the two stay the same size.
 */
#include "base/esperas.h"

namespace base {

void CooldownTable::erase(std::map<Key, Clock::time_point>::iterator it) {
  // This one goes first, because its key is built from what `it` points to.
  by_end_.erase({it->second, it->first});
  until_.erase(it);
}

void CooldownTable::drop_over(Clock::time_point now) {
  while (!by_end_.empty() && by_end_.begin()->first <= now) {
    until_.erase(by_end_.begin()->second);
    by_end_.erase(by_end_.begin());
  }
}

void CooldownTable::start(const Key& key, Clock::time_point until, Clock::time_point now) {
  if (capacity_ == 0) return;
  drop_over(now);
  if (auto it = until_.find(key); it != until_.end()) erase(it);
  while (until_.size() >= capacity_) {
    until_.erase(by_end_.begin()->second);
    by_end_.erase(by_end_.begin());
  }
  until_.emplace(key, until);
  by_end_.emplace(until, key);
}

bool CooldownTable::waiting(const Key& key, Clock::time_point now) {
  auto it = until_.find(key);
  if (it == until_.end()) return false;
  if (it->second > now) return true;
  // An end equal to `now` counts as over, as in `drop_over`.
  erase(it);
  return false;
}

}  // namespace base
