// On-demand titles on real libmpv inside a window under a private Xvfb: streams made by
// the stream maker and served, with the add-on and the IMDb table, by the fixture
// service. The App is driven as a page drives it, and its player step runs on the GUI
// thread once per frame as the frame runs it.
#include <gtest/gtest.h>

#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "base/configuracao.h"
#include "montagem/servicos.h"
#include "mpv/janela_teste.h"
#include "mpv/opcoes.h"
#include "nucleo/app_apoio.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/sob_demanda.h"
#include "reproducao/progresso.h"
#include "reproducao/resolvedor.h"
#include "reproducao/vigia.h"

namespace {

using namespace teste_mpv;
using namespace nucleo;
namespace fs = std::filesystem;
using V = std::vector<std::string>;

void make_stream(const fs::path& dir, const std::string& name, const std::string& colour,
                 int seconds) {
  const auto tool = fs::path(QUORVEX_SOURCE_DIR) / "tools" / "gerar_stream.py";
  ASSERT_TRUE(
      run_program({"python3", tool.string(), "--saida", dir.string(), "--nome", name, "--cor",
                   colour, "--segundos", std::to_string(seconds), "--tamanho", "160x90"}));
}

class VodWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media = new apoio::TempDir;
    make_stream(media->path(), "longo", "blue", 200);  // long enough to count as finished
    make_stream(media->path(), "curto", "red", 20);
  }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }
  void SetUp() override {
    svc = std::make_unique<apoio::FixtureService>(media->path());
    base::Config cfg;
    cfg.hwdec = "no";  // software decoding: no GPU under Xvfb
    cfg.data_service = svc->base();
    cfg.texts[std::string(reproducao::kAddonKey)] = svc->url("/a1/cfg");
    base::set_config_for_tests(cfg);
    gui->run([&] {
      t = std::make_unique<apoio::TestApp>([](Services& s) {
        s.on_demand = montagem::make_on_demand_service();
        s.periphery = montagem::make_periphery_service();
      });
      auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                         [] { janela::repaint_soon(); });
      ASSERT_TRUE(made) << made.error();
      // No sound card here: libmpv would end every file with an audio-output error.
      mpv::set_property_string(**made, "ao", "null");
      t->app->playback.main_player = *made;
    });
    gui->paint([this](ImDrawList* dl, mpv::VideoRect r) {
      mpv::add_single_screen_video(dl, t->app->playback.main_player, r);
    });
  }
  void TearDown() override {
    gui->paint(nullptr);
    gui->run([&] { t.reset(); });
    gui.reset();
    base::set_config_for_tests({});
  }

  // The frame's on-demand share, on the GUI thread, until `done` holds; every status text
  // shown on the way is kept.
  template <typename Pred>
  bool frames_until(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool ok = false;
    while (!ok && std::chrono::steady_clock::now() < end) {
      gui->run([&] {
        App& app = *t->app;
        drain_worker_messages(app);
        with_live_engine(app, [](auto& c, auto& h) { reproducao::watch_players(c, h); });
        vod_position_step(app);
        if (app.ui.status_line && (statuses.empty() || statuses.back() != app.ui.status_line->text))
          statuses.push_back(app.ui.status_line->text);
        ok = done(app);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return ok;
  }
  static bool started(const App& a) {
    return a.playback.current_vod && a.playback.current_vod->started;
  }

  static inline apoio::TempDir* media = nullptr;
  apoio::DataFolderScope data;
  std::unique_ptr<apoio::FixtureService> svc;
  apoio::VirtualDisplay display{"1280x720x24"};
  std::unique_ptr<GuiThread> gui = std::make_unique<GuiThread>();
  std::unique_ptr<apoio::TestApp> t;
  V statuses;
};

TEST_F(VodWindow, AMissingFirstAddressFailsOverAndTheSecondPlays) {
  gui->run([&] {
    play_film(*t->app, "Zorro", {svc->url("/nao-existe.m3u8"), svc->url("/longo.m3u8")});
  });
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)))
      << (statuses.empty() ? "" : statuses.back());
  gui->run([&] { EXPECT_EQ(t->app->playback.current_vod->source_index, 1u); });
  EXPECT_EQ(statuses, V{"Zorro: trocando para a fonte 2"});
}

