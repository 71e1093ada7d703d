// Telemetry against the local fixture service: the documents byte for byte, the hello
// reply, heartbeat timing on a pinned clock, the error limit.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <thread>

#include "nucleo/telemetria.h"
#include "nucleo/telemetria_apoio.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::EnvScope;

namespace {

constexpr const char* kId = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

struct TelemetryFixture : apoio::TelemetryServiceTest {
  apoio::DataFolderScope data;
  EnvScope env{{"QUORV_SEM_TELEMETRIA", std::nullopt},
               {"LANG", "pt_BR.UTF-8"},
               {"PROCESSOR_ARCHITECTURE", "x86_64"},
               {"OS", std::nullopt}};

  void SetUp() override {
    TelemetryServiceTest::SetUp();
    apoio::write_all(data.data_folder() / "aparelho.txt", kId);
  }
  // Starts telemetry and waits for the hello.
  void start() {
    ASSERT_TRUE(start_telemetry());
    settle();
    svc.clear();
  }
};

}  // namespace

TEST_F(TelemetryFixture, HelloIsPostedAsJson) {
  ASSERT_TRUE(start_telemetry());
  settle();
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["metodo"], "POST");
  EXPECT_EQ(reqs[0]["caminho"], "/tel/v1/hello");
  std::string ctype;
  for (auto& [k, v] : reqs[0]["cabecalhos"].items())
    if (k == "content-type" || k == "Content-Type") ctype = v;
  EXPECT_EQ(ctype, "application/json");
  EXPECT_EQ(reqs[0]["corpo"],
            std::string(R"({"deviceId":")") + kId +
                R"j(","deviceType":"computador","lang":"pt_BR.UTF-8","model":"PC Linux (x86_64)",)j"
                R"("net":"cabo","os":"Linux","platform":"linux","version":"2.5.4"})");
}

TEST_F(TelemetryFixture, HelloReplySetsTheInterval) {
  svc.rule({{"caminho", "/tel/v1/hello"}, {"corpo", R"({"heartbeatSeconds":60})"}});
  start();
  {
    std::lock_guard lock(telemetry_mutex());
    EXPECT_EQ(telemetry_state().heartbeat_seconds, 60u);
  }
  reset_telemetry_for_tests();
  svc.rule({{"caminho", "/tel/v1/hello"}, {"status", 500}});
  start();
  std::lock_guard lock(telemetry_mutex());
  EXPECT_EQ(telemetry_state().heartbeat_seconds, 300u) << "a failed hello keeps 300 s";
}

