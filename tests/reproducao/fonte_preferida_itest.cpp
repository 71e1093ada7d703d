// The best-source worker against the fixture data service: the data service's look-up
// (token, matching and non-matching answers, a late answer) and the race of the sources.
#include <gtest/gtest.h>

#include <chrono>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio_ao_vivo.h"
#include "reproducao/fonte_preferida.h"

namespace {

using namespace std::chrono_literals;
using namespace teste_ao_vivo;
namespace fs = std::filesystem;

// Serves a temporary folder over HTTP, so the files written under `root` decide what each address
// answers, and rules added by a test put delays or error statuses on top. The service's request
// log then shows what the worker really asked for.
class BestSourceService : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.path() / "smart");
    fs::create_directories(root.path() / "s");
    for (const char* n : {"a", "b", "c"})
      apoio::write_all(root.path() / "s" / (std::string(n) + ".ts"), "stream bytes");
  }
  // The look-up's answer for "Canal Ação".
  void answer(const std::string& body) {
    // The file name carries the query exactly as it is sent: a space is %20, "ç" is %C3%A7 and "ã"
    // is %C3%A3. It has to agree with percent_encode_name, or the look-up would not find this
    // answer.
    apoio::write_all(root.path() / "smart" / "canal?nome=Canal%20A%C3%A7%C3%A3o", body);
  }
  // The order fixes the indices the tests expect: a is 0, b is 1, c is 2.
  std::vector<catalogo::ChannelSource> sources() const {
    return channel("Canal Ação", {svc.url("/s/a.ts"), svc.url("/s/b.ts"), svc.url("/s/c.ts")})
        .sources;
  }
  std::string lookup_address() const {
    return reproducao::best_source_lookup_address(svc.base(), "Canal Ação");
  }
  // The log keeps the path and the query apart, so `path` is given without "?nome=...".
  size_t requests_to(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : svc.requests())
      if (r["caminho"] == path) ++n;
    return n;
  }

  // `root` must stay above `svc`: the service is built from its path, and members are destroyed in
  // reverse, so the service goes before its folder.
  apoio::TempDir root;
  apoio::FixtureService svc{root.path()};
};

TEST_F(BestSourceService, LookupSendsTheTokenAndPicksTheMatchingSource) {
  answer(R"({"fonte": {"url": ")" + svc.url("/s/c.ts") + R"("}})");
  // The answer names c.ts, which is index 2 in sources(). Neither the first source nor a default
  // could give that by chance.
  EXPECT_EQ(reproducao::lookup_preferred_source(lookup_address(), "segredo-1", sources()), 2u);
  const auto log = svc.requests();
  ASSERT_EQ(log.size(), 1u);  // no source was probed
  EXPECT_EQ(log[0]["caminho"], "/smart/canal");
  EXPECT_EQ(log[0]["consulta"], "nome=Canal%20A%C3%A7%C3%A3o");
  EXPECT_EQ(log[0]["cabecalhos"]["Authorization"], "Bearer segredo-1");
}

