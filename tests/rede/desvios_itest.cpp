// Redirects on every road that fetches for the player: the guarded fetch (the TV's relay with
// the user's cookies, the player's own without, a phone's) and the guard (the user's road, the
// phones'). A redirect whose body never ends, after an interim answer, naming credentials in
// its Location: each road takes the next hop at once, keeps the redirect's cookie where cookies
// are kept, and sends no credentials on.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio/servidor_roteiro.h"
#include "base/servidor_local.h"
#include "plataforma/rede.h"
#include "rede/busca_guardada.h"
#include "rede/cookies_caminho.h"
#include "rede/formas_guardadas.h"
#include "rede/proxy_caminho.h"

namespace {

// "/ir" answers 100, then 302 to "/fim" of the same server with credentials in the Location
// and a cookie, then a body until its client leaves: on a connection that closes, or chunked
// on one left open (a guard that kept it half-read would get that body as its next answer).
// "/fim" answers "ok" and keeps the request's head.
class EndlessRedirect {
 public:
  EndlessRedirect(bool kept, const std::string& address)
      : server_(
            [this, kept](int fd, const std::string& head) {
              const std::string host(base::header_value(head, "host").value_or(""));
              if (!head.starts_with("GET /ir ")) {
                {
                  std::lock_guard lock(mutex_);
                  final_heads_.push_back(head);
                }
                (void)plataforma::write_all(
                    fd,
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
                return;
              }
              if (!plataforma::write_all(
                      fd,
                      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: http://u:pw@" +
                          host + "/fim\r\nSet-Cookie: ida=1; Path=/\r\n" +
                          (kept ? "Transfer-Encoding: chunked\r\n\r\n"
                                : "Connection: close\r\n\r\n")))
                return;
              const std::string filler(16 * 1024, 'x');
              const std::string piece = kept ? "4000\r\n" + filler + "\r\n" : filler;
              // Paced, so a reader that reads on doesn't cost a core; ends when the reader
              // leaves or the server stops.
              while (plataforma::write_all(fd, piece)) {
                body_sent_ += filler.size();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
            },
            address) {}

  std::string at() const { return server_.at(); }
  size_t body_sent() const { return body_sent_; }
  std::vector<std::string> final_heads() {
    std::lock_guard lock(mutex_);
    return final_heads_;
  }

 private:
  std::atomic<size_t> body_sent_{0};
  std::mutex mutex_;
  std::vector<std::string> final_heads_;  // guarded by mutex_
  apoio::ScriptedServer server_;          // last: stopped before the rest goes
};

// The guard's answer to one request for `address` on one road, read whole.
std::string guard_answer(const std::string& address, bool users_road) {
  auto pair = plataforma::socket_pair();
  if (!pair) return {};
  rede::GuardedPathRequest request;
  request.address = address;
  request.users_road = users_road;
  rede::serve_guarded_path(pair->first, request, users_road ? "127.0.0.1:9/u/chave" : "127.0.0.1:9",
                           true);
  plataforma::close_socket(pair->first);
  std::string reply;
  const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (plataforma::read_some(pair->second, reply, 1 << 20, due) == plataforma::ReadResult::Data) {
  }
  plataforma::close_socket(pair->second);
  return reply;
}

enum class Road { TvRelay, PlayersOwn, Phones, GuardUsers, GuardPhones };

const char* road_name(Road road) {
  switch (road) {
    case Road::TvRelay:
      return "fetch with the user's cookies (the TV's relay)";
    case Road::PlayersOwn:
      return "fetch without cookies";
    case Road::Phones:
      return "fetch for a phone";
    case Road::GuardUsers:
      return "guard, the user's road";
    case Road::GuardPhones:
      return "guard, the phones' road";
  }
  return "";
}

// Follows the redirect of `origin` on `road` and checks what the next hop saw.
void follow_on(Road road, bool kept, const std::string& address) {
  SCOPED_TRACE(std::string(road_name(road)) + (kept ? ", kept connection" : ", Connection: close"));
  EndlessRedirect origin(kept, address);
  const std::string next = "http://" + origin.at() + "/fim";
  const bool guard = road == Road::GuardUsers || road == Road::GuardPhones;
  const bool users = road == Road::GuardUsers;
  rede::CookieJar jar;
  rede::GuardedFetchConfig config;
  config.user_agent = "UA";
  config.max_bytes = 1 << 20;
  config.overall_timeout = std::chrono::seconds(5);
  if (road == Road::TvRelay) config.cookies = &jar;
  if (road == Road::Phones) config.for_peer = rede::FetchPeer{};
  const auto start = std::chrono::steady_clock::now();
  const std::string reply = guard ? guard_answer("http://" + origin.at() + "/ir", users) : "";
  const auto got = guard ? rede::GuardedFetch{}
                         : rede::guarded_get("http://" + origin.at() + "/ir", config, false);
  std::printf(
      "  %-50s %-20s %6.0f ms, %8zu bytes of the redirect's body sent\n", road_name(road),
      kept ? "kept connection" : "Connection: close",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
      origin.body_sent());
  if (guard) {
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 302 ")) << reply.substr(0, 200);
    const std::string location(base::header_value(reply, "location").value_or(""));
    const size_t form = location.find(rede::kGuardedPathPrefix, std::string_view("http://").size());
    EXPECT_EQ(rede::address_of_guarded_path(location.substr(std::min(form, location.size()))), next)
        << location;
    const std::string final_reply = guard_answer(next, users);
    EXPECT_TRUE(final_reply.starts_with("HTTP/1.1 200 ")) << final_reply.substr(0, 200);
    EXPECT_TRUE(final_reply.ends_with("\r\n\r\nok")) << final_reply.substr(0, 200);
  } else {
    ASSERT_TRUE(got.result) << "the redirect's body held the fetch";
    EXPECT_EQ(got.result->body, "ok");
    EXPECT_EQ(got.result->final_url, next);
  }
  const auto heads = origin.final_heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_FALSE(base::header_value(heads[0], "authorization")) << heads[0];
  const std::string cookie(base::header_value(heads[0], "cookie").value_or(""));
  if (road == Road::TvRelay || road == Road::GuardUsers)
    EXPECT_NE(cookie.find("ida=1"), std::string::npos) << "the redirect's cookie: " << heads[0];
  else
    EXPECT_EQ(cookie, "") << "a road without the user's cookies";
}

// Runs `body` on a thread in a network namespace of its own, where 198.18.0.0/24 is this
// host's but no interface's, so a phone's road may reach a server there. False when no
// namespace can be made (that needs root).
bool in_a_network_of_its_own(const std::function<void()>& body) {
  bool made = false;
  std::thread([&] {
    // A namespace is the calling thread's alone; the sockets made here stay in it.
    if (::unshare(CLONE_NEWNET) != 0) return;
    made = std::system("ip link set lo up && ip route add local 198.18.0.0/24 dev lo") == 0;
    if (made) body();
  }).join();
  return made;
}

TEST(Redirects, AnEndlessBodyIsLeftUnreadAndCredentialsStayBehind) {
  for (bool kept : {false, true})
    for (Road road : {Road::TvRelay, Road::PlayersOwn, Road::GuardUsers})
      follow_on(road, kept, "127.0.0.1");
}

// A phone's roads never reach this host: a server on another address of a namespace of its
// own stands for the network.
TEST(Redirects, AnEndlessBodyIsLeftUnreadOnThePhonesRoads) {
  const bool ran = in_a_network_of_its_own([] {
    for (bool kept : {false, true})
      for (Road road : {Road::Phones, Road::GuardPhones}) follow_on(road, kept, "198.18.0.5");
  });
  if (!ran) GTEST_SKIP() << "no network namespace (needs root)";
}

}  // namespace