TEST_F(TelemetryFixture, EventDocuments) {
  start();
  const std::string tail = std::string(R"("deviceId":")") + kId + R"(",)";
  const struct {
    std::function<void()> report;
    std::string body;
  } cases[] = {
      {[] {
         report_play_start("live", "Canal Um", "http://u:p@www.cdn.example:8080/a.m3u8", 2, true);
       },
       R"({"detail":null,)" + tail +
           R"("host":"cdn.example","kind":"live","platform":"linux","source":2,"title":"Canal Um","type":"play_start","version":"2.5.4"})"},
      {[] { report_play_ok("vod", "Filme", "https://v.example/f.mp4", 1, 1200); },
       R"({"detail":"1200 ms",)" + tail +
           R"("host":"v.example","kind":"vod","ms":1200,"platform":"linux","source":1,"title":"Filme","type":"play_ok","version":"2.5.4"})"},
      {[] {
         report_source_fail("live", "Canal Um", "http://s.example/x", 3, "a transmissão caiu");
       },
       R"({"detail":"a transmissão caiu",)" + tail +
           R"("host":"s.example","kind":"live","platform":"linux","source":3,"title":"Canal Um","type":"source_fail","version":"2.5.4"})"},
      {[] { report_channel_down("live", "Canal Um", 4); },
       R"j({"detail":"nenhuma das 4 fonte(s) abriu",)j" + tail +
           R"("host":null,"kind":"live","platform":"linux","source":null,"title":"Canal Um","type":"channel_down","version":"2.5.4"})"},
      {[] { report_play_stop(); },
       R"({"detail":null,)" + tail +
           R"("host":null,"kind":null,"platform":"linux","source":null,"title":null,"type":"play_stop","version":"2.5.4"})"},
      {[] { report_error_event("mpv_render_context_create falhou"); },
       R"({"detail":"mpv_render_context_create falhou",)" + tail +
           R"("host":null,"kind":null,"platform":"linux","source":null,"title":null,"type":"error","version":"2.5.4"})"},
  };
  for (const auto& c : cases) {
    svc.clear();
    c.report();
    EXPECT_EQ(bodies("event"), std::vector<std::string>{c.body});
  }
}

TEST_F(TelemetryFixture, AtMostFiveErrorsPerRun) {
  start();
  for (int i = 1; i <= 7; ++i) report_error_event("erro " + std::to_string(i));
  EXPECT_EQ(bodies("event").size(), 5u);
  std::lock_guard lock(telemetry_mutex());
  EXPECT_EQ(telemetry_state().error_count, 5u);
}

TEST_F(TelemetryFixture, HeartbeatFollowsTheIntervalOnThePinnedClock) {
  apoio::ClockScope clock;
  start();
  clock.advance(299s);
  EXPECT_FALSE(heartbeat_due());
  clock.advance(999ms);
  EXPECT_FALSE(heartbeat_due()) << "whole seconds count";
  clock.advance(1ms);
  EXPECT_TRUE(heartbeat_due());
  // The pump sends it after its drain.
  {
    apoio::TestApp t;  // builds its own data folder; telemetry is already on for the process
    svc.clear();
    drain_worker_messages(*t.app);
    EXPECT_EQ(bodies("beat"),
              std::vector<std::string>{
                  std::string(R"({"deviceId":")") + kId +
                  R"(","platform":"linux","playing":null,"seconds":0,"version":"2.5.4"})"});
    EXPECT_FALSE(heartbeat_due());
    svc.clear();
    clock.advance(299s);
    drain_worker_messages(*t.app);
    EXPECT_TRUE(bodies("beat").empty());
  }
}

TEST_F(TelemetryFixture, SessionsBeatOnChangeAfterTwentySeconds) {
  apoio::ClockScope clock;
  start();
  auto playing = [] {
    std::lock_guard lock(telemetry_mutex());
    telemetry_state().playing_since = plataforma::monotonic_now();
  };
  report_play_start("live", "Canal Um", "http://www.a.example/x.m3u8", 1, false);
  playing();
  clock.advance(10s);
  report_play_start("live", "Canal Um", "http://b.example/y.m3u8", 2,
                    false);  // same title, other source
  clock.advance(15s);
  EXPECT_TRUE(bodies("beat").empty());
  EXPECT_TRUE(bodies("event").empty()) << "no announcement asked";
  {
    std::lock_guard lock(telemetry_mutex());
    telemetry_state().quality = "720p";
  }
  report_play_start("vod", "Filme", "http://c.example/f.mp4", 1, true);
  EXPECT_EQ(
      bodies("beat"),
      std::vector<std::string>{
          std::string(R"({"deviceId":")") + kId +
          R"(","platform":"linux","playing":{"host":"b.example","kind":"live",)"
          R"("paused":false,"quality":"720p","title":"Canal Um"},"seconds":25,"version":"2.5.4"})"});
  ASSERT_EQ(bodies("event").size(), 1u);
  {
    std::lock_guard lock(telemetry_mutex());
    EXPECT_EQ(telemetry_state().watched, std::chrono::steady_clock::duration::zero());
    EXPECT_FALSE(telemetry_state().quality);
  }
  svc.clear();
  playing();
  clock.advance(15s);
  report_play_stop();
  EXPECT_TRUE(bodies("beat").empty()) << "15 s of watching is not worth a beat";
  ASSERT_EQ(bodies("event").size(), 1u);
  EXPECT_NE(bodies("event")[0].find(R"("type":"play_stop")"), std::string::npos);
}

TEST_F(TelemetryFixture, NothingIsPostedWithoutABase) {
  base::set_config_for_tests(base::Config{});
  ASSERT_TRUE(start_telemetry());
  report_error_event("x");
  send_heartbeat();
  EXPECT_EQ(telemetry_posts_in_flight(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(svc.requests().empty());
}
