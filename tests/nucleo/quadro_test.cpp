// The frame: its order in the main states, the repaint cadence, input routing, zoom,
// the sports agenda of the events page, media keys and the now-playing record.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::EnvScope;
using apoio::TestApp;

namespace {

// Core steps that record their calls and leave the opening video as it is.
class RecordingCore : public CoreStepsPort {
 public:
  // The trace is kept as a plain pointer and not owned, so it must outlive this port.
  explicit RecordingCore(CallTrace* t) : t_(t) {}
  // This step does more than record: it also stores the page, so page changes still take effect in
  // tests that use the recorder.
  void set_screen(App& app, Page p) override {
    n("set_screen");
    app.ui.current_page = p;
  }
  void channel_number_commit(App&) override { n("channel_number_commit"); }
  void screenshot_step(App&) override { n("screenshot_step"); }
  void draw_status_line(App&) override { n("draw_status_line"); }
  void draw_shortcuts_window(App&) override { n("draw_shortcuts_window"); }
  void draw_update_notice(App&) override { n("draw_update_notice"); }
  void draw_phone_permission_window(App&) override { n("draw_phone_permission_window"); }

 private:
  void n(const char* s) { t_->push_back(std::string("core.") + s); }
  CallTrace* t_;
};

// Writes into the same trace with the same "core." prefix as RecordingCore, so the calls of both
// ports form one ordered sequence and an entry doesn't tell which port received it.
class RecordingPeriphery : public PeripheryPort {
 public:
  explicit RecordingPeriphery(CallTrace* t) : t_(t) {}
  void start_update_check(WorkerSender) override { n("start_update_check"); }
  void start_background_update_check(WorkerSender) override { n("start_background_update_check"); }
  void stall_and_search_miss(App&) override { n("stall_and_search_miss"); }
  void save_watch_progress_tick(App&, bool) override { n("save_watch_progress_tick"); }
  void opening_video_step(App&) override { n("opening_video_step"); }
  void paint_opening_only(App&) override { n("paint_opening_only"); }
  void draw_opening_veil(App&) override { n("draw_opening_veil"); }

 private:
  void n(const char* s) { t_->push_back(std::string("core.") + s); }
  CallTrace* t_;
};

// Media controls driven by the test: it fills `keys` with the commands to deliver and reads
// `pushed` to see what the frame published.
class FakeMediaControls : public MediaControlsPort {
 public:
  bool has_controls() override { return true; }
  // Hands out one key per call in the order queued, then nullopt, so a caller that loops until
  // nullopt drains the queue within one frame.
  std::optional<MediaKeyCommand> next_media_key() override {
    if (keys.empty()) return std::nullopt;
    auto k = keys.front();
    keys.pop_front();
    return k;
  }
  // Appends instead of overwriting, so the size of `pushed` counts the updates and an unnecessary
  // one shows up as an extra entry.
  void update(const std::optional<NowPlaying>& r, bool paused) override {
    pushed.push_back({r, paused});
  }
  std::deque<MediaKeyCommand> keys;
  std::vector<std::pair<std::optional<NowPlaying>, bool>> pushed;
};

// An App whose frame traces start clean, with the recording core.
struct FrameApp : TestApp {
  // The lambda passes on only the address of the inherited trace, which both recorders share so
  // that their entries interleave in call order.
  FrameApp()
      : TestApp([this](Services& s) {
          s.core = std::make_unique<RecordingCore>(&trace);
          s.periphery = std::make_unique<RecordingPeriphery>(&trace);
        }) {
    // Drops what building the App recorded, so the first frame() returns that frame's calls and
    // nothing earlier.
    take_trace();
    gui->repaints.clear();
    // The once-per-start autoplay has its own test; the traces here follow later frames.
    app->autoplay_after_opening_done = true;
  }
  // Runs one whole frame and returns just its calls. The repaint requests are cleared first but
  // left in place afterwards, so asked() refers to the latest frame.
  std::vector<std::string> frame() {
    gui->repaints.clear();
    run_frame(*app);
    return take_trace();
  }
  // Looks for exactly this delay among the frame's requests. It doesn't say that the delay was the
  // shortest one; RepaintCadence checks that separately.
  bool asked(std::chrono::milliseconds d) const {
    return std::find(gui->repaints.begin(), gui->repaints.end(), d) != gui->repaints.end();
  }
};

// The calls that open the traces compared in full here, in this order. They come even while the
// opening video plays, before the frame is cut short.
const std::vector<std::string> kFrameHead = {"playback.player_events_and_watchdogs",
                                             "core.stall_and_search_miss",
                                             "core.save_watch_progress_tick"};

// Works on a copy, so the shared head stays unchanged for the next expectation.
std::vector<std::string> with_head(std::vector<std::string> rest) {
  auto v = kFrameHead;
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

}  // namespace

// The page is never set here, so this is the App's starting state. Comparing the whole trace fixes
// the order as well as the set of calls: an added, missing or moved step fails the test.
TEST(Frame, LivePageWithNothingPlaying) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}, {"QUORV_FOTO", std::nullopt}};
  apoio::ClockScope clock;
  FrameApp f;
  EXPECT_EQ(f.frame(), with_head({"core.channel_number_commit", "screens.show_top_bar over-video",
                                  "screens.draw_channel_list_panel", "screens.show_player_screen",
                                  "core.draw_status_line"}));
  EXPECT_TRUE(f.gui->repaints.empty()) << "idle: only the shell's 250 ms";
}

