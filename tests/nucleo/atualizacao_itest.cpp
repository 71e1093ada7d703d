// The update check against the fixture data service: which "versao.json" announces an
// update, how its fields are typed, the dismissed version through the hourly and the
// requested checks, the expired window, and which download addresses may open.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/servico.h"
#include "montagem/servicos.h"
#include "nucleo/atualizacao.h"
#include "tela/base/dialogos.h"

using namespace nucleo;
using namespace std::chrono_literals;

namespace {

// Gives each test its own local service and points the configuration at it. The configuration and
// the dismissed version outlive a test, so both are reset on the way in and on the way out.
struct UpdateFixture : ::testing::Test {
  apoio::TempDir root;
  // Declared after root because members are built in order and the service needs the folder's
  // path.
  apoio::FixtureService svc{root.path()};

  void SetUp() override {
    base::Config c;
    c.data_service = svc.base();
    base::set_config_for_tests(c);
    // A version dismissed by an earlier test would otherwise be silenced here too, and the check
    // would find nothing.
    forget_dismissed_update_for_tests();
  }
  void TearDown() override {
    base::set_config_for_tests(base::Config{});
    forget_dismissed_update_for_tests();
  }
  // A later call changes the answer for the same path, which lets a test publish a newer version
  // while the App is running.
  void serve(const std::string& body) { svc.rule({{"caminho", "/versao.json"}, {"corpo", body}}); }
  std::optional<UpdateInfo> check(const std::string& body) {
    serve(body);
    return check_update();
  }
};

// An App whose periphery is the real one; the start check is answered by the served file.
struct UpdateApp {
  // Building the App already starts one check, so the body must be served before this constructor
  // runs. Pass true when the test draws the notice, since the placeholders draw nothing.
  explicit UpdateApp(bool screens = false)
      : t([screens](Services& s) {
          s.periphery = montagem::make_periphery_service();
          if (screens) montagem::install_screens(s, nullptr);
        }) {}
  apoio::TestApp t;

