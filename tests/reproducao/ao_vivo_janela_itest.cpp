// Live channels on real libmpv inside the window, under a private Xvfb: streams made by
// the stream maker, served by the fixture service; the frame's player step runs on the
// GUI thread as the App runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "apoio_ao_vivo.h"
#include "base/configuracao.h"
#include "mpv/janela_teste.h"
#include "mpv/opcoes.h"
#include "plataforma/relogio.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/multitela.h"
#include "reproducao/vigia.h"

namespace {

using namespace teste_mpv;
using namespace teste_ao_vivo;
namespace fs = std::filesystem;

void make_stream(const fs::path& dir, const std::string& name, const std::string& colour) {
  const auto tool = fs::path(QUORVEX_SOURCE_DIR) / "tools" / "gerar_stream.py";
  ASSERT_TRUE(run_program({"python3", tool.string(), "--saida", dir.string(), "--nome", name,
                           "--cor", colour, "--segundos", "120", "--tamanho", "160x90"}));
}

bool is_red_ish(Rgb c) {
  return c.r > 150 && c.g < 80 && c.b < 80;
}
bool is_blue_ish(Rgb c) {
  return c.b > 150 && c.r < 80 && c.g < 80;
}

// True when columns [x0, x1) of two read-backs differ: the streams' running clock changes
// a few hundred pixels a picture, so a handful of changed pixels is not noise.
bool moved(const janela::FrameImage& a, const janela::FrameImage& b, int x0, int x1) {
  if (a.width != b.width || a.height != b.height) return true;
  int changed = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = x0; x < x1; ++x) {
      const size_t i = (static_cast<size_t>(y) * a.width + x) * 4;
      for (size_t k = 0; k < 3; ++k)
        if (std::abs(a.rgba[i + k] - b.rgba[i + k]) > 8) {
          ++changed;
          break;
        }
    }
  return changed >= 20;
}

class LiveWindow : public ::testing::Test {
 protected:
  // Two minutes of each colour, made once: no stream ends while a test looks at it. Smaller
  // than a half of the window, so the pictures are always scaled up (under load, Mesa's
  // software renderer can leave black bands in libmpv's downscaler).
  static void SetUpTestSuite() {
    media = new apoio::TempDir;
    make_stream(media->path(), "vermelho", "red");
    make_stream(media->path(), "azul", "blue");
  }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }
  void SetUp() override {
    base::Config cfg;
    cfg.hwdec = "no";  // software decoding: no GPU under Xvfb
    base::set_config_for_tests(cfg);
    svc = std::make_unique<apoio::FixtureService>(media->path());
    gui->run([&] {
      auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                         [] { janela::repaint_soon(); });
      ASSERT_TRUE(made) << made.error();
      tv.main_player = *made;
      quiet(tv.main_player);
    });
  }
  void TearDown() override {
    gui->paint(nullptr);
    gui->run([&] { tv = TestTv{}; });
    gui.reset();
    base::set_config_for_tests({});
  }
  // No sound card here: libmpv would end every file with an audio-output error.
  static void quiet(const mpv::PlayerRef& p) { mpv::set_property_string(*p, "ao", "null"); }

  // Runs the frame's player step on the GUI thread until `done` holds.
  template <typename Pred>
  bool frames_until(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool ok = false;
    while (!ok && std::chrono::steady_clock::now() < end) {
      gui->run([&] {
        auto c = tv.ctx();
        reproducao::watch_players(c, host);
        ok = done();
      });
      std::this_thread::sleep_for(30ms);
    }
    return ok;
  }
  void paint_screens() {
    gui->paint([this](ImDrawList* dl, mpv::VideoRect r) {
      if (tv.second_screen)
        mpv::add_two_screen_video(dl, r, tv.main_player, tv.second_screen->player,
                                  tv.audio_focus == 1);
      else
        mpv::add_single_screen_video(dl, tv.main_player, r);
    });
  }

  static inline apoio::TempDir* media = nullptr;
  apoio::DataFolderScope data;
  std::unique_ptr<apoio::FixtureService> svc;
  apoio::VirtualDisplay display{"1280x720x24"};
  std::unique_ptr<GuiThread> gui = std::make_unique<GuiThread>();
  TestTv tv;
  TestHost host;
};

