// The real periphery port in the App: watch progress is saved by the frame every 15 s and
// forced when a title is left for live TV and at exit.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include "janela/casca.h"
#include "montagem/servicos.h"
#include "nucleo/motor_ao_vivo.h"
#include "reproducao/controles.h"
#include "reproducao/progresso.h"

using namespace nucleo;
using namespace std::chrono_literals;

namespace {

struct ProgressApp {
  // The progress map outlives a single App within the process, so it is forgotten before and after
  // each test; otherwise one test's "Filme" could satisfy another's check.
  ProgressApp() {
    reproducao::forget_progress_map_for_tests();
    apoio::scripted_properties() = {{"time-pos", "100"}, {"duration", "600"}};
    auto& app = *t.app;
    app.autoplay_after_opening_done = true;
    app.playback.main_player = apoio::scripted_player();
    app.playback.current_vod = CurrentVod{};
    app.playback.current_vod->key = "Filme";
    app.playback.current_vod->started = true;
  }
  ~ProgressApp() { reproducao::forget_progress_map_for_tests(); }

  // Declared before the App, so the App starts on the test's clock and is gone before that clock
  // is removed.
  apoio::ClockScope clock;
  apoio::TestApp t{[](Services& s) { s.periphery = montagem::make_periphery_service(); }};
};

// An entry pairs position with duration; only the position is returned, or nothing for a title
// never saved.
std::optional<double> saved(const std::string& key) {
  auto p = reproducao::progress_of_title(key);
  return p ? std::optional<double>(p->first) : std::nullopt;
}

}  // namespace

TEST(PeripheryService, TheFrameSavesEveryFifteenSeconds) {
  ProgressApp p;
  run_frame(*p.t.app);
  EXPECT_FALSE(saved("Filme")) << "the interval runs from the App's start";
  p.clock.advance(15s);
  run_frame(*p.t.app);
  EXPECT_EQ(saved("Filme"), 100.0);
  // The file holds position, then duration, under the title's key: 100 of 600 seconds.
  EXPECT_EQ(apoio::read_all(reproducao::progress_file_path()), R"({"Filme":[100.0,600.0]})");
  EXPECT_EQ(p.t.app->opening_video.phase, kOpeningNone);
}

// The clock is never advanced here, so the 15 s interval cannot explain either save.
TEST(PeripheryService, LeavingForLiveTvAndExitForceASave) {
  ProgressApp p;
  auto& app = *p.t.app;
  apoio::scripted_properties()["time-pos"] = "130";
  with_live_engine(app, [](reproducao::LiveContext& c, reproducao::LiveHost& h) {
    reproducao::leave_media_for_live_tv(c, h);
  });
  EXPECT_EQ(saved("Filme"), 130.0);
  EXPECT_FALSE(app.playback.current_vod);

  // Leaving for live TV cleared the title, so exit needs a new one; its different key and position
  // keep the two saves apart.
  app.playback.current_vod = CurrentVod{};
  app.playback.current_vod->key = "Série · T1 E2";
  app.playback.current_vod->started = true;
  apoio::scripted_properties()["time-pos"] = "160";
  app_shell_on_exit(app);
  EXPECT_EQ(saved("Série · T1 E2"), 160.0);
}
