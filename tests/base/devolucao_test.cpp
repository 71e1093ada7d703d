#include "base/devolucao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits until `returner` has given back `n` times, for up to 5 s.
bool reaches(const base::MemoryReturner& returner, uint64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (returner.returns() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  return returner.returns() >= n;
}

TEST(MemoryReturn, ABurstOfAsksEndsInOneReturnAfterItsLastAsk) {
  std::atomic<int> given{0};
  // A quiet time far above the gaps: a sleep overshooting on a loaded machine must not
  // split the burst.
  base::MemoryReturner r([&] { ++given; }, 1s);
  const auto first = std::chrono::steady_clock::now();
  auto last = first;  // just before the last ask: the quiet time counts from after it
  for (int i = 0; i < 10; ++i) {
    if (i) std::this_thread::sleep_for(20ms);  // each ask within the quiet time of the one before
    last = std::chrono::steady_clock::now();
    r.ask();
  }
  ASSERT_TRUE(reaches(r, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - last, 1s) << "waits for quiet";
  EXPECT_GE(std::chrono::steady_clock::now() - first, 1180ms) << "not timed from the first ask";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(given.load(), 1);
  // A later burst gets a return of its own.
  r.ask();
  ASSERT_TRUE(reaches(r, 2));
  EXPECT_EQ(given.load(), 2);
}

TEST(MemoryReturn, NothingAskedNothingReturnedAndStopDropsAWaitingAsk) {
  std::atomic<int> given{0};
  {
    base::MemoryReturner r([&] { ++given; }, 50ms);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(r.returns(), 0u);
  }
  {
    base::MemoryReturner r([&] { ++given; }, 1h);
    r.ask();
  }  // the destructor returns at once, without the return
  EXPECT_EQ(given.load(), 0);
}

}  // namespace