TEST_F(LiveWindow, FirstSourceMissingFailsOverAndTheSecondPlays) {
  tv.live_channels = {channel("Canal", {svc->url("/nao-existe.m3u8"), svc->url("/vermelho.m3u8")})};
  paint_screens();
  gui->run([&] {
    auto c = tv.ctx();
    reproducao::open_live_channel(c, host, 0, 0, false);
  });
  ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 30s))
      << (host.status.empty() ? "" : host.status.back());
  EXPECT_EQ(tv.live_playback->source_index, 1u);
  const std::string r = "Canal: reconectando a fonte 1 (mpv: erro na fonte)";
  EXPECT_EQ(host.status, (std::vector<std::string>{r, r, r, "Canal: trocando para a fonte 2"}));
  janela::FrameImage img;
  EXPECT_TRUE(wait_for_picture(
      *gui, [](const janela::FrameImage& i) { return is_red_ish(mean_colour(i, 10, 10, 100, 60)); },
      10s, &img))
      << describe(mean_colour(img, 10, 10, 100, 60));
}

// A station on a computer where no sound output opens: the station is on the air, so the
// status line says what is missing, for long enough to be read, and the radio is let go.
TEST_F(LiveWindow, ARadioWithoutASoundOutputSaysSoAndIsNotPlaying) {
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-c:a", "aac",
          "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "vod",
          (media->path() / "radio.m3u8").string()});
  const std::string url = svc->url("/radio.m3u8");
  gui->run([&] {
    // No card has that name: libmpv's one output fails to open, on any computer.
    mpv::set_property_string(*tv.main_player, "ao", "alsa");
    mpv::set_property_string(*tv.main_player, "audio-device", "alsa/quorvex-sem-placa");
    reproducao::load_live_url(*tv.main_player, url, std::nullopt, std::nullopt, host.phone_link());
    tv.current_radio = reproducao::RadioPlayback{.name = "Rádio X",
                                                 .url = url,
                                                 .logo = std::nullopt,
                                                 .opened_at = plataforma::monotonic_now()};
  });
  ASSERT_TRUE(frames_until([&] { return !tv.current_radio; }, 15s));
  EXPECT_EQ(
      host.lasting,
      (std::vector<std::string>{"Sem saída de som: Rádio X não tem como tocar neste computador"}));
  EXPECT_EQ(host.status, host.lasting);
}

TEST_F(LiveWindow, BestSourceRaceSkipsTheDeadSource) {
  tv.live_channels = {channel("Canal", {"http://127.0.0.1:1/morto.m3u8", svc->url("/azul.m3u8")})};
  paint_screens();
  gui->run([&] {
    auto c = tv.ctx();
    reproducao::open_live_channel(c, host, 0, 0, true);
  });
  ASSERT_TRUE(frames_until([&] { return host.answer_count() == 1; }, 10s));
  gui->run([&] {
    auto c = tv.ctx();
    EXPECT_TRUE(reproducao::take_best_source_answer(c, host, host.answer(0)));
  });
  EXPECT_EQ(host.status.back(), "Canal: fonte 2 (a mais rápida)");
  ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 20s));
  EXPECT_EQ(tv.live_playback->source_index, 1u);
  EXPECT_TRUE(wait_for_picture(
      *gui,
      [](const janela::FrameImage& i) { return is_blue_ish(mean_colour(i, 10, 10, 100, 60)); },
      10s));
}