TEST_F(VodWindow, AFailedOnlyAddressPlaysWhatTheAddonGivesAfterTheSearch) {
  apoio::write_all(media->path() / "mirror/vod/imdb/f-07.txt", "12307\ttt100\n");
  apoio::write_all(media->path() / "a1/cfg/stream/movie/tt100.json",
                   R"({"streams":[{"url":")" + svc->url("/longo.m3u8") + R"("}]})");
  // The first resolution finds nothing: the add-on fails until the search asks again.
  svc->rule({{"caminho", "/a1/cfg/stream/movie/tt100.json"}, {"status", 503}});
  gui->run([&] {
    t->app->library.vod_covers.ids_by_key["f|Zorro"] = 12307;
    play_film(*t->app, "Zorro", {svc->url("/nao-existe.m3u8")});
  });
  ASSERT_TRUE(frames_until([](const App& a) { return a.playback.current_vod.has_value(); },
                           std::chrono::seconds(15)));
  svc->clear();
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)))
      << (statuses.empty() ? "" : statuses.back());
  EXPECT_EQ(statuses,
            (V{"Zorro: consultando a fonte principal…", "Zorro: buscando fontes alternativas…",
               "Zorro: +1 fonte(s) alternativa(s) encontrada(s)"}));
  gui->run([&] {
    EXPECT_EQ(t->app->playback.current_vod->sources,
              (V{svc->url("/nao-existe.m3u8"), svc->url("/longo.m3u8")}));
  });
  // The search's own requests (the players' stream requests left aside): the table, the
  // first add-on, and the table again for the second add-on (not configured here).
  V paths;
  for (const auto& r : svc->requests()) {
    const std::string p = r["caminho"];
    if (!p.ends_with(".m3u8") && !p.ends_with(".ts")) paths.push_back(p);
  }
  EXPECT_EQ(paths, (V{"/mirror/vod/imdb/f-07.txt", "/a1/cfg/stream/movie/tt100.json",
                      "/mirror/vod/imdb/f-07.txt"}));
}

TEST_F(VodWindow, ASavedPositionResumesAndBackingOutAtOnceKeepsIt) {
  gui->run([&] {
    reproducao::forget_progress_map_for_tests();
    ASSERT_TRUE(reproducao::record_watch_position("Zorro", 70, 200));
    play_film(*t->app, "Zorro", {svc->url("/longo.m3u8")});
  });
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)));
  EXPECT_EQ(statuses, V{"continuando de 1 min"});
  std::optional<double> position;
  ASSERT_TRUE(frames_until(
      [&](const App& a) {
        position = mpv::parse_double(mpv::get_property_string(*a.playback.main_player, "time-pos"));
        return position && *position >= 69;
      },
      std::chrono::seconds(20)))
      << (position ? *position : -1);
  // Opened again and left for live TV in the very frame it starts: the forced save comes
  // before the resume seek lands and must leave the entry alone.
  gui->run([&] { play_film(*t->app, "Zorro", {svc->url("/longo.m3u8")}); });
  bool left = false;
  ASSERT_TRUE(frames_until(
      [&](const App& a) {
        if (started(a) && !left) {
          left = true;
          with_live_engine(const_cast<App&>(a),
                           [](auto&, reproducao::LiveHost& h) { h.end_vod_for_live(); });
        }
        return left;
      },
      std::chrono::seconds(30)));
  auto saved = reproducao::progress_of_title("Zorro");
  ASSERT_TRUE(saved);
  EXPECT_GE(saved->first, 69.0);
}

TEST_F(VodWindow, AnEpisodeSeekedNearItsEndStartsTheNextOne) {
  const std::vector<SeasonEpisodeEntry> season = {{1, 1, "dub", {svc->url("/longo.m3u8")}},
                                                  {1, 2, "dub", {svc->url("/curto.m3u8")}}};
  gui->run([&] { play_episode_with_preferred_source(*t->app, "Dark", season[0], season); });
  ASSERT_TRUE(
      frames_until([](const App& a) { return started(a) && a.playback.current_vod->duration > 0; },
                   std::chrono::seconds(30)));
  gui->run([&] { mpv::seek_absolute(*t->app->playback.main_player, 196); });
  ASSERT_TRUE(frames_until(
      [](const App& a) { return started(a) && a.playback.current_vod->key == "Dark · T1 E2"; },
      std::chrono::seconds(40)))
      << (statuses.empty() ? "" : statuses.back());
  gui->run([&] {
    EXPECT_EQ(t->app->playback.current_vod->sources, V{svc->url("/curto.m3u8")});
    EXPECT_EQ(t->app->playback.current_vod->episode->episode, 2u);
  });
}

}  // namespace