TEST(Frame, OpeningVideoCutsTheFrameShort) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::ClockScope clock;
  FrameApp f;
  // The queued image request and key press tell the two halves of the short frame apart: the
  // request must still be flushed, while the key must leave no handler call in the trace.
  f.app->opening_video.phase = kOpeningPlaying;
  f.app->library.images.frame_requests.push_back({"96|x", "http://x", 96});
  f.app->input.keys.push_back({Key::A});
  EXPECT_EQ(f.frame(), with_head({"core.opening_video_step", "core.paint_opening_only",
                                  "catalogue.flush_image_requests"}));
  EXPECT_TRUE(f.asked(4ms)) << "at once, paced without vsync";
  // Image loading goes on behind the opening: the request was taken from the list although no page
  // was drawn.
  EXPECT_TRUE(f.app->library.images.frame_requests.empty());

  // Finished: the veil fades out over a normal frame.
  f.app->opening_video.phase = kOpeningFinished;
  // The veil has to be the last call, since anything drawn after it would appear on top of the
  // fade.
  auto trace = f.frame();
  EXPECT_EQ(trace.back(), "core.draw_opening_veil");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "screens.show_player_screen"), trace.end());
  EXPECT_TRUE(f.asked(4ms)) << "at once, paced without vsync";
}

// The last channel is looked for once per start, after the opening: whichever list is in
// hand then (a cached one when the service is down) gets the try.
TEST(Frame, LastChannelIsTriedOnceWhenTheOpeningIsOver) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}, {"QUORV_FOTO", std::nullopt}};
  apoio::ClockScope clock;
  FrameApp f;
  // FrameApp sets this flag to keep the attempt out of the other traces; clearing it arms the
  // attempt again.
  f.app->autoplay_after_opening_done = false;
  auto tried = [](const std::vector<std::string>& trace) {
    return std::count(trace.begin(), trace.end(), "playback.autoplay_last_channel");
  };
  // A frame during the opening must not use up the attempt. The first frame after it makes the
  // attempt, and the second finds it already made, although the phase is still finished.
  f.app->opening_video.phase = kOpeningPlaying;
  EXPECT_EQ(tried(f.frame()), 0);
  f.app->opening_video.phase = kOpeningFinished;
  EXPECT_EQ(tried(f.frame()), 1);
  EXPECT_EQ(tried(f.frame()), 0);
}