TEST_F(LiveWindow, TwoChannelsPlaySideBySide) {
  tv.live_channels = {channel("Vermelho", {svc->url("/vermelho.m3u8")}),
                      channel("Azul", {svc->url("/azul.m3u8")})};
  paint_screens();
  gui->run([&] {
    auto c = tv.ctx();
    reproducao::open_live_channel(c, host, 0, 0, true);
  });
  ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 20s));
  gui->run([&] {
    auto c = tv.ctx();
    reproducao::open_second_screen(c, host);
    ASSERT_TRUE(tv.second_screen);
    quiet(tv.main_player);
    reproducao::open_live_channel(c, host, 1, 0, true);
  });
  ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 20s));
  auto halves = [](const janela::FrameImage& i) {
    const int w = i.width, h = i.height;
    return std::make_pair(mean_colour(i, 10, h / 3, w / 2 - 10, 2 * h / 3),
                          mean_colour(i, w / 2 + 10, h / 3, w - 10, 2 * h / 3));
  };
  janela::FrameImage img;
  const bool ok = wait_for_picture(
      *gui,
      [&](const janela::FrameImage& i) {
        auto [l, r] = halves(i);
        return is_red_ish(l) && is_blue_ish(r);
      },
      15s, &img);
  EXPECT_TRUE(ok) << describe(halves(img).first) << " " << describe(halves(img).second);
  if (!ok && std::getenv("QUORVEX_DUMP")) {
    std::string ppm =
        "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    for (size_t i = 0; i < img.rgba.size(); i += 4)
      ppm.append(reinterpret_cast<const char*>(&img.rgba[i]), 3);
    apoio::write_all(std::getenv("QUORVEX_DUMP"), ppm);
  }
  EXPECT_EQ(mpv::get_property_string(*tv.second_screen->player, "mute"), "yes");
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "mute"), "no");

  // Focus to the left: the players keep their halves, the sound follows the focus.
  gui->run([&] {
    auto c = tv.ctx();
    reproducao::swap_screens(c, host);
  });
  EXPECT_EQ(tv.live_playback->channel_name, "Vermelho");
  EXPECT_TRUE(wait_for_picture(
      *gui,
      [&](const janela::FrameImage& i) {
        auto [l, r] = halves(i);
        return is_red_ish(l) && is_blue_ish(r);
      },
      5s));
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "mute"), "no");
  EXPECT_EQ(mpv::get_property_string(*tv.second_screen->player, "mute"), "yes");

  // Both halves move: each picture is drawn anew as libmpv brings it.
  janela::FrameImage before = gui->capture();
  const int w = before.width;
  const auto left = [w](const janela::FrameImage& a, const janela::FrameImage& b) {
    return moved(a, b, 0, w / 2 - 2);
  };
  const auto right = [w](const janela::FrameImage& a, const janela::FrameImage& b) {
    return moved(a, b, w / 2 + 2, w);
  };
  EXPECT_TRUE(wait_for_picture(
      *gui, [&](const janela::FrameImage& i) { return left(before, i) && right(before, i); }, 10s))
      << "a half stands still";
  if (HasFailure()) return;

  // Paused, the main player's half (now the left) holds still while the other moves on.
  gui->run([&] { mpv::set_property_string(*tv.main_player, "pause", "yes"); });
  // A picture on its way when the pause came may still land: the half counts as settled
  // once two read-backs in a row, 300 ms apart, found it unchanged.
  janela::FrameImage still = gui->capture();
  int unchanged = 0;
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       unchanged < 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(300ms);
    janela::FrameImage next = gui->capture();
    unchanged = left(still, next) ? 0 : unchanged + 1;
    still = std::move(next);
  }
  ASSERT_EQ(unchanged, 2) << "the paused half kept moving";
  const auto start = std::chrono::steady_clock::now();
  bool other_moved = false;
  while (std::chrono::steady_clock::now() - start < 10s &&
         !(other_moved && std::chrono::steady_clock::now() - start > 1s)) {
    const janela::FrameImage now = gui->capture();
    ASSERT_FALSE(left(still, now)) << "the paused half moved";
    other_moved = other_moved || right(still, now);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(other_moved) << "the playing half stood still while the other was paused";

  // Played again, it moves again.
  gui->run([&] { mpv::set_property_string(*tv.main_player, "pause", "no"); });
  EXPECT_TRUE(wait_for_picture(
      *gui, [&](const janela::FrameImage& i) { return left(still, i); }, 10s))
      << "the picture stayed frozen after the pause";
}

// The frame's player step reads the main player on every frame (pause, position, cache:
// the pace rule in the start watchdogs). libmpv's video output waits for the GUI to draw a
// new file's first picture, and a read that waited for libmpv's core meanwhile held the GUI
// until the output gave up (200 ms a new channel). Zapping between two channels, with the
// step on every frame as `watch_players` runs it, no frame's step waits that long: neither
// its reads nor the start's write of the last channel, which goes to the disk off the frame.
TEST_F(LiveWindow, ThePlayerStepDoesNotWaitForANewChannelsFirstPicture) {
  tv.live_channels = {channel("Vermelho", {svc->url("/vermelho.m3u8")}),
                      channel("Azul", {svc->url("/azul.m3u8")})};
  struct Counts {
    int held = 0;   // player steps of 150 ms or more
    int reads = 0;  // player steps that read a started channel's player
    std::chrono::steady_clock::duration longest{};
  };
  auto counts = std::make_shared<Counts>();  // GUI thread only
  gui->paint([this, counts](ImDrawList* dl, mpv::VideoRect r) {
    auto c = tv.ctx();
    const auto start = std::chrono::steady_clock::now();
    reproducao::handle_main_player_events(c, host, tv.main_player->drain_events());
    reproducao::run_start_watchdogs(c, host);
    // libmpv gives up on the GUI after 200 ms; a busy machine alone won't come near it.
    const auto took = std::chrono::steady_clock::now() - start;
    counts->held += took >= 150ms;
    counts->longest = std::max(counts->longest, took);
    counts->reads += tv.live_playback && tv.live_playback->started;
    mpv::add_single_screen_video(dl, tv.main_player, r);
  });
  for (int i = 0; i < 6; ++i) {
    const bool red = i % 2 == 0;
    gui->run([&] {
      auto c = tv.ctx();
      reproducao::open_live_channel(c, host, red ? 0 : 1, 0, false);
    });
    ASSERT_TRUE(wait_for_picture(
        *gui,
        [red](const janela::FrameImage& img) {
          const auto c = mean_colour(img, 10, 10, 100, 60);
          return red ? is_red_ish(c) : is_blue_ish(c);
        },
        15s))
        << "zap " << i;
  }
  Counts seen;
  gui->run([&] { seen = *counts; });
  EXPECT_GT(seen.reads, 0) << "the step never read a started channel";
  EXPECT_LE(seen.held, 1)
      << "frames whose player step waited; the longest took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(seen.longest).count() << " ms";
}

