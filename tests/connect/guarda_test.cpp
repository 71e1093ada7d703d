// What a device on the network may take of the phone link: slot budgets, the hello
// throttle's pace and growing delay, the quiet time after a refusal, the approval key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apoio/endereco.h"
#include "connect/guarda.h"

using namespace connect;
using namespace std::chrono_literals;

namespace {

using apoio::ip;

// Opens `n` connections from `peer` whose heads were read; false when one is refused.
bool open_read(ConnectionSlots& slots, const plataforma::IpAddress& peer, bool owner, size_t n,
               std::vector<ConnectionSlots::Ticket>* kept = nullptr) {
  for (size_t i = 0; i < n; ++i) {
    auto t = slots.take(peer, owner);
    if (!t) return false;
    slots.head_read(*t);
    if (kept) kept->push_back(*t);
  }
  return true;
}

TEST(ConnectionSlots, LoopbackKeepsItsOwnBudget) {
  ConnectionSlots slots;
  std::vector<ConnectionSlots::Ticket> first, loop;
  // 6 strangers' addresses take 192 (their whole part), 2 owners' the 64 kept for them.
  for (int a = 0; a < 8; ++a) {
    const auto peer = ip(("10.0.0." + std::to_string(a + 1)).c_str());
    ASSERT_TRUE(
        open_read(slots, peer, a >= 6, ConnectionSlots::kPerAddress, a == 0 ? &first : nullptr));
    EXPECT_FALSE(slots.take(peer, a >= 6));  // its own 32
  }
  EXPECT_EQ(slots.network_open(), ConnectionSlots::kNetwork);
  EXPECT_FALSE(slots.take(ip("10.0.0.99"), true));  // network full
  // The full network spends none of loopback's budget.
  ASSERT_TRUE(open_read(slots, ip("127.0.0.1"), false, ConnectionSlots::kLoopback, &loop));
  EXPECT_FALSE(slots.take(ip("::1"), false));
  slots.give(loop.back());
  EXPECT_TRUE(slots.take(ip("::1"), false));
  slots.give(first.back());
  EXPECT_FALSE(slots.take(ip("10.0.0.2"), false));  // still at its own 32
  EXPECT_TRUE(slots.take(ip("10.0.0.99"), false));
}

TEST(ConnectionSlots, StrangersLeaveOwnersTheirPartAndHalfOpenIsCapped) {
  ConnectionSlots slots;
  // Connections that never finish their head: a few per address, whatever its share.
  const auto slow = ip("10.0.1.1");
  std::vector<ConnectionSlots::Ticket> half;
  for (size_t i = 0; i < ConnectionSlots::kHalfOpenPerAddress; ++i) {
    auto t = slots.take(slow, false);
    ASSERT_TRUE(t);
    half.push_back(*t);
  }
  EXPECT_FALSE(slots.take(slow, false));
  slots.head_read(half[0]);  // one finished its head: room for another half-open one
  auto next = slots.take(slow, false);
  ASSERT_TRUE(next);
  EXPECT_FALSE(slots.take(slow, false));
  slots.give(*next);  // a half-open one given back frees its half-open place too
  EXPECT_TRUE(slots.take(slow, false));
  // Strangers from many addresses stop at their part; an owner still gets in, and the
  // strangers' count is what they took, not what the owners did.
  EXPECT_EQ(slots.strangers_open(), 9u);
  for (int a = 2; slots.strangers_open() + ConnectionSlots::kPerAddress <=
                  ConnectionSlots::kNetwork - ConnectionSlots::kOwnersOnly;
       ++a)
    ASSERT_TRUE(open_read(slots, ip(("10.0.1." + std::to_string(a)).c_str()), false,
                          ConnectionSlots::kPerAddress));
  ASSERT_TRUE(
      open_read(slots, ip("10.0.2.1"), false,
                ConnectionSlots::kNetwork - ConnectionSlots::kOwnersOnly - slots.strangers_open()));
  EXPECT_FALSE(slots.take(ip("10.0.2.2"), false));
  std::vector<ConnectionSlots::Ticket> owner;
  EXPECT_TRUE(open_read(slots, ip("10.0.3.1"), true, 10, &owner));
  EXPECT_EQ(slots.strangers_open(), ConnectionSlots::kNetwork - ConnectionSlots::kOwnersOnly);
  slots.give(owner.back());  // an owner's leaving doesn't open the strangers' part
  EXPECT_FALSE(slots.take(ip("10.0.2.2"), false));
}

TEST(StrangerSessions, FewPerAddressAndFewInAll) {
  StrangerSessions pool;
  for (int a = 0; a < 4; ++a)
    for (size_t i = 0; i < StrangerSessions::kPerAddress; ++i)
      ASSERT_TRUE(pool.take(ip(("10.0.0." + std::to_string(a + 1)).c_str()).bytes));
  EXPECT_FALSE(pool.take(ip("10.0.0.1").bytes));  // its own 8
  EXPECT_FALSE(pool.take(ip("10.0.0.9").bytes));  // the 32 in all
  EXPECT_EQ(pool.open(), StrangerSessions::kTotal);
  pool.give(ip("10.0.0.2").bytes);
  EXPECT_FALSE(pool.take(ip("10.0.0.1").bytes));
  EXPECT_TRUE(pool.take(ip("10.0.0.9").bytes));
  pool.give(ip("10.0.0.77").bytes);  // never taken: nothing changes
  EXPECT_EQ(pool.open(), StrangerSessions::kTotal);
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
    t.unknown(a, "palpite-" + std::to_string(i), at);
  }
  EXPECT_GT(at - now, 3h);
  // The right id after them waits like any other; a wait over the limit drops it.
  EXPECT_FALSE(t.admit(a, at, 5s));
  auto later = t.admit(a, at + 60s, 5s);
  ASSERT_TRUE(later);
  // Another address is untouched; a quiet quarter of an hour forgives.
  EXPECT_EQ(t.admit(b, at, 0s), at);
  const auto forgiven = at + 60s + HelloThrottle::kForgetAfter + 1s;
  t.unknown(a, "outro", forgiven);  // counted from zero again: free
  EXPECT_EQ(t.admit(a, forgiven, 0s), forgiven);
}