TEST(Frame, PageWithStatusLine) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}, {"QUORV_FOTO", std::nullopt}};
  apoio::ClockScope clock;
  FrameApp f;
  f.app->ui.current_page = Page::Home;
  set_status_line(*f.app, "a fonte não abriu");
  // The shortcuts, the update notice and the pairing request are all active together with the
  // status line, so one trace fixes their stacking order: the permission window is drawn last and
  // lies on top.
  f.app->ui.shortcuts_open = true;
  f.app->ui.update_info = UpdateInfo{"3.0.0"};
  // Arrived now: the frame drops requests older than 60 s.
  f.app->phone.pairing_requests.push_back(
      PairingRequest{"Celular", 1, plataforma::monotonic_now()});
  EXPECT_EQ(f.frame(), with_head({"core.channel_number_commit", "screens.paint_app_background",
                                  "screens.show_top_bar", "screens.draw_page_content",
                                  "core.draw_status_line", "core.draw_shortcuts_window",
                                  "core.draw_update_notice", "core.draw_phone_permission_window"}));
  EXPECT_TRUE(f.asked(30ms));
  f.gui->repaints.clear();
  // Checks both sides of the limit: at 3199 ms the line still asks for 30 ms repaints, and at
  // exactly 3200 ms it has already expired.
  clock.advance(3199ms);
  f.frame();
  EXPECT_TRUE(f.asked(30ms));
  clock.advance(1ms);
  f.frame();
  EXPECT_FALSE(f.asked(30ms)) << "the line is gone after 3.2 s";
}

TEST(Frame, RepaintCadence) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}, {"QUORV_FOTO", std::nullopt}};
  apoio::ClockScope clock;
  // Each row puts a fresh App into one state and names the shortest repaint delay that state
  // should ask for.
  const struct {
    const char* what;
    std::function<void(App&)> set;
    std::chrono::milliseconds expected;
  } cases[] = {
      {"live channel", [](App& a) { a.live.live_playback = LivePlayback{}; }, 16ms},
      {"second-screen channel",
       [](App& a) {
         a.live.second_screen = SecondScreen{LivePlayback{}, nullptr};
       },
       16ms},
      {"on-demand title", [](App& a) { a.playback.current_vod = CurrentVod{.key = "F"}; }, 16ms},
      {"radio", [](App& a) { a.live.current_radio = RadioPlayback{"R"}; }, 16ms},
      {"status line", [](App& a) { set_status_line(a, "x"); }, 30ms},
      {"opening video", [](App& a) { a.opening_video.phase = kOpeningEnding; }, 4ms},
      {"events page", [](App& a) { a.ui.current_page = Page::Events; }, 1000ms},
  };
  for (const auto& c : cases) {
    // A new App per row keeps the states from adding up; otherwise a 16 ms request left by an
    // earlier row would hide the 30 ms or 1000 ms one.
    FrameApp f;
    c.set(*f.app);
    f.frame();
    EXPECT_TRUE(f.asked(c.expected)) << c.what;
    // Slower requests may be present too, but none may be faster than expected, as that would
    // redraw more often than the state needs.
    EXPECT_EQ(*std::min_element(f.gui->repaints.begin(), f.gui->repaints.end()), c.expected)
        << c.what;
  }
  // A second screen without a channel is not something playing.
  FrameApp idle;
  idle.app->live.second_screen = SecondScreen{};
  idle.frame();
  EXPECT_FALSE(idle.asked(16ms));
}

