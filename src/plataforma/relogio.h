#pragma once
// The clocks. Wall time as Unix seconds / milliseconds (0 before 1970) and a monotonic
// clock. Tests can pin the wall clock and the monotonic clock with `set_test_clock`.
// Thread-safe.
#include <chrono>
#include <cstdint>
#include <optional>

namespace plataforma {

uint64_t now_unix_seconds();
uint64_t now_unix_millis();
// Nanoseconds since 1970 (0 before 1970); the precise wall time.
uint64_t now_unix_nanos();
std::chrono::steady_clock::time_point monotonic_now();

// Test hook: when set, the wall clock reads this many nanoseconds since 1970 and the
// monotonic clock reads the same offset from its epoch. Pass nullopt to restore.
void set_test_clock(std::optional<uint64_t> unix_nanos);
void advance_test_clock(std::chrono::nanoseconds by);

}  // namespace plataforma
