// The cooldown table: each key waits until its own time, and past its size the key whose
// wait ends soonest goes first.
#include "base/esperas.h"

#include <gtest/gtest.h>

using namespace base;
using namespace std::chrono_literals;

namespace {

CooldownTable::Key key(uint32_t n) {
  CooldownTable::Key k{};
  k[12] = static_cast<uint8_t>(n >> 24);
  k[13] = static_cast<uint8_t>(n >> 16);
  k[14] = static_cast<uint8_t>(n >> 8);
  k[15] = static_cast<uint8_t>(n);
  return k;
}

TEST(CooldownTable, WaitsUntilItsTimeAndStaysWithinItsSize) {
  const CooldownTable::Clock::time_point t0{};
  CooldownTable table(3);
  table.start(key(1), t0 + 10s, t0);
  EXPECT_TRUE(table.waiting(key(1), t0 + 9s));
  EXPECT_FALSE(table.waiting(key(2), t0));
  EXPECT_FALSE(table.waiting(key(1), t0 + 10s));
  EXPECT_EQ(table.size(), 0u);

  // Full: the one ending soonest goes, whatever order they came in.
  table.start(key(1), t0 + 30s, t0);
  table.start(key(2), t0 + 10s, t0);
  table.start(key(3), t0 + 20s, t0);
  table.start(key(4), t0 + 40s, t0);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.waiting(key(2), t0));
  for (uint32_t k : {1u, 3u, 4u}) EXPECT_TRUE(table.waiting(key(k), t0)) << k;
  // A later start replaces a key's time; the ones already over make room first.
  table.start(key(3), t0 + 50s, t0 + 1s);
  table.start(key(5), t0 + 60s, t0 + 35s);
  EXPECT_FALSE(table.waiting(key(1), t0 + 35s));
  for (uint32_t k : {3u, 4u, 5u}) EXPECT_TRUE(table.waiting(key(k), t0 + 35s)) << k;
}

TEST(CooldownTable, AFloodOfNewKeysKeepsTheNewestAndTheSize) {
  const CooldownTable::Clock::time_point t0{};
  CooldownTable table(4096);
  const uint32_t n = 10'000;
  for (uint32_t i = 0; i < n; ++i)
    table.start(key(i), t0 + 2min + std::chrono::milliseconds(i),
                t0 + std::chrono::milliseconds(i));
  EXPECT_EQ(table.size(), 4096u);
  const auto now = t0 + std::chrono::milliseconds(n);
  EXPECT_TRUE(table.waiting(key(n - 1), now));
  EXPECT_TRUE(table.waiting(key(n - 4096), now));
  EXPECT_FALSE(table.waiting(key(n - 4097), now));
}

}  // namespace