TEST(Frame, ScreenshotModeAndWaitingImages) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}, {"QUORV_FOTO", ""}};
  apoio::ClockScope clock;
  FrameApp f;
  auto trace = f.frame();
  EXPECT_TRUE(f.asked(200ms));
  EXPECT_NE(std::find(trace.begin(), trace.end(), "core.screenshot_step"), trace.end());

  // Requests made while drawing wait for the next frame: 120 ms.
  struct RequestingScreens : ScreensPort {
    void paint_app_background(App&) override {}
    void show_top_bar(App&, bool) override {}
    void draw_page_content(App&) override {}
    void draw_guide_window(App&) override {}
    void draw_channel_list_panel(App&) override {}
    void show_player_screen(App& app) override {
      app.library.images.frame_requests.push_back({"96|l", "http://l", 96});
    }
  };
  // Takes the screenshot mode away for the rest of the test. That mode asks for 200 ms itself, so
  // with it on, the last check would pass whatever the image requests did.
  EnvScope no_foto{{"QUORV_FOTO", std::nullopt}};
  FrameApp g;
  g.app->services.screens = std::make_unique<RequestingScreens>();
  g.frame();
  EXPECT_TRUE(g.asked(120ms));
  // The request left by the first frame is now there before drawing starts, which brings the 200
  // ms delay. This frame's drawing adds one more request.
  g.frame();
  EXPECT_TRUE(g.asked(200ms)) << "the pump sees them waiting";
}

TEST(Frame, TextGoesToTheTypeAheadOnlyOnTheLivePageWithoutFocus) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  FrameApp f;
  // Mixed input: each digit goes to the type-ahead in a call of its own, "a" is dropped and "?"
  // opens the shortcuts. The count of 2 shows that neither "a" nor "?" reached the type-ahead.
  f.app->input.text = "1a2?";
  auto trace = f.frame();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "remote.typeahead_push_char 1"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "remote.typeahead_push_char 2"), trace.end());
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](auto& s) { return s.starts_with("remote.typeahead"); }),
            2);
  EXPECT_TRUE(f.app->ui.shortcuts_open);

  f.gui->focused = true;  // the channel search has the keyboard
  // The shortcuts are still open from the first frame, so a "?" that got through would close them.
  // Finding them open therefore proves that the text was ignored.
  f.app->input.text = "3?";
  trace = f.frame();
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](auto& s) { return s.starts_with("remote.typeahead"); }),
            0);
  EXPECT_TRUE(f.app->ui.shortcuts_open);

  f.gui->focused = false;
  // Focus is released first, so the page alone is what blocks the text this time.
  f.app->ui.current_page = Page::Films;
  f.app->input.text = "4?";
  trace = f.frame();
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](auto& s) { return s.starts_with("remote.typeahead"); }),
            0);
  EXPECT_TRUE(f.app->ui.shortcuts_open)
      << "\"?\" outside live TV does not toggle through the text path";
}

TEST(Frame, KeysGoToTheHandlerAndOnlyThreeLeaveATextField) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  FrameApp f;
  // Without a focused field, the keys arrive one by one in their order, and neither the set third
  // field nor the Ctrl modifier holds one back.
  f.app->input.keys = {{Key::ArrowUp}, {Key::ArrowUp, 0, true}, {Key::G, kModCtrl}};
  auto trace = f.frame();
  std::vector<std::string> handled;
  for (auto& s : trace)
    if (s.starts_with("remote.handle_key_action") || s == "gui.clear_focus") handled.push_back(s);
  EXPECT_EQ(handled, (std::vector<std::string>{"remote.handle_key_action ArrowUp",
                                               "remote.handle_key_action ArrowUp",
                                               "remote.handle_key_action G"}));

  // What a key does while a text field has the focus. ArrowDown and Escape are used up by leaving
  // the field, Enter leaves it and is then handled as well, and other keys stay with the field.
  const struct {
    Key key;
    std::vector<std::string> calls;
  } in_field[] = {
      {Key::A, {}},
      {Key::ArrowUp, {}},
      {Key::ArrowDown, {"gui.clear_focus"}},
      {Key::Escape, {"gui.clear_focus"}},
      {Key::Enter, {"gui.clear_focus", "remote.handle_key_action Enter"}},
  };
  for (const auto& c : in_field) {
    // Set again before each frame, so no row depends on what the previous key did to the focus.
    f.gui->focused = true;
    f.app->input.keys = {{c.key}};
    handled.clear();
    for (auto& s : f.frame())
      if (s.starts_with("remote.handle_key_action") || s == "gui.clear_focus") handled.push_back(s);
    EXPECT_EQ(handled, c.calls) << key_name(c.key);
  }
}