  // Drains until `done` holds or 5 s passed.
  template <class Done>
  bool drain_until(Done done) {
    // Counts rounds instead of reading the App's clock, which some tests pin and which would then
    // not move.
    for (int i = 0; i < 500; ++i) {
      drain_worker_messages(*t.app);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// Counts only requests for the version file, so other traffic from the App does not disturb the
// totals.
int version_requests(apoio::FixtureService& svc) {
  int n = 0;
  for (const auto& r : svc.requests()) n += r["caminho"] == "/versao.json";
  return n;
}

}  // namespace

// Each group must fit 32 bits: 4294967295 is the largest accepted, and 4294967296 ends the parse,
// so the ".1" after it is not read either. An overflow in the first group leaves the list empty.
TEST(UpdateVersion, GroupsParseUpToTheFirstThatDoesNot) {
  EXPECT_EQ(parse_version_numbers("2.10.0"), (std::vector<uint32_t>{2, 10, 0}));
  EXPECT_EQ(parse_version_numbers("4294967295.1"), (std::vector<uint32_t>{4294967295u, 1}));
  EXPECT_EQ(parse_version_numbers("2.4294967296.1"), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(parse_version_numbers("99999999999.1").empty());
}

TEST_F(UpdateFixture, WhichVersionsAreNewer) {
  const struct {
    const char* versao;  // JSON text of the "versao" value
    std::optional<std::string> announced;
  } cases[] = {
      {R"("2.6")", "2.6"},
      {R"("v2.5.5")", "2.5.5"},
      {R"("2.10.0")", "2.10.0"},
      {R"("vv2.6")", "2.6"},
      {R"("vV2.6")", "2.6"},
      {R"("2.5.4")", std::nullopt},
      {R"("V2.5.4")", std::nullopt},
      {R"("2.5")", std::nullopt},
      {R"("2.4.9")", std::nullopt},
      {R"("99999999999.1")", std::nullopt},
      {R"("2.5.4.1")", std::nullopt},
      {R"("3")", std::nullopt},
      {R"("2..6")", std::nullopt},
      {R"(" 2.6")", std::nullopt},
      {R"("2.6.0-beta")", std::nullopt},
      {R"("2.6.")", std::nullopt},
      {R"(2.6)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    // The value is pasted in as raw JSON, so that the unquoted 2.6 and null reach the parser with
    // their own types.
    auto info = check(std::string(R"({"versao":)") + c.versao + "}");
    EXPECT_EQ(info ? std::optional(info->version) : std::nullopt, c.announced) << c.versao;
  }
  EXPECT_FALSE(check("não é json"));
  // The body alone would announce 2.6, so only the status can be what rejects it.
  svc.rule({{"caminho", "/versao.json"}, {"status", 500}, {"corpo", R"({"versao":"2.6"})"}});
  EXPECT_FALSE(check_update()) << "an error reply";
}

// A field of the wrong type counts as absent without voiding the update. 120.0 and 1e3 are whole
// numbers, but JSON reads them as floating point, so they give no window; a real 0 is kept and
// differs from no value.
TEST_F(UpdateFixture, FieldsCountOnlyWithTheirOwnJsonType) {
  const struct {
    const char* fields;
    bool expired;
    std::optional<uint64_t> left;
  } cases[] = {
      {R"("expirada":true,"janela_resta":7200)", true, 7200},
      {R"("expirada":"true","janela_resta":0)", false, 0},
      {R"("expirada":1,"janela_resta":120.0)", false, std::nullopt},
      {R"("expirada":false,"janela_resta":1e3)", false, std::nullopt},
      {R"("janela_resta":"7200")", false, std::nullopt},
      {R"("janela_resta":-5)", false, std::nullopt},
      {R"("janela_resta":12.5)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = check(std::string(R"({"versao":"2.6.0",)") + c.fields + "}");
    ASSERT_TRUE(info) << c.fields;
    EXPECT_EQ(info->expired, c.expired) << c.fields;
    EXPECT_EQ(info->window_seconds_left, c.left) << c.fields;
  }
  // A numeric address falls back to the service's own installer, and a list of notes becomes empty
  // text.
  auto bare = check(R"({"versao":"2.6.0","url":7,"notas":["x"]})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->download_address, svc.base() + "/download/Quorvex-Instalador.exe");
  EXPECT_EQ(bare->notes, "");
  // A foreign address is stored unchanged; the decision to open it is taken later, when the user
  // answers the notice.
  auto full = check(R"({"versao":"2.6.0","url":"http://x.example/q","notas":"Novidades"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->download_address, "http://x.example/q") << "kept as received";
  EXPECT_EQ(full->notes, "Novidades");
}

TEST_F(UpdateFixture, WithoutADataServiceNothingIsAsked) {
  // 2.6.0 is on offer, so any request that got through would announce it instead of the "newest
  // version" line.
  serve(R"({"versao":"2.6.0"})");
  base::set_config_for_tests(base::Config{});
  UpdateApp a;
  a.t.app->services.periphery->start_update_check(a.t.app->worker_sender);
  ASSERT_TRUE(a.drain_until([&] { return a.t.app->ui.status_line.has_value(); }));
  EXPECT_EQ(a.t.app->ui.status_line->text, "Você já está na versão mais nova (2.5.4)");
  EXPECT_FALSE(a.t.app->ui.update_info);
  EXPECT_EQ(version_requests(svc), 0);
}

TEST_F(UpdateFixture, ADismissedVersionStaysSilentUntilANewerOne) {
  // With the clock pinned, the hourly check can start only when the test advances it.
  apoio::ClockScope clock;
  serve(R"({"versao":"2.6.0"})");
  UpdateApp a;
  auto& app = *a.t.app;
  // This is request number one; the hourly check below makes the second.
  ASSERT_TRUE(a.drain_until([&] { return app.ui.update_info.has_value(); })) << "the start check";
  EXPECT_EQ(app.ui.update_info->version, "2.6.0");
  // The user closes the notice ("Depois").
  store_update_info(app.ui.update_info->version);
  app.ui.update_info.reset();

  // One second past the hour, because exactly 3600 s is not enough to start a check.
  clock.advance(3601s);
  drain_worker_messages(app);  // starts the hourly check
  for (int i = 0; i < 500 && version_requests(svc) < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(version_requests(svc), 2);
  // The count shows only that the request arrived. This real pause gives the worker time to send a
  // message, if it were to send one, before the drain looks for it.
  std::this_thread::sleep_for(300ms);
  drain_worker_messages(app);
  EXPECT_FALSE(app.ui.update_info) << "the hourly check stays silent";
  EXPECT_FALSE(app.ui.status_line) << "and shows no status line";

  // A requested check always owes the user an answer, so the dismissed version is reported as
  // "already newest" instead of in silence.
  app.services.periphery->start_update_check(app.worker_sender);
  ASSERT_TRUE(a.drain_until([&] { return app.ui.status_line.has_value(); }));
  EXPECT_EQ(app.ui.status_line->text, "Você já está na versão mais nova (2.5.4)");

  serve(R"({"versao":"2.6.1"})");
  app.services.periphery->start_update_check(app.worker_sender);
  ASSERT_TRUE(a.drain_until([&] { return app.ui.update_info.has_value(); }));
  EXPECT_EQ(app.ui.update_info->version, "2.6.1");
}

TEST_F(UpdateFixture, AnExpiredWindowIsToldOnceAndSilencesItsVersion) {
  serve(R"({"versao":"2.6.0","expirada":true})");
  UpdateApp a(true);
  auto& app = *a.t.app;
  ASSERT_TRUE(a.drain_until([&] { return app.ui.update_info.has_value(); }));
  // Drawing is what turns the expired offer into a status line, clears it and marks its version as
  // dismissed.
  app.services.core->draw_update_notice(app);
  ASSERT_TRUE(app.ui.status_line);
  EXPECT_EQ(app.ui.status_line->text, tela::kUpdateExpiredText);
  EXPECT_FALSE(app.ui.update_info);
  // Without this the next wait would succeed at once on the old line.
  app.ui.status_line.reset();
  app.services.periphery->start_update_check(app.worker_sender);
  ASSERT_TRUE(a.drain_until([&] { return app.ui.status_line.has_value(); }));
  EXPECT_EQ(app.ui.status_line->text, "Você já está na versão mais nova (2.5.4)");
  EXPECT_FALSE(app.ui.update_info);
}

TEST_F(UpdateFixture, OnlyTheServicesOwnAddressesOpen) {
  // Records the addresses instead of starting a browser, so a refused one shows up as an empty
  // list.
  struct Launcher : tela::BrowserLauncher {
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
      opened.push_back(url);
      return true;
    }
  };
  // Same host and scheme, so only the port tells it apart from the service.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(svc.port() + 1) + "/q.exe";
  const struct {
    std::string url;  // empty: the default address
    bool opens;
  } cases[] = {
      {"", true},
      {svc.url("/download/outro.exe"), true},
      {other_port, false},
      {"http://localhost:" + std::to_string(svc.port()) + "/q.exe", false},
      {"http://user@127.0.0.1:" + std::to_string(svc.port()) + "/q.exe", false},
      {"https://host.evil/q.exe", false},
  };
  for (const auto& c : cases) {
    nlohmann::json doc = {{"versao", "2.6.0"}};
    // An empty entry leaves the field out, which makes the check supply its default address.
    if (!c.url.empty()) doc["url"] = c.url;
    auto info = check(doc.dump());
    ASSERT_TRUE(info) << c.url;
    Launcher l;
    auto e =
        tela::apply_update_answer(1, false, info->download_address, base::config().data_service, l);
    // The notice closes even when the address is refused and nothing opens.
    EXPECT_TRUE(e.dismiss);
    EXPECT_EQ(l.opened.size(), c.opens ? 1u : 0u) << c.url;
  }
}
