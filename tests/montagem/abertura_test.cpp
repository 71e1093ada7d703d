// The opening video's frames with the real periphery port, a scripted player and a pinned
// clock: the phase table, skipping (and the skip key taken out of the frame), autoplay
// once, the veil's opacity and the repaint pace.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "montagem/servicos.h"
#include "tela/base/tema.h"
#include "tela/base/vistas_app.h"

using namespace nucleo;
using namespace std::chrono_literals;

namespace {

// Drives the opening without a window or a video. A test scripts the player's properties, adds
// input to the app and calls frame() with a time step, then reads phase(), veil() and the returned
// calls. Time moves only through frame(), so every limit can be tested to the millisecond.
struct OpeningApp {
  OpeningApp() {
    // The scripted properties are shared by all apps in the process, so they are emptied here and
    // again in the destructor. Otherwise a position left by one app would count as a picture in
    // the next.
    apoio::scripted_properties().clear();
    gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // tests run in parallel: nothing written beside the build
    io.DisplaySize = {1280, 720};
    // ImGui needs a built font atlas before NewFrame, and there is no render backend here to build
    // it.
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    auto& o = t.app->opening_video;
    o.phase = kOpeningPlaying;
    o.phase_time = plataforma::monotonic_now();
    o.player = apoio::scripted_player();
    // Throws away the calls made while the app was set up, so the first frame() returns its own
    // calls alone.
    t.take_trace();
  }
  ~OpeningApp() {
    ImGui::DestroyContext(gui);
    apoio::scripted_properties().clear();
  }

  // One frame after `d` more time; returns the calls it made.
  std::vector<std::string> frame(std::chrono::milliseconds d = 0ms) {
    // The clock moves before the frame runs, so the app sees the new time within this same frame.
    // The repaints are emptied too, which limits repaints_at_once() to the latest frame.
    clock.advance(d);
    t.gui->repaints.clear();
    ImGui::NewFrame();
    run_frame(*t.app);
    ImGui::EndFrame();
    return t.take_trace();
  }
  uint8_t phase() const { return t.app->opening_video.phase; }
  float veil() const {
    return tela::fade_alpha(tela::opening_state(t.app->opening_video), plataforma::monotonic_now());
  }
  void playing_at(const char* pos, bool eof = false) {
    apoio::scripted_properties()["time-pos"] = pos;
    apoio::scripted_properties()["eof-reached"] = eof ? "yes" : "no";
  }

  // Declared before the app, so the pinned clock is in force while the app is built and until it
  // is destroyed.
  apoio::ClockScope clock;
  apoio::TestApp t{[](Services& s) { s.periphery = montagem::make_periphery_service(); }};
  ImGuiContext* gui = nullptr;
};

int count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// A repaint asked for within 4 ms is what counts as "at once".
bool repaints_at_once(const OpeningApp& a) {
  const auto& r = a.t.gui->repaints;
  return std::find(r.begin(), r.end(), 4ms) != r.end();
}

}  // namespace

TEST(OpeningVideo, AKeyOnTheFirstFrameSkipsAndIsTakenOutOfTheFrame) {
  OpeningApp a;
  auto& in = a.t.app->input;
  in.keys.push_back(KeyPress{Key::Num5, 0, true, false});  // a repeat counts too
  in.text = "5";
  auto calls = a.frame();
  EXPECT_EQ(a.phase(), kOpeningFinished);
  EXPECT_FALSE(a.t.app->opening_video.player) << "the player was taken";
  EXPECT_EQ(count(calls, "playback.autoplay_last_channel"), 1);
  for (const auto& c : calls) {
    EXPECT_FALSE(c.starts_with("remote.")) << "the skip key reached " << c;
  }
  EXPECT_FLOAT_EQ(a.veil(), 1.0f);
  // The fade-out lasts 450 ms: at 225 ms the veil is 1 - 225/450 = 0.5, and the next 225 ms end
  // the phase. The Space added before that last frame already acts in it.
  a.frame(225ms);
  EXPECT_FLOAT_EQ(a.veil(), 0.5f) << "halfway through the fade-out";
  in.keys.push_back(KeyPress{Key::Space});
  calls = a.frame(225ms);
  EXPECT_EQ(a.phase(), kOpeningNone);
  EXPECT_EQ(count(calls, "playback.autoplay_last_channel"), 0);
  EXPECT_EQ(count(calls, "remote.handle_key_action Space"), 1) << "keys act once it fades";
}