// A live playlist that starts answering 404 while it plays: the frame must notice and move
// on within the watchdog's time, whatever libmpv does with what it already holds.
class DeadLiveSource : public LiveWindow {
 protected:
  void SetUp() override {
    LiveWindow::SetUp();
    live = std::make_unique<apoio::FixtureService>(media->path(), "/");
  }
  void TearDown() override {
    LiveWindow::TearDown();
    live.reset();
  }
  // Plays the channel until it has started, then puts the fault on its first playlist.
  void play_then_kill(const nlohmann::json& fault) {
    paint_screens();
    gui->run([&] {
      auto c = tv.ctx();
      reproducao::open_live_channel(c, host, 0, 0, false);
    });
    ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 20s));
    // Let it play a little, as a watched channel does.
    frames_until([] { return false; }, 3s);
    live->rule(fault);
    killed_at = std::chrono::steady_clock::now();
  }
  bool status_has(const std::string& text) const {
    return std::find(host.status.begin(), host.status.end(), text) != host.status.end();
  }
  size_t segments_of(const std::string& stem) const {
    size_t n = 0;
    for (const auto& r : live->requests()) {
      const std::string path = r.value("caminho", "");
      n += path.starts_with("/" + stem + "-") && path.ends_with(".ts");
    }
    return n;
  }
  double since_kill() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - killed_at).count();
  }

  std::unique_ptr<apoio::FixtureService> live;
  std::chrono::steady_clock::time_point killed_at;
};

TEST_F(DeadLiveSource, SecondSourceTakesOver) {
  tv.live_channels = {channel("Canal", {live->url("/vermelho.m3u8"), live->url("/azul.m3u8")})};
  play_then_kill({{"caminho", "/vermelho.m3u8"}, {"status", 404}});
  EXPECT_EQ(segments_of("azul"), 0u);
  // 14 s behind the clock, plus what libmpv held, plus three quick failed reconnects.
  ASSERT_TRUE(
      frames_until([&] { return tv.live_playback && tv.live_playback->source_index == 1; }, 30s))
      << (host.status.empty() ? "no status" : host.status.back());
  EXPECT_LT(since_kill(), 25.0);
  EXPECT_TRUE(status_has("Canal: reconectando a fonte 1 (a transmissão caiu)"));
  EXPECT_EQ(host.status.back(), "Canal: trocando para a fonte 2");
  ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 15s));
  EXPECT_TRUE(frames_until([&] { return segments_of("azul") >= 2; }, 10s))
      << "the second source's segments are fetched";
  EXPECT_TRUE(wait_for_picture(
      *gui,
      [](const janela::FrameImage& i) { return is_blue_ish(mean_colour(i, 10, 10, 100, 60)); },
      10s));
}

TEST_F(DeadLiveSource, OnlySourceShowsTheBroadcastFell) {
  tv.live_channels = {channel("Canal", {live->url("/vermelho.m3u8")})};
  play_then_kill({{"caminho", "/vermelho.m3u8"}, {"status", 404}});
  ASSERT_TRUE(frames_until([&] { return !tv.live_playback; }, 30s))
      << (host.status.empty() ? "no status" : host.status.back());
  EXPECT_LT(since_kill(), 25.0);
  const std::string fell = "Canal: reconectando a fonte 1 (a transmissão caiu)";
  ASSERT_FALSE(host.status.empty());
  EXPECT_EQ(host.status.front(), fell);
  EXPECT_EQ(host.status.back(), "Canal: nenhuma das 1 fontes abriu");
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "idle-active"), "yes");
}

