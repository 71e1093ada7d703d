// The disabled-server poller against the fixture data service, with the test clock.
#include <gtest/gtest.h>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "catalogo/servidores_desativados.h"
#include "plataforma/relogio.h"
#include "reproducao/apoio_ao_vivo.h"

namespace {

using namespace std::chrono_literals;
using namespace teste_ao_vivo;
namespace fs = std::filesystem;

class Poller : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.path() / "mirror" / "runtime");
    base::Config cfg;
    cfg.data_service = svc.base();
    base::set_config_for_tests(cfg);
    plataforma::set_test_clock(1'800'000'000'000'000'000ull);
    catalogo::reset_disabled_servers_for_tests();
  }
  void TearDown() override {
    plataforma::set_test_clock(std::nullopt);
    catalogo::reset_disabled_servers_for_tests();
    base::set_config_for_tests({});
  }
  void publish(const std::string& json) {
    apoio::write_all(root.path() / "mirror/runtime/fontes.json", json);
  }
  // One poll; what it printed, and whether it reported a change.
  std::pair<bool, std::string> poll() {
    testing::internal::CaptureStdout();
    const bool changed = catalogo::poll_disabled_servers_once([this] { ++notices; });
    return {changed, testing::internal::GetCapturedStdout()};
  }
  size_t polls() const {
    size_t n = 0;
    for (const auto& r : svc.requests()) n += r["caminho"] == "/mirror/runtime/fontes.json";
    return n;
  }

  apoio::TempDir root;
  apoio::FixtureService svc{root.path()};
  int notices = 0;
};

TEST_F(Poller, RefreshesEvery120SecondsAndReportsOnlyChanges) {
  const std::vector<catalogo::ChannelEntry> list = {
      channel("A", {"http://b.tv/1", "http://a.tv/1"}), channel("B", {"http://a.tv/2"})};
  publish(R"({"desativados": ["B.tv", " a.tv "]})");
  EXPECT_EQ(poll(), std::make_pair(true, std::string("servidores desligados: a.tv, b.tv\n")));
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(catalogo::filter_enabled_channel_sources(list).empty())
      << "every source of both channels is off";

  // Within 120 s nothing is asked.
  publish(R"({"desativados": []})");
  plataforma::advance_test_clock(119s);
  EXPECT_EQ(poll(), std::make_pair(false, std::string()));
  EXPECT_EQ(polls(), 1u);

  // The same names in another order: no line, no notice.
  publish(R"({"desativados": ["a.tv", "b.tv"]})");
  plataforma::advance_test_clock(1s);
  EXPECT_EQ(poll(), std::make_pair(false, std::string()));
  EXPECT_EQ(polls(), 2u);
  EXPECT_EQ(notices, 1);

  // A failed poll keeps the set and does not count as a refresh.
  svc.rule({{"caminho", "/mirror/runtime/fontes.json"}, {"status", 500}});
  plataforma::advance_test_clock(120s);
  EXPECT_FALSE(poll().first);
  EXPECT_EQ(catalogo::snapshot_disabled_servers().size(), 2u);
  svc.clear();
  publish(R"({"desativados": "a.tv"})");  // malformed: kept as well
  EXPECT_FALSE(poll().first);
  EXPECT_EQ(catalogo::snapshot_disabled_servers().size(), 2u);

  // Switched on again: the channels come back.
  publish(R"({"desativados": []})");
  EXPECT_EQ(poll(), std::make_pair(true, std::string("nenhum servidor desligado\n")));
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(catalogo::filter_enabled_channel_sources(list), list);
}

TEST_F(Poller, WithoutDataServiceNothingIsAsked) {
  base::set_config_for_tests({});
  EXPECT_FALSE(poll().first);
  EXPECT_EQ(polls(), 0u);
}

}  // namespace
