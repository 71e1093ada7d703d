#pragma once
// Addresses that must wait before asking again, each until its own time, in a table of fixed
// size: past the size the entry that ends soonest goes first, so a flood of new addresses
// costs a logarithmic step each and never lets the table grow. Plain value without locks:
// the owner keeps it behind its own mutex.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace base {

class CooldownTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = std::array<uint8_t, 16>;

  explicit CooldownTable(size_t capacity) : capacity_(capacity) {}

  // `key` waits until `until` (a later call replaces its time); the entries already over
  // at `now` go first, then the soonest ending while the table is full.
  void start(const Key& key, Clock::time_point until, Clock::time_point now);
  // True while `key` still waits at `now`.
  bool waiting(const Key& key, Clock::time_point now);
  size_t size() const { return until_.size(); }

 private:
  void erase(std::map<Key, Clock::time_point>::iterator it);
  void drop_over(Clock::time_point now);

  size_t capacity_;
  std::map<Key, Clock::time_point> until_;
  std::set<std::pair<Clock::time_point, Key>> by_end_;  // the same entries, soonest first
};

}  // namespace base
