// Stall and search-miss reports on a scripted player and a pinned clock, posted to the
// fixture service: the 500 ms edge, seeks, a pause during a stall, telemetry off, a
// position standing still, and the search texts that are (not) reported.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <thread>

#include "nucleo/engasgos.h"
#include "nucleo/telemetria.h"
#include "nucleo/telemetria_apoio.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::EnvScope;

namespace {

struct StallFixture : apoio::TelemetryServiceTest {
  apoio::ClockScope clock;
  EnvScope env{{"QUORV_SEM_TELEMETRIA", std::nullopt}};
  std::unique_ptr<apoio::TestApp> t;

  void SetUp() override {
    TelemetryServiceTest::SetUp();
    apoio::scripted_properties().clear();
    t = std::make_unique<apoio::TestApp>();
    auto& app = *t->app;
    app.playback.main_player = apoio::scripted_player();
    app.playback.current_vod = CurrentVod{};
    app.playback.current_vod->key = "Filme";
    app.playback.current_vod->started = true;
    report_play_start("vod", "Filme", "http://user@www.cdn.example:81/f.mp4", 1, false);
    settle();
    svc.clear();
  }
  void TearDown() override {
    settle();
    t.reset();
    apoio::scripted_properties().clear();
    restore();
  }

  std::vector<nlohmann::json> posted(const std::string& endpoint) {
    std::vector<nlohmann::json> out;
    for (const auto& body : bodies(endpoint)) out.push_back(nlohmann::json::parse(body));
    return out;
  }
  App& app() { return *t->app; }
  void step() { stall_and_search_miss_step(app()); }
  void set(const char* name, std::optional<std::string> value) {
    if (value)
      apoio::scripted_properties()[name] = *value;
    else
      apoio::scripted_properties().erase(name);
  }
  // Buffers for `d` (two frames: start and end), then plays on.
  void buffer_for(std::chrono::milliseconds d, const char* property = "paused-for-cache",
                  const char* value = "yes") {
    set(property, value);
    step();
    clock.advance(d);
    step();
    set(property, std::nullopt);
    step();
  }
};

}  // namespace

TEST_F(StallFixture, AStallOfHalfASecondIsReportedAndOneJustShorterIsNot) {
  step();
  buffer_for(499ms);
  EXPECT_TRUE(posted("event").empty());
  buffer_for(500ms);
  auto events = posted("event");
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e["type"], "stall");
  EXPECT_EQ(e["kind"], "vod");
  EXPECT_EQ(e["title"], "Filme");
  EXPECT_EQ(e["host"], "cdn.example");
  EXPECT_EQ(e["ms"], 500);
  EXPECT_EQ(e["detail"], "500 ms");
  EXPECT_EQ(e["platform"], "linux");
  EXPECT_FALSE(e.contains("source"));
}

// The low-latency profile never pauses for the cache: a frozen picture shows only as a
// position that stands still, measured from when it last moved.
TEST_F(StallFixture, ThePositionStandingStillIsTheStall) {
  auto play = [&](double from, int frames) {
    for (int i = 0; i < frames; ++i) {
      set("time-pos", std::to_string(from + i * 0.04));
      step();
      clock.advance(40ms);
    }
  };
  play(10.0, 50);  // two seconds of plain playback, one picture per frame
  EXPECT_TRUE(posted("event").empty()) << "a position that moves is no stall";
  const double frozen = 10.0 + 49 * 0.04;
  for (int i = 0; i < 80; ++i) {  // frozen for 8 s, read every 100 ms
    clock.advance(100ms);
    step();
  }
  play(frozen + 0.04, 5);
  auto events = posted("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ms"], 8040) << "from the last move (40 ms before the freeze's first read)";

  // Paused by the user: the position stands still and nothing is reported, neither the
  // pause nor the moment after it.
  app().playback.vod_paused = true;
  for (int i = 0; i < 30; ++i) {
    clock.advance(100ms);
    step();
  }
  app().playback.vod_paused = false;
  step();
  clock.advance(200ms);
  play(frozen + 0.08, 5);
  set("time-pos", std::nullopt);
  EXPECT_EQ(posted("event").size(), 1u);
}

TEST_F(StallFixture, BufferingSoonAfterASeekIsNeverAStall) {
  set("seeking", "yes");
  step();
  set("seeking", std::nullopt);
  clock.advance(2900ms);
  buffer_for(5s);  // began 2.9 s after the seek, however long it lasts
  EXPECT_TRUE(posted("event").empty());
  clock.advance(3s);
  buffer_for(600ms);
  EXPECT_EQ(posted("event").size(), 1u) << "a seek long past no longer excuses it";
}

TEST_F(StallFixture, PausingDuringAStallDropsItAndSendsABeat) {
  step();
  set("paused-for-cache", "yes");
  step();
  clock.advance(2s);
  app().playback.vod_paused = true;
  step();
  set("paused-for-cache", std::nullopt);
  step();
  EXPECT_TRUE(posted("event").empty());
  auto beats = posted("beat");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0]["playing"]["paused"], true);
  step();
  EXPECT_EQ(posted("beat").size(), 1u) << "an unchanged pause sends nothing more";
}

TEST_F(StallFixture, QualityIsReadEvery120thFrame) {
  set("height", "+1080");
  step();  // frame 0 reads it
  set("height", "720");
  for (int i = 1; i < 120; ++i) step();
  {
    std::lock_guard lock(telemetry_mutex());
    EXPECT_EQ(telemetry_state().quality, "1080p");
  }
  step();  // frame 120
  std::lock_guard lock(telemetry_mutex());
  EXPECT_EQ(telemetry_state().quality, "720p");
}

TEST(StallReadings, HeightTexts) {
  EXPECT_EQ(quality_from_height("1080"), "1080p");
  EXPECT_EQ(quality_from_height("+480"), "480p");
  for (const char* bad : {"0", "", "-720", "++720", "720.0", "abc", "4294967296"})
    EXPECT_FALSE(quality_from_height(bad)) << bad;
}

TEST_F(StallFixture, TelemetryOffSendsNothingButFramesAreCounted) {
  reset_telemetry_for_tests();
  uint32_t before = app().ui.frame_counter;
  app().live.channel_search_text = "zzzz";
  buffer_for(2s);
  app().playback.vod_paused = true;
  step();
  clock.advance(3s);
  step();
  step();
  EXPECT_EQ(app().ui.frame_counter, before + 6);
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(StallFixture, SearchMissesAreReportedOncePerText) {
  catalogo::apply_channel_list(app().live.channel_lists,
                               {apoio::channel("Globo"), apoio::channel("Band")}, false, {},
                               nullptr);
  auto typed = [&](const char* text, std::chrono::milliseconds wait) {
    app().live.channel_search_text = text;
    step();
    clock.advance(wait);
    step();
  };
  typed("  xyz  ", 1999ms);
  EXPECT_TRUE(posted("event").empty()) << "not 2 s yet";
  clock.advance(1ms);
  step();
  step();
  typed("xy", 5s);   // two letters: never
  typed("glo", 5s);  // matches a channel
  typed("xyz", 5s);  // a different text again: reported again
  typed("  ", 5s);   // blank: nothing
  auto events = posted("event");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e["type"], "search_miss");
    EXPECT_EQ(e["kind"], "live");
    EXPECT_EQ(e["query"], "xyz") << "without the blanks around it";
    EXPECT_FALSE(e.contains("title"));
  }
  typed("ção", 2s);  // three characters in five bytes
  EXPECT_EQ(posted("event").size(), 3u);
}