TEST(OpeningVideo, PhasesFollowTheClipAndTheClock) {
  const struct {
    const char* why;
    bool eof_at_4s;
    bool position;
  } cases[] = {{"ends at 4 s", true, true}, {"cut at 9 s", false, true}};
  for (const auto& c : cases) {
    OpeningApp a;
    a.playing_at("0.1");
    a.frame();
    EXPECT_TRUE(a.t.app->opening_video.position_seen) << c.why;
    EXPECT_FLOAT_EQ(a.veil(), 0.0f) << c.why;
    a.playing_at("4.0", c.eof_at_4s);
    // The clip ends in one of two ways: the player reports the end of the file, here at 4 s, or
    // the clock goes past 9 s. In the second case 4 s + 5 s is still playing, and one more
    // millisecond ends it.
    a.frame(4s);
    if (!c.eof_at_4s) {
      EXPECT_EQ(a.phase(), kOpeningPlaying) << c.why;
      a.frame(5s);
      EXPECT_EQ(a.phase(), kOpeningPlaying) << c.why << ": 9 s is not past 9 s";
      a.frame(1ms);
    }
    EXPECT_EQ(a.phase(), kOpeningEnding) << c.why;
    EXPECT_FLOAT_EQ(a.veil(), 0.0f) << c.why;
    // The ending phase lasts 280 ms, so 140 ms give half a veil. The next 140 ms finish it, and
    // that same frame starts the autoplay and draws the app's own status line again.
    auto calls = a.frame(140ms);
    EXPECT_FLOAT_EQ(a.veil(), 0.5f) << c.why;
    EXPECT_EQ(count(calls, "core.draw_status_line"), 0) << c.why << ": only the opening paints";
    EXPECT_TRUE(repaints_at_once(a)) << c.why;
    calls = a.frame(140ms);
    EXPECT_EQ(a.phase(), kOpeningFinished) << c.why;
    EXPECT_EQ(count(calls, "playback.autoplay_last_channel"), 1) << c.why;
    EXPECT_EQ(count(calls, "core.draw_status_line"), 1) << c.why;
    a.frame(449ms);
    EXPECT_EQ(a.phase(), kOpeningFinished) << c.why;
    EXPECT_TRUE(repaints_at_once(a)) << c.why << ": repainted at once until it ends";
    calls = a.frame(1ms);
    EXPECT_EQ(a.phase(), kOpeningNone) << c.why;
    calls = a.frame(1s);
    EXPECT_EQ(count(calls, "playback.autoplay_last_channel"), 0) << c.why;
    EXPECT_EQ(count(calls, "core.opening_video_step"), 0) << c.why;
  }
}

TEST(OpeningVideo, NoPositionWithinOneAndAHalfSecondsEndsItAtOnce) {
  OpeningApp a;
  a.frame();
  EXPECT_FLOAT_EQ(a.veil(), 1.0f) << "the veil hides the clip until it shows a picture";
  // The player has reported no position. Exactly 1500 ms is still within the limit; 1501 ms is
  // past it.
  a.frame(1500ms);
  EXPECT_EQ(a.phase(), kOpeningPlaying);
  auto calls = a.frame(1ms);
  EXPECT_EQ(a.phase(), kOpeningFinished) << "the ending phase is skipped";
  EXPECT_EQ(count(calls, "playback.autoplay_last_channel"), 1);
}

TEST(OpeningVideo, AClickSkipsButNothingSkipsTheFadeOut) {
  OpeningApp a;
  a.playing_at("1.0");
  a.frame();
  a.t.app->input.clicked = true;
  a.frame(1s);
  EXPECT_EQ(a.phase(), kOpeningFinished);
  EXPECT_FALSE(a.t.app->input.clicked) << "the click was taken";
  // The phase's start time is kept for comparison, since a second skip that restarted the fade-out
  // would show as a later start.
  auto start = a.t.app->opening_video.phase_time;
  a.t.app->input.keys.push_back(KeyPress{Key::Escape});
  a.frame(100ms);
  EXPECT_EQ(a.t.app->opening_video.phase_time, start) << "a key in the fade-out changes nothing";
}
