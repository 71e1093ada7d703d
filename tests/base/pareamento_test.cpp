// The owner's opening for a new device: while it is open one window at a time goes up past
// whatever the shared limiter holds, allowing ends it, anything else frees it for the next
// device but not for the one turned away, and outside its two minutes nothing changes; a
// window already on screen gives way to it; an allowed window whose answer never reached its
// device gives it back; and the connection places it keeps go to newcomers only.
#include "base/pareamento.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/janelas_permissao.h"

using namespace base;
using namespace std::chrono_literals;

namespace {

const WindowClock::time_point base_time = WindowClock::time_point{} + 1h;

TEST(PairingOpening, LetsOneWindowPastTheLimiterAtATime) {
  auto opening = std::make_shared<PairingOpening>();
  PermissionWindows screen({}, opening);
  const PairingOpening::Address stranger_at{10, 0, 0, 66}, owner_at{10, 0, 0, 7},
      other_at{10, 0, 0, 8};
  // A stranger's window stood unanswered: nobody gets one for four minutes.
  const auto stranger = screen.open(base_time, stranger_at);
  ASSERT_TRUE(stranger.granted());
  screen.close(stranger.ticket, false, base_time + 60s);
  EXPECT_FALSE(screen.open(base_time + 61s, owner_at).granted());
  EXPECT_FALSE(screen.owner_opening(base_time + 61s, owner_at));

  // The owner opens the way: the next window goes up at once and holds the opening, even
  // from the address turned away before it.
  opening->open(base_time + 62s);
  EXPECT_EQ(opening->left(base_time + 62s), 2min);
  EXPECT_TRUE(screen.owner_opening(base_time + 62s, stranger_at));
  const auto first = screen.open(base_time + 63s, stranger_at);
  ASSERT_TRUE(first.granted());
  EXPECT_TRUE(opening->held_by(first.ticket));
  // Meanwhile the limits hold for everybody else.
  EXPECT_FALSE(screen.owner_opening(base_time + 64s, owner_at));
  EXPECT_FALSE(screen.open(base_time + 64s, owner_at).granted());
  // Refused (a stranger took it): it can't take the opening again, the next device can.
  screen.close(first.ticket, false, base_time + 70s);
  EXPECT_FALSE(screen.owner_opening(base_time + 71s, stranger_at));
  EXPECT_FALSE(screen.open(base_time + 71s, stranger_at).granted());
  EXPECT_TRUE(screen.owner_opening(base_time + 71s, owner_at));
  const auto second = screen.open(base_time + 71s, owner_at);
  ASSERT_TRUE(second.granted());
  // Its window's close that never came frees it as well, once the window's time is over.
  EXPECT_FALSE(screen.open(base_time + 71s + 64s, other_at).granted());
  const auto third = screen.open(base_time + 71s + 66s, other_at);
  ASSERT_TRUE(third.granted());
  // Allowed: the opening ends, and the limits are back.
  screen.close(third.ticket, true, base_time + 71s + 70s);
  EXPECT_EQ(opening->left(base_time + 71s + 70s), 0s);
  EXPECT_FALSE(screen.open(base_time + 71s + 71s, owner_at).granted());

  // Open again and left alone: after its two minutes nothing changes, one window at a time.
  // Choosing the row again forgets who was turned away.
  opening->open(base_time + 10min);
  EXPECT_TRUE(screen.owner_opening(base_time + 10min, stranger_at));
  EXPECT_FALSE(screen.owner_opening(base_time + 12min, owner_at));
  const auto later = screen.open(base_time + 12min, owner_at);
  ASSERT_TRUE(later.granted());
  EXPECT_FALSE(opening->held_by(later.ticket));
  EXPECT_FALSE(screen.open(base_time + 12min + 1s, other_at).granted());
}

TEST(PairingOpening, AWindowAlreadyOnScreenGivesWayToIt) {
  auto opening = std::make_shared<PairingOpening>();
  PermissionWindows screen({}, opening);
  const PairingOpening::Address stranger_at{10, 0, 0, 66}, owner_at{10, 0, 0, 7},
      late_at{10, 0, 0, 9};
  const auto stranger = screen.open(base_time, stranger_at);
  ASSERT_TRUE(stranger.granted());
  // No opening: nothing gives way.
  EXPECT_FALSE(screen.give_way(stranger.ticket, base_time + 1s));
  opening->open(base_time + 5s);
  // The owner's new device goes up past it and holds the opening; the stranger's gives way.
  const auto owner = screen.open(base_time + 6s, owner_at);
  ASSERT_TRUE(owner.granted());
  EXPECT_FALSE(screen.give_way(owner.ticket, base_time + 7s));
  EXPECT_TRUE(screen.give_way(stranger.ticket, base_time + 7s));
  screen.close(stranger.ticket, false, base_time + 7s);
  EXPECT_FALSE(screen.give_way(stranger.ticket, base_time + 7s));  // gone
  // The owner refuses its own device's window: the stranger can't take the opening either.
  screen.close(owner.ticket, false, base_time + 8s);
  EXPECT_FALSE(screen.owner_opening(base_time + 9s, stranger_at));
  EXPECT_TRUE(screen.owner_opening(base_time + 9s, late_at));

  // Where the limits allow more windows at once: one that went up after the owner opened the
  // way, without holding it, stays; nothing gives way once the two minutes are over.
  PermissionWindowLimits three;
  three.at_once = 3;
  auto second_opening = std::make_shared<PairingOpening>();
  PermissionWindows wide(three, second_opening);
  const auto before = wide.open(base_time, stranger_at);
  second_opening->open(base_time + 1s);
  ASSERT_TRUE(wide.open(base_time + 2s, owner_at).granted());
  const auto after = wide.open(base_time + 3s, late_at);
  ASSERT_TRUE(after.granted());
  EXPECT_FALSE(second_opening->held_by(after.ticket));
  EXPECT_FALSE(wide.give_way(after.ticket, base_time + 4s));
  EXPECT_FALSE(wide.give_way(before.ticket, base_time + 1s + 2min));
  EXPECT_TRUE(wide.give_way(before.ticket, base_time + 4s));
}

TEST(PairingOpening, AnAllowedWindowWhoseAnswerNeverArrivedGivesItBack) {
  auto opening = std::make_shared<PairingOpening>();
  PermissionWindows screen({}, opening);
  const PairingOpening::Address first_at{10, 0, 0, 7}, next_at{10, 0, 0, 8};
  opening->open(base_time);
  const auto first = screen.open(base_time + 30s, first_at);
  ASSERT_TRUE(first.granted());
  screen.close(first.ticket, true, base_time + 40s);
  EXPECT_EQ(opening->left(base_time + 40s), 0s);
  // Another ticket gives nothing back; this one gives back what was left, once.
  opening->give_back(first.ticket + 1);
  EXPECT_EQ(opening->left(base_time + 41s), 0s);
  opening->give_back(first.ticket);
  EXPECT_EQ(opening->left(base_time + 41s), 79s);
  EXPECT_TRUE(screen.owner_opening(base_time + 41s, first_at));
  const auto next = screen.open(base_time + 42s, next_at);
  ASSERT_TRUE(next.granted());
  EXPECT_TRUE(opening->held_by(next.ticket));
  screen.close(next.ticket, true, base_time + 43s);
  opening->give_back(first.ticket);
  EXPECT_EQ(opening->left(base_time + 44s), 0s);
  // Nothing comes back after the two minutes it had.
  opening->give_back(next.ticket);
  EXPECT_EQ(opening->left(base_time + 2min), 0s);
}

TEST(PairingOpening, KeepsPlacesForNewcomersOnly) {
  PairingOpening opening;
  const PairingOpening::Address a{10, 0, 0, 1}, b{10, 0, 0, 2}, c{10, 0, 0, 3};
  constexpr auto web = KeptPlace::WebConnection;
  // Shut: no place for anyone.
  EXPECT_FALSE(opening.take_place(web, a, true, base_time));
  opening.open(base_time);
  // An address that already holds connections is not a newcomer.
  EXPECT_FALSE(opening.take_place(web, a, false, base_time));
  // Two per address, four in all, per kind of place.
  EXPECT_TRUE(opening.take_place(web, a, true, base_time));
  EXPECT_TRUE(opening.take_place(web, a, true, base_time));
  EXPECT_FALSE(opening.take_place(web, a, true, base_time));
  EXPECT_TRUE(opening.take_place(web, b, true, base_time));
  EXPECT_TRUE(opening.take_place(web, b, true, base_time));
  EXPECT_FALSE(opening.take_place(web, c, true, base_time));
  EXPECT_TRUE(opening.take_place(KeptPlace::PhoneConnection, c, true, base_time));
  // Given back, a place serves again; a place never taken is not given back.
  opening.give_place(web, c);
  EXPECT_FALSE(opening.take_place(web, c, true, base_time));
  opening.give_place(web, a);
  EXPECT_TRUE(opening.take_place(web, c, true, base_time));
  // Past the two minutes the places still held are given back, but none is handed out.
  opening.give_place(web, b);
  EXPECT_FALSE(opening.take_place(web, b, true, base_time + 2min));
  opening.open(base_time + 3min);
  EXPECT_TRUE(opening.take_place(web, b, true, base_time + 3min));
}

// Trial places: a trial that has not said its hello after half a second gives its place to
// the next newcomer, an address has two tries an opening (a trial that raised its window
// doesn't count), and reopening forgets the counts.
TEST(PairingOpening, TrialsGiveWayAndEachAddressTriesTwice) {
  PairingOpening opening;
  using A = PairingOpening::Address;
  std::vector<int> evicted;
  auto take = [&](uint8_t host, WindowClock::time_point at, bool newcomer = true) {
    const int n = host;
    return opening.take_trial(A{10, 0, 1, host}, newcomer, at,
                              [&evicted, n] { evicted.push_back(n); });
  };
  EXPECT_EQ(take(1, base_time), 0u);  // shut
  opening.open(base_time);
  EXPECT_EQ(take(1, base_time, false), 0u);  // holds sessions of the pool
  std::vector<uint64_t> held;
  for (uint8_t host = 1; host <= PairingOpening::kTrialPlaces; ++host) {
    held.push_back(take(host, base_time + std::chrono::milliseconds(10 * host)));
    EXPECT_NE(held.back(), 0u);
  }
  // Full of young trials: a newcomer waits.
  EXPECT_EQ(take(100, base_time + 200ms), 0u);
  // Half a second on, the oldest gives way, then the next oldest.
  EXPECT_NE(take(100, base_time + 510ms), 0u);
  EXPECT_NE(take(101, base_time + 520ms), 0u);
  EXPECT_EQ(evicted, (std::vector<int>{1, 2}));
  // An evicted trial's end changes nothing; one that ends frees its place.
  opening.end_trial(held[0]);
  EXPECT_EQ(take(102, base_time + 525ms), 0u);  // the rest are still young enough
  opening.end_trial(held[2]);
  EXPECT_NE(take(102, base_time + 525ms), 0u);
  // Two tries per address in an opening; one that raised its window gives its try back.
  opening.end_trial(held[3]);
  opening.end_trial(held[4]);
  EXPECT_NE(take(1, base_time + 600ms), 0u);  // its second: the first was evicted
  EXPECT_EQ(take(1, base_time + 600ms), 0u);
  const uint64_t again = take(4, base_time + 600ms);
  ASSERT_NE(again, 0u);
  EXPECT_EQ(take(4, base_time + 600ms), 0u);
  opening.trial_spoke(again);
  EXPECT_NE(take(4, base_time + 600ms), 0u);
}

// A mute flood from 60 addresses, each asking for a trial every 5 ms and ending a trial at
// its 1-s deadline, against a new phone asking once a second: the phone is let in once the
// flood's tries are spent, 60 x 2 tries at 16 places each half a second (3.75 s), not after
// the 60 x 2 x 1 s / 16 (7.5 s) that places held to their deadline would take, nor never.
TEST(PairingOpening, AMuteFloodSpendsItsTriesWithinSeconds) {
  PairingOpening opening;
  using A = PairingOpening::Address;
  opening.open(base_time);
  std::vector<std::pair<uint64_t, WindowClock::time_point>> flood;  // on trial, since
  std::optional<std::chrono::milliseconds> owner_in;
  for (auto t = 0ms; t < 30s && !owner_in; t += 5ms) {
    const auto now = base_time + t;
    for (auto it = flood.begin(); it != flood.end();) {
      if (now - it->second >= 1s) {
        opening.end_trial(it->first);
        it = flood.erase(it);
      } else {
        ++it;
      }
    }
    for (uint8_t host = 1; host <= 60; ++host)
      if (uint64_t id = opening.take_trial(A{10, 0, 1, host}, true, now, [] {}))
        flood.push_back({id, now});
    if (t.count() % 1000 == 300 && opening.take_trial(A{10, 0, 2, 1}, true, now, [] {}))
      owner_in = t;
  }
  ASSERT_TRUE(owner_in.has_value());
  EXPECT_LE(*owner_in, 4500ms);
}

}  // namespace
