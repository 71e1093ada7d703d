#pragma once
// On-demand titles on real libmpv inside a window under a private Xvfb: streams made by
// the stream maker once per suite and served by the fixture service, an App on the real
// on-demand and periphery services with a silent real player, and the frame's on-demand
// share run on the GUI thread until a condition holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "base/configuracao.h"
#include "montagem/servicos.h"
#include "mpv/janela_teste.h"
#include "mpv/opcoes.h"
#include "nucleo/app_apoio.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/sob_demanda.h"
#include "reproducao/vigia.h"

namespace apoio {

class VodWindowTest : public ::testing::Test {
 protected:
  struct Stream {
    std::string name, colour;
    int seconds = 20;
  };
  // For the suite's SetUpTestSuite: every stream under one folder, 160×90.
  static void make_media(const std::vector<Stream>& streams) {
    media = new TempDir;
    const auto tool = std::filesystem::path(QUORVEX_SOURCE_DIR) / "tools" / "gerar_stream.py";
    for (const auto& s : streams)
      ASSERT_TRUE(teste_mpv::run_program(
          {"python3", tool.string(), "--saida", media->path().string(), "--nome", s.name, "--cor",
           s.colour, "--segundos", std::to_string(s.seconds), "--tamanho", "160x90"}));
  }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }
  // Configuration beyond the data service and software decoding.
  virtual void configure(base::Config&) {}

  void SetUp() override {
    svc = std::make_unique<FixtureService>(media->path());
    base::Config cfg;
    cfg.hwdec = "no";  // software decoding: no GPU under Xvfb
    cfg.data_service = svc->base();
    configure(cfg);
    base::set_config_for_tests(cfg);
    gui->run([&] {
      t = std::make_unique<TestApp>([](nucleo::Services& s) {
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
    // Video frames are drawn as the program draws them, so playback keeps its pace.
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

  // The frame's on-demand share (messages, watchdogs, the position step), on the GUI
  // thread, until `done` holds; every status text shown on the way is kept.
  template <typename Pred>
  bool frames_until(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool ok = false;
    while (!ok && std::chrono::steady_clock::now() < end) {
      gui->run([&] {
        nucleo::App& app = *t->app;
        nucleo::drain_worker_messages(app);
        nucleo::with_live_engine(app, [](auto& c, auto& h) { reproducao::watch_players(c, h); });
        nucleo::vod_position_step(app);
        if (app.ui.status_line && (statuses.empty() || statuses.back() != app.ui.status_line->text))
          statuses.push_back(app.ui.status_line->text);
        ok = done(app);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return ok;
  }
  static bool started(const nucleo::App& a) {
    return a.playback.current_vod && a.playback.current_vod->started;
  }

  static inline TempDir* media = nullptr;
  DataFolderScope data;
  // The private scratch folder (downloaded subtitles) inside this test's folder. Set before
  // the window thread starts: setting a variable reloads the switches that thread reads.
  EnvScope runtime{{"XDG_RUNTIME_DIR", data.root().string()}};
  std::unique_ptr<FixtureService> svc;
  VirtualDisplay display{"1280x720x24"};
  std::unique_ptr<teste_mpv::GuiThread> gui = std::make_unique<teste_mpv::GuiThread>();
  std::unique_ptr<TestApp> t;
  std::vector<std::string> statuses;
};

}  // namespace apoio