TEST_F(BestSourceService, LookupFailuresFallThrough) {
  const struct {
    std::string body;
    const char* why;
  } cases[] = {
      {R"({"fonte": {"url": "http://elsewhere/x.ts"}})", "no source has that address"},
      {R"({"fonte": {"url": 3}})", "url is not a string"},
      {R"({"fonte": "x"})", "fonte is not an object"},
      {"not json", "body is not JSON"},
  };
  for (const auto& c : cases) {
    answer(c.body);
    EXPECT_FALSE(reproducao::lookup_preferred_source(lookup_address(), "t", sources())) << c.why;
  }
  // Puts a matching answer back, so the two refusals below can't come from the body: the first is
  // due to the token, the second to the status.
  answer(R"({"fonte": {"url": ")" + svc.url("/s/a.ts") + R"("}})");
  EXPECT_FALSE(
      reproducao::lookup_preferred_source(lookup_address(), "bad\r\nX-Injected: 1", sources()))
      << "a token that can't be a header value is not sent";
  // The good body is still on disk, so only the 401 makes this look-up fail.
  svc.rule({{"caminho", "/smart/canal"}, {"status", 401}});
  EXPECT_FALSE(reproducao::lookup_preferred_source(lookup_address(), "t", sources())) << "refused";
}

TEST_F(BestSourceService, LateLookupAnswerIsTakenOnlyWithinItsTime) {
  answer(R"({"fonte": {"url": ")" + svc.url("/s/b.ts") + R"("}})");
  svc.rule({{"caminho", "/smart/canal"}, {"atraso", 0.6}});
  // The 0.6 s delay lies inside the 3000 ms limit here and outside the 300 ms limit below, so the
  // same answer is taken once and given up once.
  EXPECT_EQ(reproducao::lookup_preferred_source(lookup_address(), "t", sources(), 3000ms), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reproducao::lookup_preferred_source(lookup_address(), "t", sources(), 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(BestSourceService, RaceTakesTheFirstSourceToAnswer) {
  // The first source is made the slowest: a answers after 1.5 s, c after 0.5 s and b at once. The
  // expected 1 therefore can't be mistaken for the fallback, which is 0.
  svc.rule({{"caminho", "/s/a.ts"}, {"atraso", 1.5}});
  std::vector<std::string> urls = {svc.url("/s/a.ts"), svc.url("/s/b.ts"), svc.url("/s/c.ts")};
  svc.rule({{"caminho", "/s/c.ts"}, {"atraso", 0.5}});
  EXPECT_EQ(reproducao::race_sources(urls), 1u);
}

TEST_F(BestSourceService, RaceWithoutAnswersGivesTheFirstSource) {
  // Every source fails at once: the result comes without waiting for the window.
  std::vector<std::string> urls = {svc.url("/s/missing1.ts"), svc.url("/s/missing2.ts"),
                                   "http://127.0.0.1:1/refused.ts"};
  auto start = std::chrono::steady_clock::now();
  // The window is 5 s and the bound below is 2 s, so a race that waited out its window would fail
  // here.
  EXPECT_EQ(reproducao::race_sources(urls, 5000ms), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // Sources that hang: the window bounds the wait.
  svc.rule({{"caminho", "/s/b.ts"}, {"atraso", 10}});
  svc.rule({{"caminho", "/s/c.ts"}, {"atraso", 10}});
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(reproducao::race_sources({svc.url("/s/b.ts"), svc.url("/s/c.ts")}, 800ms), 0u);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound sits a little under the 800 ms window to allow for timer slack. The upper one
  // is far below the 10 s delays, so waiting for a source would show.
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 3s);
}

TEST_F(BestSourceService, WorkerUsesTheLookupOnlyOverHttps) {
  answer(R"({"fonte": {"url": ")" + svc.url("/s/c.ts") + R"("}})");
  // With a dead, index 0 can only mean the fallback. Either b or c may win the race, which is why
  // the checks ask only for an index other than 0.
  svc.rule({{"caminho", "/s/a.ts"}, {"status", 404}});
  std::vector<reproducao::BestSourceChosen> got;
  auto sink = [&](reproducao::BestSourceChosen a) { got.push_back(std::move(a)); };

  // A plain-http data service never receives the token: the race decides (a is dead).
  reproducao::BestSourceJob job{.channel_name = "Canal Ação",
                                .sources = sources(),
                                .access_token = "t",
                                .data_service = svc.base(),
                                .row = 7};
  // The sink has been called by the time this returns, as the size check right after it relies on;
  // `got` therefore needs no lock.
  reproducao::choose_best_channel_source(job, sink);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].row, 7u);
  EXPECT_EQ(got[0].channel_name, "Canal Ação");
  EXPECT_NE(got[0].source_index, 0u);
  EXPECT_EQ(requests_to("/smart/canal"), 0u);
  for (const auto& r : svc.requests()) EXPECT_FALSE(r["cabecalhos"].contains("Authorization"));

  // No token: the race alone.
  job.access_token.reset();
  // An https address would allow the look-up, so the missing token is the only thing left that
  // keeps it out.
  job.data_service = "https://127.0.0.1:1";
  reproducao::choose_best_channel_source(job, sink);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].source_index, 0u);
}

}  // namespace
