// The owner's opening for a new device: while it is open one window at a time goes up past
// whatever the shared limiter holds, allowing ends it, anything else frees it for the next
// device but not for the one turned away, and outside its two minutes nothing changes; and the
// connection places it keeps go to newcomers only.
#include "base/pareamento.h"

#include <gtest/gtest.h>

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
}

}  // namespace
