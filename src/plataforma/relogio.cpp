/*
 * Wall and monotonic time come from the system clocks or, while a test has them pinned, both from
 * one shared nanosecond count, so advancing it moves them together.
 */
#include "plataforma/relogio.h"

#include <atomic>

namespace plataforma {
namespace {

std::atomic<bool> pinned{false};
std::atomic<uint64_t> pinned_nanos{0};

}  // namespace

uint64_t now_unix_nanos() {
  if (pinned.load(std::memory_order_acquire)) return pinned_nanos.load(std::memory_order_acquire);
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

uint64_t now_unix_seconds() {
  return now_unix_nanos() / 1'000'000'000ULL;
}
uint64_t now_unix_millis() {
  return now_unix_nanos() / 1'000'000ULL;
}

std::chrono::steady_clock::time_point monotonic_now() {
  if (pinned.load(std::memory_order_acquire)) {
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(pinned_nanos.load(std::memory_order_acquire)));
  }
  return std::chrono::steady_clock::now();
}

void set_test_clock(std::optional<uint64_t> unix_nanos) {
  // The count is stored before the flag, so a reader that sees the clock newly pinned also sees
  // its value, not the initial 0.
  if (unix_nanos) pinned_nanos.store(*unix_nanos, std::memory_order_release);
  pinned.store(unix_nanos.has_value(), std::memory_order_release);
}

void advance_test_clock(std::chrono::nanoseconds by) {
  // A negative step wraps modulo 2^64 and so moves time back: 5 advanced by -2 gives 3.
  pinned_nanos.fetch_add(static_cast<uint64_t>(by.count()), std::memory_order_acq_rel);
}

}  // namespace plataforma
