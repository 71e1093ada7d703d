// The user's road through the real guard: a provider's cookie goes back to that provider
// alone, under its path, also when it came with a redirect; libmpv never sees it.
#include <gtest/gtest.h>

#include <string>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "catalogo/proxy_guardado.h"

namespace {

// Sets up two local origins, reaches both through the guard's own address, and reads from each
// origin's record the Cookie header that arrived. The playlist answer plants one cookie and a
// redirect plants another, so the order of the requests matters. cookie_sent returns the first
// recorded request for a path, and its "(not asked)" keeps a request that never arrived apart from
// one that came without a cookie.
std::string cookie_sent(const apoio::FixtureService& origin, const std::string& path) {
  for (const auto& r : origin.requests())
    if (r["caminho"] == path) return r["cabecalhos"].value("Cookie", "");
  return "(not asked)";
}

TEST(UsersRoadCookies, GoBackToTheirOriginAndPathOnly) {
  apoio::TempDir root;
  apoio::FixtureService a(root.path()), b(root.path());
  a.rule({{"caminho", "/live/lista.m3u8"},
          {"corpo", "#EXTM3U\n#EXTINF:1,\nparte.ts\n"},
          {"cabecalhos", {{"Set-Cookie", "tok=abc; Path=/live"}}}});
  a.rule({{"caminho", "/ir"},
          {"status", 302},
          {"cabecalhos", {{"Location", "/live/lista.m3u8"}, {"Set-Cookie", "red=1; Path=/"}}}});
  for (auto* s : {&a, &b}) s->rule({{"caminho", "/live/parte.ts"}, {"corpo", "ts"}});
  const auto users = catalogo::users_guard_address();
  ASSERT_TRUE(users);
  auto through = [&](const apoio::FixtureService& s, const std::string& path) {
    return "http://" + *users + "/g/http/127.0.0.1:" + std::to_string(s.port()) + path;
  };

  long status = 0;
  const std::string list = apoio::http_get_for_test(through(a, "/live/lista.m3u8"), &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(list.find(through(a, "/live/parte.ts")), std::string::npos) << list;
  apoio::http_get_for_test(through(a, "/live/parte.ts"));
  apoio::http_get_for_test(through(a, "/vod/outra.ts"));
  apoio::http_get_for_test(through(b, "/live/parte.ts"));
  EXPECT_EQ(cookie_sent(a, "/live/parte.ts"), "tok=abc");
  EXPECT_EQ(cookie_sent(a, "/vod/outra.ts"), "");
  EXPECT_EQ(cookie_sent(b, "/live/parte.ts"), "") << "another origin";

  apoio::http_get_for_test(through(a, "/ir"), &status);
  EXPECT_EQ(status, 302);
  // parte.ts was already asked with tok alone, and cookie_sent returns the first match, so that
  // older request must be gone before the next check. The rule is then set again.
  a.clear();
  a.rule({{"caminho", "/live/parte.ts"}, {"corpo", "ts"}});
  apoio::http_get_for_test(through(a, "/live/parte.ts"));
  // The cookie of the longer path, /live, comes before the one of /.
  EXPECT_EQ(cookie_sent(a, "/live/parte.ts"), "tok=abc; red=1");
}

}  // namespace
