// When a permission window may go up on the shared screen: one at a time, a quiet time
// after a refused or unanswered window for every address, a few windows per ten minutes,
// and what a flood of devices asking from rotating addresses gets out of it.
#include "base/janelas_permissao.h"

#include <gtest/gtest.h>

#include <optional>

using namespace base;
using namespace std::chrono_literals;

namespace {

const WindowClock::time_point t0 = WindowClock::time_point{} + 1h;
// Without an owner's opening the asker's address changes nothing here.
const PairingOpening::Address kPeer{10, 0, 0, 5};

TEST(PermissionWindows, OneAtATimeThenQuietAfterANo) {
  PermissionWindows screen;
  // The owner's first request gets its window at once.
  const auto first = screen.open(t0, kPeer);
  ASSERT_TRUE(first.granted());
  // Another device meanwhile: told to wait until that window's time is up.
  const auto meanwhile = screen.open(t0 + 20s, kPeer);
  EXPECT_FALSE(meanwhile.granted());
  EXPECT_EQ(meanwhile.wait, 40s);
  // Refused after 5 s: two minutes for everybody.
  screen.close(first.ticket, false, t0 + 25s);
  screen.close(first.ticket, true, t0 + 26s);  // closed once: ignored
  EXPECT_EQ(screen.open(t0 + 26s, kPeer).wait, 2min - 1s);
  // An unanswered window stood 60 s: four times that.
  const auto second = screen.open(t0 + 25s + 2min, kPeer);
  ASSERT_TRUE(second.granted());
  screen.close(second.ticket, false, t0 + 25s + 3min);
  EXPECT_EQ(screen.open(t0 + 25s + 3min, kPeer).wait, 4min);
  EXPECT_TRUE(screen.open(t0 + 25s + 7min, kPeer).granted());
}

TEST(PermissionWindows, AllowedWindowsLeaveNoQuietButCountAndLostOnesEnd) {
  PermissionWindows screen;
  for (int i = 0; i < 3; ++i) {
    const auto w = screen.open(t0 + i * 1min, kPeer);
    ASSERT_TRUE(w.granted()) << i;
    screen.close(w.ticket, true, t0 + i * 1min + 10s);
  }
  // A fourth within ten minutes of the first waits for the first to leave the period.
  const auto fourth = screen.open(t0 + 3min, kPeer);
  EXPECT_FALSE(fourth.granted());
  EXPECT_EQ(fourth.wait, 7min);
  EXPECT_TRUE(screen.open(t0 + 10min, kPeer).granted());

  // A window whose close never came counts as unanswered once its time is well over.
  PermissionWindows lost;
  ASSERT_TRUE(lost.open(t0, kPeer).granted());
  EXPECT_FALSE(lost.open(t0 + 64s, kPeer).granted());
  const auto after = lost.open(t0 + 66s, kPeer);
  EXPECT_FALSE(after.granted());
  EXPECT_EQ(after.wait, 4min - 6s);  // quiet from the window's end at 60 s
}

// 40 addresses take turns asking once a second for five minutes, and nobody answers: the
// window is up at most a quarter of the time, and every ask is answered at once.
TEST(PermissionWindows, RotatingAddressesKeepNoWindowUp) {
  PermissionWindows screen;
  struct Up {
    uint64_t ticket = 0;
    WindowClock::time_point until{};
  };
  std::optional<Up> up;
  WindowClock::duration on_screen{};
  int turned_away = 0;
  const auto end = t0 + 5min;
  for (auto now = t0; now < end; now += 1s) {
    if (up && now >= up->until) {
      screen.close(up->ticket, false, up->until);
      up.reset();
    }
    if (up) on_screen += 1s;
    if (up) {
      EXPECT_FALSE(screen.open(now, kPeer).granted());
      ++turned_away;
      continue;
    }
    const auto w = screen.open(now, kPeer);
    if (w.granted()) {
      up = Up{w.ticket, now + 60s};
      on_screen += 1s;
    } else {
      EXPECT_GE(w.wait, 1s);
      ++turned_away;
    }
  }
  EXPECT_LE(on_screen, 5min / 4);
  EXPECT_GT(turned_away, 200);
}

TEST(PermissionWindows, WaitSecondsRoundUp) {
  EXPECT_EQ(wait_seconds(0s), 1u);
  EXPECT_EQ(wait_seconds(1ms), 1u);
  EXPECT_EQ(wait_seconds(1s), 1u);
  EXPECT_EQ(wait_seconds(1001ms), 2u);
  EXPECT_EQ(wait_seconds(2min), 120u);
}

}  // namespace
