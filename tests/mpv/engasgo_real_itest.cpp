// A real stall: an HLS title played by libmpv through the fixture service with one segment
// held back 2 s, while the frame's stall step runs on the real player, reports one "stall"
// to the service's telemetry endpoint.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "mpv/janela_teste.h"
#include "mpv/video_gui.h"
#include "nucleo/engasgos.h"
#include "nucleo/telemetria.h"

using namespace nucleo;
using namespace std::chrono_literals;
using namespace teste_mpv;
namespace fs = std::filesystem;

namespace {

struct StallRun {
  double lead_s = 0;  // how long after playback started the held segment was asked for
  std::vector<nlohmann::json> stalls;
};

// Plays the title once through a fresh fixture service holding one segment back.
StallRun play_with_held_segment(const fs::path& media, const std::string& segment = "/t-002.ts",
                                double hold_s = 2.0,
                                std::chrono::seconds limit = std::chrono::seconds(15)) {
  StallRun run;
  apoio::FixtureService svc(media);
  svc.rule({{"caminho", segment}, {"atraso", hold_s}});
  base::Config cfg;
  cfg.hwdec = "no";
  cfg.telemetry_base = svc.url("/tel");
  base::set_config_for_tests(cfg);
  reset_telemetry_for_tests();
  double started_at = 0;
  {
    apoio::TestApp t;
    auto gui = std::make_unique<GuiThread>();
    mpv::PlayerRef player;
    gui->run([&] {
      auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                         [] { janela::repaint_soon(); });
      ASSERT_TRUE(made) << made.error();
      player = *made;
      mpv::set_property_string(*player, "ao", "null");
    });
    EXPECT_TRUE(player);
    if (!player) return run;
    gui->paint([player](ImDrawList* dl, mpv::VideoRect r) {
      mpv::add_single_screen_video(dl, player, r);
    });
    auto& app = *t.app;
    app.playback.main_player = player;
    app.playback.current_vod = CurrentVod{};
    app.playback.current_vod->key = "Teste";
    report_play_start("vod", "Teste", svc.url("/t.m3u8"), 1, false);
    gui->run([&] {
      mpv::loadfile_with_options(*player, svc.url("/t.m3u8"), svc.url("/t.m3u8"), std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt);
    });
    EXPECT_TRUE(wait_for_event(*player, mpv::PlayerEvent::Started, 15s));
    started_at =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    app.playback.current_vod->started = true;
    // Frames until the title has played to its end (or the limit).
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      stall_and_search_miss_step(app);
      if (mpv::get_property_string(*player, "eof-reached") == "yes") break;
      if (auto idle = mpv::get_property_string(*player, "idle-active"); idle == "yes") break;
      std::this_thread::sleep_for(16ms);
    }
    app.playback.main_player.reset();
    gui->paint(nullptr);
    gui->run([&] { player.reset(); });
    gui.reset();
  }
  for (int i = 0; i < 500 && telemetry_posts_in_flight() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  run.lead_s = -1e9;
  for (const auto& r : svc.requests()) {
    if (r["caminho"] == segment) run.lead_s = r["t"].get<double>() - started_at;
    if (r["caminho"] == "/tel/v1/event") {
      auto e = nlohmann::json::parse(r["corpo"].get<std::string>());
      if (e["type"] == "stall") run.stalls.push_back(e);
    }
  }
  base::set_config_for_tests(base::Config{});
  reset_telemetry_for_tests();
  return run;
}

}  // namespace

TEST(RealStall, AHeldBackSegmentIsReportedOnce) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Sanitized builds start the player too slowly: it has read ahead past the held segment
  // before playback starts, every time.
  GTEST_SKIP() << "timing needs the plain build";
#endif
  apoio::TempDir media;
  ffmpeg_hls({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=6"}, media.path() / "t-%03d.ts",
             media.path() / "t.m3u8");
  apoio::EnvScope env{{"QUORV_SEM_TELEMETRIA", std::nullopt}};
  apoio::VirtualDisplay display{"1280x720x24"};
  // The held segment (2-3 s of the title) is sure to stall playback for 500 ms or more only
  // when it is asked for at least 0.7 s after playback started; a slow start under load may
  // read it ahead during start-up instead. A run with no stall and such an early read proves
  // nothing, so it is played again; every other run must report exactly one stall.
  std::string tries;
  for (int attempt = 0; attempt < 3; ++attempt) {
    StallRun run = play_with_held_segment(media.path());
    if (run.stalls.empty() && run.lead_s < 0.7) {
      tries += " " + std::to_string(run.lead_s);
      continue;
    }
    ASSERT_EQ(run.stalls.size(), 1u) << "segment asked for " << run.lead_s << " s after the start";
    EXPECT_GE(run.stalls[0]["ms"].get<int>(), 500);
    EXPECT_LE(run.stalls[0]["ms"].get<int>(), 3000);
    EXPECT_EQ(run.stalls[0]["title"], "Teste");
    return;
  }
  GTEST_SKIP() << "the held segment was read ahead during start-up in every run (s after the "
                  "start:"
               << tries << ")";
}

// A long freeze: six 1-s segments play from the buffer, the seventh comes 14 s late. The
// low-latency profile never pauses for the cache, so only the position standing still
// shows the whole frozen picture (the cache flags caught under a second of it).
TEST(RealStall, ALongFreezeIsMeasuredWhole) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timing needs the plain build";
#endif
  apoio::TempDir media;
  ffmpeg_hls({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=10"}, media.path() / "t-%03d.ts",
             media.path() / "t.m3u8");
  apoio::EnvScope env{{"QUORV_SEM_TELEMETRIA", std::nullopt}};
  apoio::VirtualDisplay display{"1280x720x24"};
  StallRun run = play_with_held_segment(media.path(), "/t-006.ts", 14.0, 30s);
  ASSERT_EQ(run.stalls.size(), 1u) << "segment asked for " << run.lead_s << " s after the start";
  // Asked for `lead_s` after the start and held 14 s, it arrives when 6 s have played or
  // later: the picture stands still for about 8 s plus the lead.
  const int ms = run.stalls[0]["ms"].get<int>();
  EXPECT_GE(ms, 6000) << "asked for " << run.lead_s << " s after the start";
  EXPECT_LE(ms, 10000 + static_cast<int>(std::max(run.lead_s, 0.0) * 1000));
}
