// The user's road through the real guard: a provider's cookie goes back to that provider's
// host alone (on any of its ports), under its path, also when it came with a redirect; libmpv
// never sees it. The jar is the run's: each test's hosts are its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/servidor_roteiro.h"
#include "plataforma/rede.h"
#include "rede/cookies_caminho.h"
#include "rede/proxy_guardado.h"

namespace {

std::string cookie_sent(const apoio::FixtureService& origin, const std::string& path) {
  for (const auto& r : origin.requests())
    if (r["caminho"] == path) return r["cabecalhos"].value("Cookie", "");
  return "(not asked)";
}

TEST(UsersRoadCookies, GoBackToTheirOriginAndPathOnly) {
  apoio::TempDir root;
  apoio::FixtureService a(root.path()), b(root.path(), "", "127.0.0.3");
  a.rule({{"caminho", "/live/lista.m3u8"},
          {"corpo", "#EXTM3U\n#EXTINF:1,\nparte.ts\n"},
          {"cabecalhos", {{"Set-Cookie", "tok=abc; Path=/live"}}}});
  a.rule({{"caminho", "/ir"},
          {"status", 302},
          {"cabecalhos", {{"Location", "/live/lista.m3u8"}, {"Set-Cookie", "red=1; Path=/"}}}});
  for (auto* s : {&a, &b}) s->rule({{"caminho", "/live/parte.ts"}, {"corpo", "ts"}});
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  auto through = [&](const apoio::FixtureService& s, const std::string& path) {
    const std::string host = &s == &a ? "volta.localhost" : "127.0.0.3";
    return "http://" + *users + "/g/http/" + host + ":" + std::to_string(s.port()) + path;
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
  EXPECT_EQ(cookie_sent(b, "/live/parte.ts"), "") << "another host";

  apoio::http_get_for_test(through(a, "/ir"), &status);
  EXPECT_EQ(status, 302);
  a.clear();
  a.rule({{"caminho", "/live/parte.ts"}, {"corpo", "ts"}});
  apoio::http_get_for_test(through(a, "/live/parte.ts"));
  EXPECT_EQ(cookie_sent(a, "/live/parte.ts"), "tok=abc; red=1");
}

// Ports don't keep cookies apart (RFC 6265): a redirect from one port of a host to another
// carries the cookie it set, as the media library alone sends it.
TEST(UsersRoadCookies, ARedirectToAnotherPortOfItsHostCarriesItsCookie) {
  apoio::TempDir root;
  apoio::FixtureService from(root.path()), to(root.path());
  const std::string host = "portas.localhost:";
  to.rule({{"caminho", "/live/lista.m3u8"}, {"corpo", "#EXTM3U\n#EXTINF:1,\nparte.ts\n"}});
  from.rule({{"caminho", "/ir"},
             {"status", 302},
             {"cabecalhos",
              {{"Location", "http://" + host + std::to_string(to.port()) + "/live/lista.m3u8"},
               {"Set-Cookie", "hop=a; Path=/"}}}});
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  auto through = [&](const apoio::FixtureService& s, const std::string& path) {
    return "http://" + *users + "/g/http/" + host + std::to_string(s.port()) + path;
  };
  long status = 0;
  apoio::http_get_for_test(through(from, "/ir"), &status);
  EXPECT_EQ(status, 302);
  apoio::http_get_for_test(through(to, "/live/lista.m3u8"), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(cookie_sent(to, "/live/lista.m3u8"), "hop=a");
}

// A hostile machine (127.0.0.2) answering on many ports, each reply setting the store's share of
// cookies for that origin: the provider's session cookie stays, since room is made at the
// machine that holds the most.
TEST(UsersRoadCookies, AServerOnManyPortsCantPushOutAProvidersSession) {
  apoio::TempDir root;
  apoio::FixtureService provider(root.path());
  provider.rule({{"caminho", "/live/lista.m3u8"},
                 {"corpo", "#EXTM3U\n#EXTINF:1,\nparte.ts\n"},
                 {"cabecalhos", {{"Set-Cookie", "sessao=provedor; Path=/"}}}});
  provider.rule({{"caminho", "/live/parte.ts"}, {"corpo", "ts"}});
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n";
  for (size_t i = 0; i < rede::kMaxCookiesPerDomain; ++i)
    reply += "Set-Cookie: h" + std::to_string(i) + "=x; Path=/\r\n";
  reply += "Content-Length: 2\r\nConnection: close\r\n\r\nts";
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  auto through = [&](const std::string& at, const std::string& path) {
    return "http://" + *users + "/g/http/" + at + path;
  };
  const std::string at = "provedor.localhost:" + std::to_string(provider.port());
  long status = 0;
  apoio::http_get_for_test(through(at, "/live/lista.m3u8"), &status);
  ASSERT_EQ(status, 200);
  std::vector<std::unique_ptr<apoio::ScriptedServer>> hostile;
  for (int i = 0; i < 21; ++i)
    hostile.push_back(std::make_unique<apoio::ScriptedServer>(
        [&reply](int fd) { (void)plataforma::write_all(fd, reply); }, "127.0.0.2"));
  for (int round = 0; round < 2; ++round)
    for (const auto& h : hostile) apoio::http_get_for_test(through(h->at(), "/seg.ts"));
  apoio::http_get_for_test(through(at, "/live/parte.ts"), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(cookie_sent(provider, "/live/parte.ts"), "sessao=provedor");
}

// One machine under many names: every "sN.localhost" is 127.0.0.1 (libcurl answers those
// names itself), each name's second answer, on the connection the guard kept from its first,
// setting as many cookies as the provider on 127.0.0.2 holds. The store counts them all under
// the address they came from, so the machine pays with its own oldest; counted by name, each
// would tie with the provider, whose session is the oldest.
TEST(UsersRoadCookies, ManyNamesOfOneMachineCantPushOutAProvidersSession) {
  constexpr size_t kProviderCookies = 10;
  apoio::TempDir root;
  apoio::FixtureService provider(root.path(), "", "127.0.0.2");
  provider.rule({{"caminho", "/live/lista.m3u8"},
                 {"corpo", "#EXTM3U\n#EXTINF:1,\nparte.ts\n"},
                 {"cabecalhos", {{"Set-Cookie", "sessao=provedor; Path=/"}}}});
  for (size_t i = 1; i < kProviderCookies; ++i)
    provider.rule({{"caminho", "/live/k" + std::to_string(i)},
                   {"corpo", "k"},
                   {"cabecalhos", {{"Set-Cookie", "k" + std::to_string(i) + "=1; Path=/"}}}});
  provider.rule({{"caminho", "/live/parte.ts"}, {"corpo", "ts"}});
  const std::string first =
      "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 2\r\n\r\nts";
  std::string second = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n";
  for (size_t i = 0; i < kProviderCookies; ++i)
    second += "Set-Cookie: h" + std::to_string(i) + "=x; Path=/\r\n";
  second += "Content-Length: 2\r\nConnection: close\r\n\r\nts";
  std::atomic<size_t> kept{0};
  apoio::ScriptedServer hostile([&](int fd) {
    if (!plataforma::write_all(fd, first)) return;
    std::string head;
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos)
      if (plataforma::read_some(fd, head, 65536, due) != plataforma::ReadResult::Data) return;
    ++kept;
    (void)plataforma::write_all(fd, second);
  });
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  auto through = [&](const std::string& at, const std::string& path) {
    return "http://" + *users + "/g/http/" + at + path;
  };
  const std::string at = "127.0.0.2:" + std::to_string(provider.port());
  long status = 0;
  apoio::http_get_for_test(through(at, "/live/lista.m3u8"), &status);
  ASSERT_EQ(status, 200);
  for (size_t i = 1; i < kProviderCookies; ++i)
    apoio::http_get_for_test(through(at, "/live/k" + std::to_string(i)));
  // Enough names to fill the store from this machine alone, and one more.
  const size_t names = rede::kMaxCookies / kProviderCookies + 1;
  const auto start = std::chrono::steady_clock::now();
  for (size_t n = 0; n < names; ++n) {
    const std::string name =
        "s" + std::to_string(n) + ".localhost:" + std::to_string(hostile.port());
    for (int twice = 0; twice < 2; ++twice) {
      apoio::http_get_for_test(through(name, "/seg.ts"), &status);
      ASSERT_EQ(status, 200) << name;
    }
  }
  EXPECT_EQ(kept, names) << "each name's second request came on its kept connection";
  std::printf("%zu names of one machine: %.1f s\n", names,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  apoio::http_get_for_test(through(at, "/live/parte.ts"), &status);
  EXPECT_EQ(status, 200);
  const std::string sent = cookie_sent(provider, "/live/parte.ts");
  EXPECT_NE(sent.find("sessao=provedor"), std::string::npos) << sent;
}

// A server on 127.0.0.1 that answers every request, on a thread of its own, with `reply`;
// it lives until the process ends (the test that uses it ends its process).
uint16_t serve_for_ever(std::string reply) {
  auto l = plataforma::listen_tcp("127.0.0.1", 0, nullptr);
  if (!l) std::abort();
  std::thread([fd = l->fd, reply] {
    while (auto c = plataforma::accept_connection(fd)) {
      std::thread([c = c->fd, &reply] {
        std::string head;
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos &&
               plataforma::read_some(c, head, 65536, due) == plataforma::ReadResult::Data) {
        }
        // Answered a little later, so transfers are under way whenever the process ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        (void)plataforma::write_all(c, reply);
        plataforma::close_socket(c);
      }).detach();
    }
  }).detach();
  return l->port;
}

// The user quits while the channel's segments set cookies: the guard's connection threads
// still keep cookies while the process ends, and it ends cleanly. An exit hook made before
// the jar's first use runs after anything exit destroys of it, and gives those threads time.
// Each segment's cookies are new (no Path: each segment's own folder), from eight origins,
// so the store keeps growing.
void exit_while_cookies_arrive() {
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
  static const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
      "Set-Cookie: c=3; Max-Age=60\r\nContent-Length: 2\r\nConnection: close\r\n\r\nts";
  const auto users = rede::users_guard_address();
  if (!users) std::exit(3);
  std::atomic<int> fetched{0};
  for (int t = 0; t < 8; ++t)
    std::thread([&, t, port = serve_for_ever(reply)] {
      for (int i = 0;; ++i) {
        apoio::http_get_for_test("http://" + *users + "/g/http/127.0.0.1:" + std::to_string(port) +
                                 "/live/s" + std::to_string(t) + "-" + std::to_string(i) + "/v.ts");
        ++fetched;
      }
    }).detach();
  while (fetched < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::exit(0);
}

TEST(UsersRoadCookies, TheProcessEndsCleanlyWhileCookiesArrive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 3; ++run)
    EXPECT_EXIT(exit_while_cookies_arrive(), ::testing::ExitedWithCode(0), "") << "run " << run;
}

}  // namespace
