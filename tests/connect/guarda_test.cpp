// What a device on the network may take of the phone link: slot budgets, the hello
// throttle's pace and growing delay, the quiet time after a refusal, the approval key.
#include <gtest/gtest.h>

#include "apoio/endereco.h"
#include "connect/guarda.h"

using namespace connect;
using namespace std::chrono_literals;

namespace {

using apoio::ip;

TEST(ConnectionSlots, LoopbackKeepsItsOwnBudget) {
  ConnectionSlots slots;
  // 8 addresses fill the network's budget, 32 each; the 33rd from one address is refused.
  for (int a = 0; a < 8; ++a) {
    const auto peer = ip(("10.0.0." + std::to_string(a + 1)).c_str());
    for (size_t i = 0; i < ConnectionSlots::kPerAddress; ++i) ASSERT_TRUE(slots.take(peer));
    EXPECT_FALSE(slots.take(peer));
  }
  EXPECT_EQ(slots.network_open(), ConnectionSlots::kNetwork);
  EXPECT_FALSE(slots.take(ip("10.0.0.99")));  // network full
  // The full network spends none of loopback's budget.
  for (size_t i = 0; i < ConnectionSlots::kLoopback; ++i) ASSERT_TRUE(slots.take(ip("127.0.0.1")));
  EXPECT_FALSE(slots.take(ip("::1")));
  slots.give(ip("127.0.0.1"));
  EXPECT_TRUE(slots.take(ip("::1")));
  slots.give(ip("10.0.0.1"));
  EXPECT_FALSE(slots.take(ip("10.0.0.2")));  // still at its own 32
  EXPECT_TRUE(slots.take(ip("10.0.0.99")));
}

TEST(HelloThrottle, PenaltyGrowsAfterTheFreeOnes) {
  struct {
    int unknowns;
    std::chrono::seconds delay;
  } cases[] = {{0, 0s}, {5, 0s}, {6, 1s}, {7, 2s}, {11, 32s}, {12, 60s}, {500, 60s}};
  for (const auto& c : cases) EXPECT_EQ(HelloThrottle::penalty(c.unknowns), c.delay) << c.unknowns;
}

TEST(HelloThrottle, GuessingIsPacedAndCostsMoreAndMore) {
  HelloThrottle t;
  const PeerKey a = ip("10.0.0.7").bytes, b = ip("10.0.0.8").bytes;
  GuardClock::time_point now{};
  // Answers come no closer than the spacing, even when asked all at once.
  for (int i = 0; i < 5; ++i) {
    auto slot = t.admit(a, now, 5s);
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot - now, HelloThrottle::kSpacing * i);
  }
  // Guess after guess, each a step behind the last: 200 guesses take hours, not seconds.
  GuardClock::time_point at = now;
  for (int i = 0; i < 200; ++i) {
    auto slot = t.admit(a, at, 24h);
    ASSERT_TRUE(slot);
    at = *slot;
    t.unknown(a, at);
  }
  EXPECT_GT(at - now, 3h);
  // The right id after them waits like any other; a wait over the limit drops it.
  EXPECT_FALSE(t.admit(a, at, 5s));
  auto later = t.admit(a, at + 60s, 5s);
  ASSERT_TRUE(later);
  // Another address is untouched; a quiet quarter of an hour forgives.
  EXPECT_EQ(t.admit(b, at, 0s), at);
  const auto forgiven = at + 60s + HelloThrottle::kForgetAfter + 1s;
  t.unknown(a, forgiven);  // counted from zero again: free
  EXPECT_EQ(t.admit(a, forgiven, 0s), forgiven);
}

TEST(PairingCooldown, QuietForAWhileAfterARefusal) {
  PairingCooldown c;
  const PeerKey a = ip("10.0.0.7").bytes;
  GuardClock::time_point now{};
  EXPECT_FALSE(c.quiet(a, now));
  c.refused(a, now);
  EXPECT_TRUE(c.quiet(a, now + PairingCooldown::kQuiet - 1s));
  EXPECT_FALSE(c.quiet(ip("10.0.0.8").bytes, now));
  EXPECT_FALSE(c.quiet(a, now + PairingCooldown::kQuiet));
}

TEST(PairingCooldown, PastItsSizeTheOldestRefusalGoes) {
  PairingCooldown c;
  GuardClock::time_point now{};
  auto peer = [](size_t n) {
    PeerKey k = ip("10.0.0.1").bytes;
    k[13] = static_cast<uint8_t>(n >> 16);
    k[14] = static_cast<uint8_t>(n >> 8);
    k[15] = static_cast<uint8_t>(n);
    return k;
  };
  const size_t n = PairingCooldown::kMaxAddresses + 100;
  for (size_t i = 0; i < n; ++i) c.refused(peer(i), now + std::chrono::milliseconds(i));
  const auto later = now + std::chrono::milliseconds(n);
  EXPECT_EQ(c.addresses(), PairingCooldown::kMaxAddresses);
  // The newest refusals hold; the oldest made room for them.
  EXPECT_TRUE(c.quiet(peer(n - 1), later));
  EXPECT_TRUE(c.quiet(peer(100), later));
  EXPECT_FALSE(c.quiet(peer(99), later));
}

TEST(PairingKey, BindsTheIdToTheAddress) {
  EXPECT_EQ(pairing_key("abc", ip("10.0.0.7")), "abc\t10.0.0.7");
  EXPECT_NE(pairing_key("abc", ip("10.0.0.7")), pairing_key("abc", ip("10.0.0.8")));
  EXPECT_EQ(pairing_key("abc", ip("::1")), "abc\t::1");
}

}  // namespace