// A computer that draws slower than real time: the position moves at 0.4 of the clock while
// the broadcast's data keeps coming. The channel stays on its source, with no message, and
// skips ahead over what it holds instead of falling ever further behind.
TEST_F(DeadLiveSource, SlowPlaybackWithDataComingStaysAndSkipsAhead) {
  tv.live_channels = {channel("Canal", {live->url("/vermelho.m3u8")})};
  paint_screens();
  gui->run([&] {
    auto c = tv.ctx();
    reproducao::open_live_channel(c, host, 0, 0, false);
  });
  ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 20s));
  double first = 0;
  gui->run([&] {
    mpv::set_property_string(*tv.main_player, "speed", "0.4");
    first = mpv::parse_double(mpv::get_property_string(*tv.main_player, "time-pos")).value_or(0);
  });
  const size_t fetched = segments_of("vermelho");
  const auto start = std::chrono::steady_clock::now();
  frames_until([&] { return !host.status.empty() || !tv.live_playback; }, 45s);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(host.status.empty()) << host.status.front();
  ASSERT_TRUE(tv.live_playback);
  EXPECT_EQ(tv.live_playback->source_index, 0u);
  EXPECT_TRUE(tv.live_playback->started) << "reopened";
  double last = 0;
  gui->run([&] {
    last = mpv::parse_double(mpv::get_property_string(*tv.main_player, "time-pos")).value_or(0);
  });
  // At 0.4 of the clock alone it gains 18 s in 45 s; a skip ahead adds more than 10.
  EXPECT_GT(last - first, 0.4 * wall + 8.0) << "never skipped ahead: " << first << " -> " << last;
  EXPECT_GE(segments_of("vermelho"), fetched + 15) << "the segments stopped coming";
}

// A source that keeps sending the same seconds (a stuck encoder): the data comes, the
// picture loops over two seconds and never goes further. It counts as fallen.
TEST_F(DeadLiveSource, LoopingPictureCountsAsFallen) {
  tv.live_channels = {channel("Canal", {live->url("/vermelho.m3u8"), live->url("/azul.m3u8")})};
  play_then_kill({{"caminho", "/vermelho.m3u8"}, {"repetir", true}});
  ASSERT_TRUE(frames_until([&] { return !host.status.empty(); }, 45s));
  // 14 s standing still, after what libmpv held and the loop's first pass.
  EXPECT_LT(since_kill(), 35.0);
  EXPECT_EQ(host.status.front(), "Canal: reconectando a fonte 1 (a transmissão caiu)");
  EXPECT_GE(segments_of("vermelho"), 5u) << "the data kept coming";
}

// A source that sends its segments at a third of real time: the picture plays in stutters
// while the cache runs dry again and again. The channel's next source takes over, with no
// reconnect of the slow one.
TEST_F(DeadLiveSource, SlowSourceGivesWayToTheNext) {
  tv.live_channels = {channel("Canal", {live->url("/vermelho.m3u8"), live->url("/azul.m3u8")})};
  play_then_kill({{"caminho", "/vermelho-*"}, {"espalhar", 6}});
  ASSERT_TRUE(
      frames_until([&] { return tv.live_playback && tv.live_playback->source_index == 1; }, 100s))
      << (host.status.empty() ? "no status" : host.status.back());
  // 30 s lost at two in every three seconds, after what libmpv held.
  EXPECT_LT(since_kill(), 80.0);
  EXPECT_EQ(host.status, (std::vector<std::string>{"Canal: trocando para a fonte 2"}));
  EXPECT_TRUE(std::find(host.telemetry.begin(), host.telemetry.end(),
                        "source_fail live Canal 1 a fonte está lenta") != host.telemetry.end());
  ASSERT_TRUE(frames_until([&] { return tv.live_playback && tv.live_playback->started; }, 15s));
  EXPECT_TRUE(wait_for_picture(
      *gui,
      [](const janela::FrameImage& i) { return is_blue_ish(mean_colour(i, 10, 10, 100, 60)); },
      10s));
}

// A playlist that stops answering at all gives libmpv no end of file for a long while.
TEST_F(DeadLiveSource, HungPlaylistCountsAsFallen) {
  tv.live_channels = {channel("Canal", {live->url("/vermelho.m3u8")})};
  play_then_kill({{"caminho", "/vermelho.m3u8"}, {"atraso", 45}});
  ASSERT_TRUE(frames_until([&] { return !host.status.empty(); }, 30s));
  EXPECT_LT(since_kill(), 25.0);
  EXPECT_EQ(host.status.front(), "Canal: reconectando a fonte 1 (a transmissão caiu)");
}

}  // namespace