TEST(Frame, PointerMovementShowsTheChrome) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::ClockScope clock;
  FrameApp f;
  auto& a = *f.app;
  // The first known position counts as movement. Seen at 10 s, it keeps the chrome until 13 s; at
  // 11 s the pointer hasn't moved, so the end stays at 13 s, which is 2 s away.
  a.input.pointer = std::pair{10.f, 20.f};
  clock.advance(10s);
  f.frame();
  EXPECT_EQ(a.ui.overlay_until, plataforma::monotonic_now() + 3s);
  clock.advance(1s);
  f.frame();  // same position: no change
  EXPECT_EQ(a.ui.overlay_until, plataforma::monotonic_now() + 2s);
}

TEST(Frame, LivePageChrome) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::ClockScope clock;
  // Keeps just the drawing calls and the pointer hiding, in order, so the expectations below don't
  // depend on the other steps of a frame.
  auto drawing = [](FrameApp& f) {
    std::vector<std::string> d;
    for (auto& s : f.frame())
      if (s.starts_with("screens.") || s == "gui.hide_pointer" || s == "playback.paint_video")
        d.push_back(s);
    return d;
  };
  FrameApp f;
  auto& a = *f.app;
  a.playback.main_player = apoio::fake_player();
  a.live.live_playback = LivePlayback{};
  // With the guide open, the background comes after the video and covers it, and the guide takes
  // the place of the channel list and the player screen.
  a.ui.guide_open = true;
  EXPECT_EQ(drawing(f), (std::vector<std::string>{
                            "playback.paint_video", "screens.paint_app_background",
                            "screens.show_top_bar over-video", "screens.draw_guide_window"}));

  // Watching, list closed, overlay expired: no chrome, pointer hidden.
  a.ui.guide_open = false;
  a.ui.channel_list_shown = false;
  // Long enough for the overlay to run out. Nothing moves the pointer in this test, so nothing
  // extends it.
  clock.advance(7s);
  EXPECT_EQ(drawing(f), (std::vector<std::string>{"playback.paint_video", "gui.hide_pointer",
                                                  "screens.show_player_screen"}));
  // A paused on-demand title shows the chrome but no top bar, list or guide.
  a.live.live_playback.reset();
  a.playback.current_vod = CurrentVod{.key = "F"};
  a.playback.vod_paused = true;
  // The list and the guide are both switched on to show that an on-demand title suppresses them,
  // whatever these flags say.
  a.ui.channel_list_shown = true;
  a.ui.guide_open = true;
  EXPECT_EQ(drawing(f),
            (std::vector<std::string>{"playback.paint_video", "screens.show_player_screen"}));
  // Only a radio: the background, except without player and guide.
  a.playback.current_vod.reset();
  a.ui.guide_open = false;
  a.live.current_radio = RadioPlayback{"R"};
  EXPECT_EQ(drawing(f), (std::vector<std::string>{
                            "playback.paint_video", "screens.paint_app_background",
                            "screens.show_top_bar over-video", "screens.draw_channel_list_panel",
                            "screens.show_player_screen"}));
  a.playback.main_player.reset();
  EXPECT_EQ(drawing(f), (std::vector<std::string>{"screens.show_top_bar over-video",
                                                  "screens.draw_channel_list_panel",
                                                  "screens.show_player_screen"}));
  // A player with nothing on it is not painted: the cleared window is already black.
  a.live.current_radio.reset();
  a.playback.main_player = apoio::fake_player();
  EXPECT_EQ(drawing(f), (std::vector<std::string>{"screens.show_top_bar over-video",
                                                  "screens.draw_channel_list_panel",
                                                  "screens.show_player_screen"}));
  // The same state as the radio without a player above, which drew the bar and the list, so their
  // absence next is due to the compact window alone.
  a.live.current_radio = RadioPlayback{"R"};
  a.playback.main_player.reset();
  // Compact window: no bar, no list, dragging allowed.
  a.ui.compact_window = true;
  EXPECT_EQ(drawing(f), (std::vector<std::string>{"screens.show_player_screen"}));
  EXPECT_TRUE(f.gui->drag_allowed);
}

