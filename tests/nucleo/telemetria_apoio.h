#pragma once
// For the telemetry integration tests: telemetry pointed at a fixture service of the test's
// own, and what reached it once every post has finished.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "nucleo/telemetria.h"

namespace apoio {

struct TelemetryServiceTest : ::testing::Test {
  TempDir root;
  FixtureService svc{root.path()};

  void SetUp() override {
    base::Config c;
    c.telemetry_base = svc.url("/tel");
    base::set_config_for_tests(c);
    nucleo::reset_telemetry_for_tests();
  }
  void TearDown() override {
    settle();
    restore();
  }
  // The default configuration and a telemetry that never started.
  void restore() {
    base::set_config_for_tests(base::Config{});
    nucleo::reset_telemetry_for_tests();
  }

  // Waits until every post has finished.
  void settle() {
    for (int i = 0; i < 500 && nucleo::telemetry_posts_in_flight() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(nucleo::telemetry_posts_in_flight(), 0);
  }
  // The bodies posted to one endpoint, in arrival order.
  std::vector<std::string> bodies(const std::string& endpoint) {
    settle();
    std::vector<std::string> out;
    for (const auto& r : svc.requests())
      if (r["caminho"] == "/tel/v1/" + endpoint) out.push_back(r["corpo"]);
    return out;
  }
};

}  // namespace apoio