TEST(HelloThrottle, FairToTheOwner) {
  HelloThrottle t;
  const PeerKey a = ip("10.0.0.7").bytes;
  GuardClock::time_point now{};
  // A phone repeating its hello while it waits for the window is one unknown id: a hundred
  // repeats leave the next answer due at once.
  for (int i = 0; i < 100; ++i) t.unknown(a, "meu-celular", now);
  EXPECT_EQ(t.admit(a, now, 0s), now);
  // Ids seen lately are remembered as a group; a new one past the free ones costs again.
  for (int i = 0; i < HelloThrottle::kFreeUnknown - 1; ++i)
    t.unknown(a, "outro-" + std::to_string(i), now);
  t.unknown(a, "outro-0", now);  // seen: free
  EXPECT_EQ(t.admit(a, now + 1s, 0s), now + 1s);
  t.unknown(a, "novo", now + 1s);
  EXPECT_FALSE(t.admit(a, now + 1s, 500ms));
  // The user approves a phone from the address: its penalty and pace are gone.
  t.approved(a);
  EXPECT_EQ(t.admit(a, now + 1s, 0s), now + 1s);
  EXPECT_EQ(t.addresses(), 1u);
}

TEST(HelloThrottle, KeepsAtMostItsAddressesForgettingTheQuietestFirst) {
  HelloThrottle t;
  GuardClock::time_point now{};
  auto key = [](uint32_t n) {
    PeerKey k{};
    for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(n >> (8 * (3 - i)));
    return k;
  };
  // The first address is penalised, then heard from again as the table fills, so it is
  // the most recent when the table is full.
  for (int i = 0; i < 10; ++i) t.unknown(key(0), "x" + std::to_string(i), now);
  const auto due = t.admit(key(0), now, 24h);
  ASSERT_TRUE(due);
  for (uint32_t n = 1; n < HelloThrottle::kMaxAddresses; ++n) t.admit(key(n), now, 0s);
  (void)t.admit(key(0), now, 24h);
  EXPECT_EQ(t.addresses(), HelloThrottle::kMaxAddresses);
  // Ten times as many new addresses, each within the same second: one out for each in.
  for (uint32_t n = 0; n < 10 * HelloThrottle::kMaxAddresses; ++n) {
    ASSERT_TRUE(t.admit(key(1'000'000 + n), now, 0s));
    ASSERT_LE(t.addresses(), HelloThrottle::kMaxAddresses);
    if (n == 0) {
      // The quietest (address 1) went; the penalised one, heard from lately, stays.
      EXPECT_FALSE(t.admit(key(0), now, 1s));
      EXPECT_EQ(t.admit(key(1), now, 0s), now);  // fresh again (and now the latest)
    }
  }
  EXPECT_EQ(t.addresses(), HelloThrottle::kMaxAddresses);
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