TEST(Frame, ZoomFollowsTheWindowWidth) {
  // The expected values follow ppp × width_points / native / 1280, rounded to steps of 0.05 and
  // kept between 0.9 and 1.6. For example, 1.5 × 1000 / 1280 = 1.17 gives 1.15, 1024 / 1280 = 0.8
  // is raised to 0.9, and 2560 / 1280 = 2 is lowered to 1.6.
  const struct {
    float ppp, width_points, native;
    float zoom;
  } cases[] = {
      {1.0f, 1920, 1.0f, 1.5f},  {1.0f, 1024, 1.0f, 0.9f}, {1.0f, 2560, 1.0f, 1.6f},
      {1.0f, 1280, 1.0f, 1.0f},  {2.0f, 1280, 2.0f, 1.0f}, {1.5f, 1000, 1.0f, 1.15f},
      {1.0f, 1600, 0.0f, 1.25f},  // no native scale: 1.0
      {1.0f, 1280, 0.25f, 1.6f},  // native scale below 0.5 counts as 0.5
      {1.0f, 1310, 1.0f, 1.0f},   // 1.0234 rounds to 1.00
      {1.0f, 1314, 1.0f, 1.05f},  // 1.0266 rounds to 1.05
  };
  for (const auto& c : cases)
    EXPECT_NEAR(automatic_zoom(c.ppp, c.width_points, c.native), c.zoom, 1e-4)
        << c.ppp << " × " << c.width_points << " / " << c.native;

  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  FrameApp f;
  f.gui->width_points = 1920;
  f.frame();
  EXPECT_NEAR(f.gui->zoom(), 1.5f, 1e-4);
  // Runs a frame and counts how often the zoom was applied, which the zoom value alone can't show.
  auto zooms = [&] {
    auto t = f.frame();
    return std::count(t.begin(), t.end(), "gui.set_zoom");
  };
  EXPECT_EQ(zooms(), 0) << "unchanged zoom is not applied again";
  // 1280 points × 1.5 is still 1920 pixels, so the result stays 1.5. Judged by points alone, the
  // width would give 1.0, and the zoom would keep changing in response to itself.
  f.gui->width_points = 1920 / 1.5f;  // the GUI now lays out at 1.5 points per pixel
  f.gui->ppp = 1.5f;
  EXPECT_EQ(zooms(), 0);
  f.app->ui.compact_window = true;
  // 400 × 1.5 = 600 pixels would call for the minimum of 0.9, so a compact window that wasn't
  // exempt would show a zoom change here.
  f.gui->width_points = 400;
  EXPECT_EQ(zooms(), 0) << "the compact window keeps its zoom";
}

