// The keys of the on-demand player on real libmpv inside a window under a private Xvfb:
// two short generated episodes served by the fixture service, a marker over the start of
// the first and a credits marker that starts the next-episode countdown. Enter skips the
// marker; with the prompt up Escape dismisses it and stays in the player, and Enter starts
// the next episode. A click at the middle of the overlay's timeline seeks there.
#include <gtest/gtest.h>

#include "apoio/vod_janela.h"
#include "controle/teclas_acao.h"
#include "reproducao/controles.h"
#include "tela/base/ensaio.h"
#include "tela/player/modelo.h"
#include "tela/player/player.h"

namespace {

using namespace teste_mpv;
using namespace nucleo;
namespace fs = std::filesystem;

class PlayerKeys : public apoio::VodWindowTest {
 protected:
  // Two short episodes for the marker and the countdown, a minute-long title for the timeline.
  static void SetUpTestSuite() {
    make_media({{"ep1", "red", 20}, {"ep2", "red", 20}, {"longo", "red", 60}});
  }
  void SetUp() override {
    VodWindowTest::SetUp();
    gui->run([&] { t->app->ui.current_page = Page::Live; });
    season = {{1, 1, "dub", {svc->url("/ep1.m3u8")}}, {1, 2, "dub", {svc->url("/ep2.m3u8")}}};
  }

  // Episode 1 playing, with an intro over its start and credits from `credits` seconds.
  void play_first(double credits) {
    gui->run([&] { play_episode_with_preferred_source(*t->app, "Série", season[0], season); });
    ASSERT_TRUE(frames_until(
        [](const App& a) {
          return a.playback.current_vod && a.playback.current_vod->started &&
                 a.playback.current_vod->duration > 0;
        },
        std::chrono::seconds(30)));
    gui->run([&] {
      t->app->playback.current_vod->intro_markers = {{catalogo::MarkerKind::Intro, 0, 8.0},
                                                     {catalogo::MarkerKind::Credits, credits, {}}};
    });
  }
  void key(Key k) {
    gui->run([&] { controle::handle_key_action(*t->app, k, 0); });
  }
  static bool prompt_up(const App& a) { return compute_next_episode_countdown(a).has_value(); }

  std::vector<SeasonEpisodeEntry> season;
};

TEST_F(PlayerKeys, EnterSkipsTheIntroThenEscapeDismissesThePromptAndStays) {
  play_first(12);
  // The skip button's condition: a marker under the playhead.
  ASSERT_TRUE(frames_until(
      [](const App& a) {
        const auto& v = *a.playback.current_vod;
        std::vector<reproducao::MarkerSpan> spans;
        for (const auto& m : v.intro_markers)
          spans.push_back({m.end, m.start, static_cast<uint8_t>(m.kind)});
        return reproducao::find_current_marker(spans, v.position, v.duration).has_value();
      },
      std::chrono::seconds(10)));
  key(Key::Enter);
  ASSERT_TRUE(frames_until([](const App& a) { return a.playback.current_vod->position >= 7.5; },
                           std::chrono::seconds(10)))
      << "Enter skipped to the intro's end";
  ASSERT_TRUE(frames_until(prompt_up, std::chrono::seconds(20))) << "the countdown runs";
  gui->run([&] { EXPECT_LE(compute_next_episode_countdown(*t->app)->second, 10u); });
  bool list_before = false;
  gui->run([&] { list_before = t->app->ui.channel_list_shown; });
  key(Key::Escape);
  gui->run([&] {
    const App& a = *t->app;
    EXPECT_FALSE(prompt_up(a));
    ASSERT_TRUE(a.playback.current_vod);
    EXPECT_TRUE(a.playback.current_vod->next_prompt_dismissed);
    EXPECT_EQ(a.playback.current_vod->key, "Série · T1 E1") << "still the same episode";
    EXPECT_EQ(a.ui.current_page, Page::Live);
    EXPECT_EQ(a.ui.channel_list_shown, list_before) << "the back chain did not run";
  });
}

TEST_F(PlayerKeys, EnterWithThePromptUpStartsTheNextEpisode) {
  play_first(9);
  ASSERT_TRUE(frames_until(prompt_up, std::chrono::seconds(25)));
  key(Key::Enter);
  ASSERT_TRUE(frames_until(
      [](const App& a) {
        return a.playback.current_vod && a.playback.current_vod->key == "Série · T1 E2" &&
               a.playback.current_vod->started;
      },
      std::chrono::seconds(30)));
  gui->run([&] {
    const auto parts = tela::player::split_title(t->app->playback.current_vod->key);
    const auto block = tela::player::title_block(parts.title, parts.subtitle,
                                                 &*t->app->playback.current_vod->episode, nullptr);
    EXPECT_EQ(block.title, "Série");
    EXPECT_EQ(block.line, "T1 E2");
  });
}

// The overlay's timeline over a real player: drawn in the headless harness on the GUI
// thread (the window's own context is put back after each use).
TEST_F(PlayerKeys, AClickAtTheTimelinesMiddleSeeksThereAndTheBufferMarkShows) {
  const std::vector<SeasonEpisodeEntry> one = {{1, 1, "dub", {svc->url("/longo.m3u8")}}};
  gui->run([&] { play_episode_with_preferred_source(*t->app, "Longa", one[0], one); });
  ASSERT_TRUE(frames_until(
      [](const App& a) {
        return a.playback.current_vod && a.playback.current_vod->started &&
               a.playback.current_vod->duration > 55;
      },
      std::chrono::seconds(30)))
      << (t->app->playback.current_vod ? t->app->playback.current_vod->key + " " +
                                             std::to_string(t->app->playback.current_vod->duration)
                                       : "no title")
      << " " << (t->app->ui.status_line ? t->app->ui.status_line->text : "");
  std::unique_ptr<tela::Harness> h;
  ScreenServices sv;
  tela::aovivo::LiveScreensState st;
  auto in_harness = [&](const std::function<void()>& step) {
    gui->run([&] {
      ImGuiContext* window = ImGui::GetCurrentContext();
      if (!h) {
        h = std::make_unique<tela::Harness>(ImVec2{1280, 720});
        h->draw = [&] {
          tela::begin_area("player", {0, 0}, {1280, 720}, tela::Layer::Panel);
          tela::player::draw_vod_overlay(*t->app, st, sv, {0, 0}, {1280, 720});
          tela::end_area();
        };
      }
      step();
      ImGui::SetCurrentContext(window);
    });
  };
  // Track from 120 to 1160 at y 618: its middle is half the minute.
  in_harness([&] { h->click({640, 618}); });
  ASSERT_TRUE(frames_until(
      [&](const App& a) { return std::abs(a.playback.current_vod->position - 30) < 3; },
      std::chrono::seconds(15)))
      << "time-pos near 30 s";
  double cache = 0;
  ASSERT_TRUE(frames_until(
      [&](const App& a) {
        cache = mpv::parse_double(
                    mpv::get_property_string(*a.playback.main_player, "demuxer-cache-time"))
                    .value_or(0);
        return cache > 0;
      },
      std::chrono::seconds(10)));
  EXPECT_GT(cache, 0) << "the buffer mark has a length";
  std::string first, later;
  gui->run([&] { first = tela::player::format_duration(t->app->playback.current_vod->position); });
  ASSERT_TRUE(frames_until(
      [&](const App& a) {
        return tela::player::format_duration(a.playback.current_vod->position) != first;
      },
      std::chrono::seconds(5)))
      << "the position label advances";
  in_harness([&] { h.reset(); });
}

}  // namespace
