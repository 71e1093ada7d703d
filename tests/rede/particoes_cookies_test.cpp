// The user's road's cookies kept apart per channel: each row is a hostile channel of the
// user's lists that would reach, push out or overwrite a provider's session in a shared
// store; the provider logged in once and rotates a cookie on each list answer. Then the
// partitions' names and their bound, and a cookie set again inside one partition.
#include "rede/particoes_cookies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "rede/formas_guardadas.h"

namespace {

const auto t0 = std::chrono::system_clock::from_time_t(1'700'000'000);

struct ProviderRoad {
  // What its list request sends; the answer sets the next value of a rotating cookie, and
  // the first one logs in.
  std::string tune() {
    rede::CookieJar::Exchange ex;
    const std::string sent = jar->for_request(kList, t0, &ex);
    if (rotations == 0) jar->keep(kList, "sess=VSECRET; Path=/", t0, ip, &ex);
    jar->keep(kList, "rot=" + std::to_string(++rotations) + "; Path=/", t0, ip, &ex);
    return sent;
  }
  // Whether its next tune carries its session and its latest rotation alone.
  void tunes_with_its_session(std::string_view why) {
    const std::string expected = "sess=VSECRET; rot=" + std::to_string(rotations);
    EXPECT_EQ(tune(), expected) << why;
  }

  inline static const std::string kList = "https://tv.provedor.example/live/canal.m3u8";
  std::shared_ptr<rede::CookieJar> jar;
  std::optional<plataforma::IpAddress> ip = plataforma::parse_ip("192.0.2.10");
  int rotations = 0;
};

TEST(CookiePartitions, AHostileChannelNeverReachesNorPushesOutAProvidersSession) {
  using Jar = rede::CookieJar;
  const auto provider_ip = plataforma::parse_ip("192.0.2.10");
  const struct {
    std::string_view why;
    std::string channel;  // the hostile channel's address, as the user's list names it
    std::function<void(Jar&)> plays;
  } cases[] = {
      {"1,000 variants on 1,000 IPv6 /64s, 1 cookie each", "http://mestre.example/m.m3u8",
       [](Jar& j) {
         for (int m = 0; m < 1000; ++m) {
           const std::string net = "2001:db8:7:" + std::to_string(m);
           j.keep("http://[" + net + "::1]/v.m3u8", "h=1; Path=/", t0,
                  plataforma::parse_ip(net + "::1"));
         }
       }},
      {"1,000 names on the provider's own address, 1 cookie each", "http://s0.cdn.example/m.m3u8",
       [&](Jar& j) {
         for (int n = 0; n < 1000; ++n)
           j.keep("http://s" + std::to_string(n) + ".cdn.example/v.m3u8", "h=1; Path=/", t0,
                  provider_ip);
       }},
      {"a sibling name tosses a session of its own", "http://evil.provedor.example/x.m3u8",
       [](Jar& j) {
         j.keep("http://evil.provedor.example/x.m3u8",
                "sess=EVIL; Domain=provedor.example; Path=/live/", t0);
       }},
      {"a redirect to the provider's logout", "http://mau.example/canal.m3u8",
       [](Jar& j) {
         Jar::Exchange ex;
         // What the logout is asked with, and its deletion: the hostile channel's alone.
         EXPECT_EQ(j.for_request("https://tv.provedor.example/sair", t0, &ex), "");
         j.keep("https://tv.provedor.example/sair", "sess=; Max-Age=0; Path=/", t0, std::nullopt,
                &ex);
       }},
      {"a sister site's three 4,000-byte Domain= cookies and fifty small ones",
       "https://radio.provedor.example/r.m3u8",
       [](Jar& j) {
         for (int i = 0; i < 3; ++i)
           j.keep("https://radio.provedor.example/r.m3u8",
                  "big" + std::to_string(i) + "=" + std::string(4000, 'x') +
                      "; Domain=provedor.example; Path=/",
                  t0);
         Jar::Exchange ex;
         for (int i = 0; i < 50; ++i)
           j.keep("https://radio.provedor.example/r.m3u8",
                  "d" + std::to_string(i) + "=1; Domain=provedor.example; Path=/", t0, std::nullopt,
                  &ex);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    rede::CookiePartitions partitions;
    ProviderRoad provider;
    const std::string own = rede::cookie_partition_of(ProviderRoad::kList);
    provider.jar = partitions.jar(own);
    partitions.play(own);
    provider.tune();
    provider.tunes_with_its_session("before");
    const std::string hostile = rede::cookie_partition_of(c.channel);
    ASSERT_NE(hostile, own);
    partitions.play(hostile);
    c.plays(*partitions.jar(hostile));
    partitions.play(own);
    for (int again = 0; again < 2; ++again) provider.tunes_with_its_session("after");
  }
}

// Inside one channel's partition a full store still makes room at the machine holding the
// most; among as many, the one that gained a cookie last gives. A provider rotating a cookie
// on each answer gains nothing by it: its session stays while machines that joined later give.
TEST(CookiePartitions, ACookieSetAgainIsAUseNotAGain) {
  ProviderRoad provider;
  provider.jar = std::make_shared<rede::CookieJar>();
  provider.tune();
  for (size_t m = 0; m < rede::kMaxCookies / 2 - 1; ++m)
    for (int c = 0; c < 2; ++c)
      provider.jar->keep("http://h" + std::to_string(m) + ".example/v.m3u8",
                         "c" + std::to_string(c) + "=1; Path=/", t0,
                         plataforma::parse_ip("10.9." + std::to_string(m / 250) + "." +
                                              std::to_string(m % 250 + 1)));
  for (int tune = 0; tune < 3; ++tune) {
    provider.tunes_with_its_session("tune " + std::to_string(tune));
    provider.jar->keep("http://nova" + std::to_string(tune) + ".example/v.m3u8", "n=1; Path=/", t0,
                       plataforma::parse_ip("10.8.0." + std::to_string(tune + 1)));
  }
  provider.tunes_with_its_session("last");
}

// A partition is an origin: scheme, host and port, whatever the path; its name is 16 hex
// digits, and only names of that shape take the user's form.
TEST(CookiePartitions, OneOriginOnePartition) {
  const std::string p = rede::cookie_partition_of("https://tv.provedor.example/live/a.m3u8");
  EXPECT_TRUE(rede::is_cookie_partition(p)) << p;
  for (const char* same : {"https://tv.provedor.example/vod/b.mp4?x=1",
                           "HTTPS://TV.Provedor.Example:443/", "https://tv.provedor.example"})
    EXPECT_EQ(rede::cookie_partition_of(same), p) << same;
  for (const char* other :
       {"http://tv.provedor.example/live/a.m3u8", "https://tv.provedor.example:8443/live/a.m3u8",
        "https://provedor.example/live/a.m3u8", "https://evil.tv.provedor.example/live/a.m3u8"})
    EXPECT_NE(rede::cookie_partition_of(other), p) << other;
  EXPECT_EQ(rede::cookie_partition_of("not an address"), "");
  for (const char* bad : {"", "0123456789abcde", "0123456789abcdeF", "0123456789abcdef0", "../g"})
    EXPECT_FALSE(rede::is_cookie_partition(bad)) << bad;

  // The form names it, and the guard reads it back; a malformed one opens nothing.
  constexpr std::string_view key = "0123456789abcdef0123456789abcdef";
  const std::string form = rede::guarded_form(rede::users_guard("127.0.0.1:7000", key, p),
                                              "http://127.0.0.1:8780/a.m3u8");
  // What it reads points into the path, which must outlive it.
  const std::string path = form.substr(std::string("http://127.0.0.1:7000").size());
  const auto users = rede::users_path(path, key);
  ASSERT_TRUE(users);
  EXPECT_EQ(users->partition, p);
  EXPECT_EQ(rede::address_of_guarded_path(users->inner), "http://127.0.0.1:8780/a.m3u8");
  for (const std::string bad : {"/p//g/http/h:80/", "/p/0123456789ABCDEF/g/http/h:80/",
                                "/p/0123456789abcdef/x/http/h:80/", "/p/../g/http/h:80/"})
    EXPECT_FALSE(rede::users_path("/u/" + std::string(key) + bad, key)) << bad;
}

// The least recently played partition goes first; the one played last never, however many a
// stale address makes meanwhile.
TEST(CookiePartitions, TheLeastRecentlyPlayedGoFirstThePlayingNever) {
  rede::CookiePartitions partitions(3);
  for (const char* name : {"a", "b", "c"}) {
    partitions.play(name);
    partitions.jar(name)->keep("http://h.example/", std::string(name) + "=1", t0);
  }
  partitions.play("a");
  partitions.play("d");  // "b" was played longest ago
  EXPECT_EQ(partitions.size(), 3u);
  EXPECT_EQ(partitions.jar("a")->for_request("http://h.example/", t0), "a=1");
  EXPECT_EQ(partitions.jar("c")->for_request("http://h.example/", t0), "c=1");
  partitions.play("c");
  for (const char* stale : {"x", "y", "z"}) partitions.jar(stale);
  EXPECT_EQ(partitions.size(), 3u);
  EXPECT_EQ(partitions.jar("c")->for_request("http://h.example/", t0), "c=1") << "the playing";
  EXPECT_EQ(partitions.jar("a")->for_request("http://h.example/", t0), "") << "made afresh";
}

}  // namespace