TEST(Frame, SportsAgendaLoadsEveryMinuteOnTheEventsPage) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::ClockScope clock;
  FrameApp f;
  auto& a = *f.app;
  a.ui.current_page = Page::Events;
  // Runs a frame and counts the loads it started, whatever argument the trace entry carries.
  auto loads = [&] {
    auto t = f.frame();
    return std::count_if(t.begin(), t.end(),
                         [](auto& s) { return s.starts_with("guide.start_sports_events_load"); });
  };
  // A list with nothing but an adult channel starts no load and leaves last_load empty. Adding a
  // usable channel is then enough for the very next frame to load, without waiting out a minute.
  a.live.channel_lists.channels = {apoio::channel("Só adulto", "Adulto")};
  EXPECT_EQ(loads(), 0);
  EXPECT_TRUE(f.asked(1000ms));
  EXPECT_FALSE(a.sports.last_load) << "nothing stored: the next frame tries again";

  apoio::edit_channels(a.live.channel_lists.channels,
                       [](auto& l) { l.push_back(apoio::channel("Esporte", "Esportes")); });
  auto t = f.frame();
  EXPECT_NE(std::find(t.begin(), t.end(), "guide.start_sports_events_load 1"), t.end());
  EXPECT_TRUE(a.sports.loading);
  EXPECT_EQ(a.sports.last_load, plataforma::monotonic_now());
  EXPECT_TRUE(f.asked(1000ms));

  // Half of the 60 s have passed, so the frame asks to be woken for the remaining 30 s instead of
  // every second.
  clock.advance(30s);
  EXPECT_EQ(loads(), 0);
  EXPECT_TRUE(f.asked(30000ms));
  // Delivers the result, which ends the running load. Without it, the frame at 60 s would start
  // nothing.
  f.send(EventsLoaded{std::vector<EventRecord>{}});
  clock.advance(30s);
  EXPECT_EQ(loads(), 1) << "60 s after the last load, with the previous one done";
  // The load started at 60 s gets no answer here, so although another one is due by time, the
  // running one blocks it.
  clock.advance(61s);
  EXPECT_EQ(loads(), 0) << "never while a load runs";
}

TEST(Frame, MediaKeysActOnOnDemandTitlesOnly) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::ClockScope clock;
  FrameApp f;
  auto media = std::make_unique<FakeMediaControls>();
  // Ownership moves to the App below; this pointer stays valid as long as the App keeps these
  // controls.
  auto* m = media.get();
  f.app->services.media = std::move(media);
  auto toggles = [&] {
    auto t = f.frame();
    return std::count(t.begin(), t.end(), "playback.toggle_pause");
  };
  // On a live channel neither key may toggle the pause.
  f.app->live.live_playback = LivePlayback{};
  m->keys = {MediaKeyCommand::Pause, MediaKeyCommand::Play};
  EXPECT_EQ(toggles(), 0);
  f.app->live.live_playback.reset();
  f.app->playback.current_vod = CurrentVod{.key = "Filme"};
  m->keys = {MediaKeyCommand::Play};
  EXPECT_EQ(toggles(), 0) << "already playing";
  m->keys = {MediaKeyCommand::Pause};
  EXPECT_EQ(toggles(), 1);
  f.app->playback.vod_paused = true;
  // Play toggles because the title is paused. Pause asks for the state the title is still in and
  // does nothing, which makes one toggle and not two.
  m->keys = {MediaKeyCommand::Play, MediaKeyCommand::Pause};
  EXPECT_EQ(toggles(), 1)
      << "the placeholder doesn't unpause, so the second key sees it still paused";
}

