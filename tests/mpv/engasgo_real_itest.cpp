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

TEST(RealStall, AHeldBackSegmentIsReportedOnce) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The stall is counted only once playback has started, about 2 s after the load, before the
  // held segment is due; sanitized builds start the player too slowly for that window.
  GTEST_SKIP() << "timing needs the plain build";
#endif
  apoio::TempDir media;
  ffmpeg_hls({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=6"}, media.path() / "t-%03d.ts",
             media.path() / "t.m3u8");
  apoio::FixtureService svc(media.path());
  svc.rule({{"caminho", "/t-002.ts"}, {"atraso", 2.0}});
  apoio::EnvScope env{{"QUORV_SEM_TELEMETRIA", std::nullopt}};
  base::Config cfg;
  cfg.hwdec = "no";
  cfg.telemetry_base = svc.url("/tel");
  base::set_config_for_tests(cfg);
  reset_telemetry_for_tests();

  apoio::VirtualDisplay display{"1280x720x24"};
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
    ASSERT_TRUE(player);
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
    ASSERT_TRUE(wait_for_event(*player, mpv::PlayerEvent::Started, 15s));
    app.playback.current_vod->started = true;
    // Frames until the title has played to its end (or 15 s).
    auto end = std::chrono::steady_clock::now() + 15s;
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
  std::vector<nlohmann::json> stalls;
  for (const auto& r : svc.requests())
    if (r["caminho"] == "/tel/v1/event") {
      auto e = nlohmann::json::parse(r["corpo"].get<std::string>());
      if (e["type"] == "stall") stalls.push_back(e);
    }
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_GE(stalls[0]["ms"].get<int>(), 500);
  EXPECT_LE(stalls[0]["ms"].get<int>(), 3000);
  EXPECT_EQ(stalls[0]["title"], "Teste");
  base::set_config_for_tests(base::Config{});
  reset_telemetry_for_tests();
}
