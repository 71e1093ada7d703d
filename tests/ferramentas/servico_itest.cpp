// Self-test of the fixture data service that the other integration tests rely on.
#include "apoio/servico.h"

#include <gtest/gtest.h>

#include <chrono>

#include "apoio/apoio.h"

namespace {

TEST(FixtureService, ServesRecordsAndAppliesRules) {
  apoio::TempDir root;
  apoio::write_all(root.path() / "mirror" / "a.txt", "conteúdo");
  // The query is part of the file name, so the request below with the same query gets this
  // content.
  apoio::write_all(root.path() / "smart" / "canal?nome=Globo", "fonte 2");
  apoio::FixtureService svc(root.path());

  long status = 0;
  EXPECT_EQ(apoio::http_get_for_test(svc.url("/mirror/a.txt"), &status), "conteúdo");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(apoio::http_get_for_test(svc.url("/smart/canal?nome=Globo")), "fonte 2");
  apoio::http_get_for_test(svc.url("/../etc/passwd"), &status);
  EXPECT_EQ(status, 404);
  apoio::http_post_for_test(svc.url("/v1/hello"), R"({"a":1})");

  auto log = svc.requests();
  // The refused path is logged too: two files, the 404 and the POST make four, which puts the
  // query at index 1 and the POST at 3.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1]["consulta"], "nome=Globo");
  EXPECT_EQ(log[3]["metodo"], "POST");
  EXPECT_EQ(log[3]["corpo"], R"({"a":1})");

  svc.rule({{"caminho", "/mirror/a.txt"}, {"status", 503}});
  apoio::http_get_for_test(svc.url("/mirror/a.txt"), &status);
  EXPECT_EQ(status, 503);
  // From here the same path answers with its file again, only late: the earlier 503 no longer
  // applies.
  svc.rule({{"caminho", "/mirror/a.txt"}, {"atraso", 0.3}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(apoio::http_get_for_test(svc.url("/mirror/a.txt")), "conteúdo");
  // Ten milliseconds under the 0.3 s delay, as slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
  // A counted rule answers that many requests, then the file answers again.
  svc.rule({{"caminho", "/mirror/a.txt"}, {"status", 503}, {"vezes", 2}});
  for (long expected : {503L, 503L, 200L}) {
    apoio::http_get_for_test(svc.url("/mirror/a.txt"), &status);
    EXPECT_EQ(status, expected);
  }
  // Nine requests have been made by now, so an empty log can only come from this call.
  svc.clear();
  EXPECT_EQ(svc.requests().size(), 0u);
}

}  // namespace