TEST(Frame, NowPlayingIsPushedOnChangesAndEveryTwentySeconds) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::ClockScope clock;
  FrameApp f;
  auto media = std::make_unique<FakeMediaControls>();
  auto* m = media.get();
  f.app->services.media = std::move(media);
  auto& a = *f.app;
  a.live.channel_lists.channels = {apoio::channel("Canal Um")};
  apoio::edit_channels(a.live.channel_lists.channels,
                       [](auto& l) { l[0].set_logo("http://logo/um.png"); });
  // Row 0 refers to the one channel in the list, and the record takes its name and logo from
  // there.
  a.live.live_playback = LivePlayback{.channel_row = 0};
  f.frame();
  ASSERT_EQ(m->pushed.size(), 1u);
  EXPECT_EQ(m->pushed[0].first, (NowPlaying{"Canal Um", "Quorvex", "http://logo/um.png", 1}));
  // Nothing changes in these frames, so time alone decides: no push at 19 s, one at exactly 20 s.
  clock.advance(19s);
  f.frame();
  EXPECT_EQ(m->pushed.size(), 1u);
  clock.advance(1s);
  f.frame();
  EXPECT_EQ(m->pushed.size(), 2u) << "refreshed after 20 s";

  // The list has a single row, so row 3 matches no channel. The record falls back to the radio
  // although live_playback is still set, and the change is pushed at once, without waiting for the
  // 20 s.
  a.live.live_playback->channel_row = 3;  // outside the list: the radio is next, then nothing
  a.live.current_radio = RadioPlayback{"Rádio X", "http://r", std::nullopt};
  f.frame();
  ASSERT_EQ(m->pushed.size(), 3u);
  EXPECT_EQ(m->pushed[2].first, (NowPlaying{"Rádio X", "Rádio ao vivo", std::nullopt, 1}));
  a.live.current_radio.reset();
  a.live.live_playback.reset();
  // When playback ends, one update with an empty record goes out, so the controls don't go on
  // showing the radio.
  f.frame();
  ASSERT_EQ(m->pushed.size(), 4u);
  EXPECT_FALSE(m->pushed[3].first);

  a.library.vod_covers.add({.kind = "f", .title = "Filme", .cover = "http://capa/filme.jpg"});
  a.playback.current_vod = CurrentVod{.key = "Filme"};
  f.frame();
  ASSERT_EQ(m->pushed.size(), 5u);
  EXPECT_EQ(m->pushed[4].first, (NowPlaying{"Filme", "Quorvex", "http://capa/filme.jpg", 0}))
      << "the cover found by name when the metadata cache has none";
  // The record itself stays the same; the changed pause state alone is enough for a push.
  a.playback.vod_paused = true;
  f.frame();
  ASSERT_EQ(m->pushed.size(), 6u);
  EXPECT_TRUE(m->pushed[5].second);
}

// The shell builds a frame only when the polling steps say something changed: each source
// that changes the App must say so once, and a quiet App must not.
TEST(Frame, EachPollingSourceThatChangesSomethingAsksForAFrame) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}, {"QUORV_FOTO", std::nullopt}};
  apoio::ClockScope clock;
  // Each row feeds one source on an otherwise quiet App, so the frame asked for can be traced to
  // it.
  const struct {
    const char* what;
    std::function<void(FrameApp&)> feed;
  } cases[] = {
      {"worker message", [](FrameApp& f) { f.send(DisabledServersChanged{}); }},
      {"phone event",
       [](FrameApp& f) {
         f.app->phone.phone_events.push(connect::PairingRequested{"Cel", 7});
       }},
      {"a waiting phone's permission runs out",
       [](FrameApp& f) {
         // Requests last 60 s; one that arrived 61 s ago is already over the limit and is dropped
         // by the next poll.
         f.app->phone.pairing_requests.push_back(
             PairingRequest{"Cel", 1, plataforma::monotonic_now() - 61s});
       }},
      {"media key",
       [](FrameApp& f) {
         auto media = std::make_unique<FakeMediaControls>();
         media->keys = {MediaKeyCommand::Pause};
         f.app->services.media = std::move(media);
         // Pause needs an on-demand title that is playing, or it would have nothing to act on.
         f.app->playback.current_vod = CurrentVod{.key = "Filme"};
       }},
      {"sports agenda load",
       [](FrameApp& f) {
         f.app->ui.current_page = Page::Events;
         f.app->live.channel_lists.channels = {apoio::channel("Esporte", "Esportes")};
       }},
      {"key press", [](FrameApp& f) { f.app->input.keys.push_back({Key::A}); }},
  };
  for (const auto& c : cases) {
    FrameApp f;
    // Lets the App settle first, so changes left over from its start aren't taken for the effect
    // of the row.
    f.frame();
    EXPECT_FALSE(poll_frame(*f.app)) << c.what << ": nothing yet";
    c.feed(f);
    EXPECT_TRUE(poll_frame(*f.app)) << c.what;
    // Polling and drawing are called separately here, since run_frame would hide the answer of the
    // poll.
    draw_frame(*f.app);
    // Input has to be emptied between frames: a key left in the list would count as a new press in
    // the next poll and break the last check.
    f.app->input.clear_events();
    EXPECT_FALSE(poll_frame(*f.app)) << c.what << ": told once";
  }
}
