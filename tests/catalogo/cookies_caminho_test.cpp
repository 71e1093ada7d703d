// The user's road's cookie jar: each row keeps one Set-Cookie answer of one address and asks
// what another request gets back.
#include "catalogo/cookies_caminho.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
const auto t0 = std::chrono::system_clock::from_time_t(1'700'000'000);

TEST(UsersCookieJar, SendsACookieOnlyWhereItsOriginAndPathAllow) {
  const std::string list = "http://cdn.example:8080/live/index.m3u8";
  const struct {
    std::string_view set_cookie;
    std::string asked;
    std::string want;
    std::string_view why;
  } cases[] = {
      {"tok=abc; Path=/live", "http://cdn.example:8080/live/seg-1.ts", "tok=abc", "under its path"},
      {"tok=abc; Path=/live", "http://cdn.example:8080/livex/seg.ts", "", "a prefix, not a path"},
      {"tok=abc; Path=/live", "http://cdn.example:8080/vod/a.ts", "", "another path"},
      {"tok=abc; Path=/", "http://cdn.example:8081/live/a.ts", "", "another port"},
      {"tok=abc; Path=/", "https://cdn.example:8080/live/a.ts", "", "another scheme"},
      {"tok=abc; Path=/", "http://outro.example:8080/live/a.ts", "", "another host"},
      {"tok=abc; Domain=example; Path=/", "http://b.example:8080/a.ts", "",
       "a Domain never reaches a sibling"},
      {"tok=abc; Domain=.CDN.example; Path=/", "http://cdn.example:8080/a.ts", "tok=abc",
       "a Domain that covers the host"},
      {"tok=abc; Domain=outro.example; Path=/", "http://cdn.example:8080/a.ts", "",
       "a Domain that does not cover the host: dropped"},
      {"tok=abc", "http://cdn.example:8080/live/a.ts", "tok=abc", "no Path: the directory"},
      {"tok=abc", "http://cdn.example:8080/a.ts", "", "no Path: not above the directory"},
      {"tok=abc; Path=rel", "http://cdn.example:8080/live/x/a.ts", "tok=abc",
       "a Path that is not one: the directory"},
      {"tok=abc; Secure; Path=/", "http://cdn.example:8080/a.ts", "", "secure over http"},
      {"tok=abc; Max-Age=0; Path=/", "http://cdn.example:8080/a.ts", "", "Max-Age 0"},
      {"tok=abc; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Path=/", "http://cdn.example:8080/a.ts", "",
       "expired"},
      {"tok=abc; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Path=/",
       "http://cdn.example:8080/a.ts", "tok=abc", "Max-Age wins over Expires"},
      {"tok=abc; Expires=Fri, 31 Dec 9999 23:59:59 GMT; Path=/", "http://cdn.example:8080/a.ts",
       "tok=abc", "the usual \"never\": past the clock's range, kept"},
      {"tok=abc; Expires=Sat, 12 Apr 2262 00:00:00 GMT; Path=/", "http://cdn.example:8080/a.ts",
       "tok=abc", "just past the clock's range"},
      {"=abc; Path=/", "http://cdn.example:8080/a.ts", "", "no name"},
      {"semvalor; Path=/", "http://cdn.example:8080/a.ts", "", "no pair"},
  };
  for (const auto& c : cases) {
    catalogo::CookieJar jar;
    jar.keep(list, c.set_cookie, t0);
    EXPECT_EQ(jar.for_request(c.asked, t0), c.want) << c.why;
  }
}

TEST(UsersCookieJar, ReplacesExpiresAndBoundsWhatItKeeps) {
  const std::string at = "http://cdn.example/live/index.m3u8";
  const std::string seg = "http://cdn.example/live/a.ts";
  catalogo::CookieJar jar;
  jar.keep(at, "a=1; Path=/", t0);
  jar.keep(at, "b=2; Path=/live; Max-Age=10", t0);
  jar.keep(at, "a=3; Path=/", t0);                  // the same name and path: replaced
  EXPECT_EQ(jar.for_request(seg, t0), "b=2; a=3");  // the longer path first
  EXPECT_EQ(jar.for_request(seg, t0 + 11s), "a=3");
  jar.keep(at, "a=x; Path=/; Max-Age=-1", t0);  // deleted by the origin
  EXPECT_EQ(jar.for_request(seg, t0), "b=2");

  catalogo::CookieJar full;
  for (size_t i = 0; i < catalogo::kMaxCookiesPerOrigin + 5; ++i)
    full.keep(at, "c" + std::to_string(i) + "=v; Path=/", t0);
  const std::string header = full.for_request(seg, t0);
  EXPECT_EQ(header.find("c4=v"), std::string::npos) << "the oldest went first";
  EXPECT_NE(header.find("c5=v"), std::string::npos);
  EXPECT_EQ(std::count(header.begin(), header.end(), '='),
            static_cast<long>(catalogo::kMaxCookiesPerOrigin));
  // A date past the clock's range renews the cookie; it does not delete it.
  jar.keep(at, "b=4; Path=/live; Expires=Fri, 31 Dec 9999 23:59:59 GMT", t0);
  EXPECT_EQ(jar.for_request(seg, t0 + 24h), "b=4");
  EXPECT_EQ(jar.for_request(seg, t0 + 401 * 24h), "") << "400 days at most";

  catalogo::CookieJar big;
  big.keep(at, "g=" + std::string(catalogo::kMaxCookieBytes, 'x'), t0);
  EXPECT_EQ(big.for_request(seg, t0), "");
}

// A full store makes room at the machine holding the most, its ports together: a server
// answering on many ports can't push out another provider's session cookie.
TEST(UsersCookieJar, AFullStoreMakesRoomAtTheMachineHoldingTheMost) {
  catalogo::CookieJar jar;
  const std::string provider = "https://provedor.example/live/index.m3u8";
  jar.keep(provider, "sessao=1; Path=/", t0);
  jar.keep("http://10.0.0.7:80/a.m3u8", "outro=1; Path=/", t0);
  for (int port = 9000; port < 9021; ++port)
    for (size_t i = 0; i < catalogo::kMaxCookiesPerOrigin; ++i)
      jar.keep("http://10.206.0.2:" + std::to_string(port) + "/x",
               "c" + std::to_string(i) + "=v; Path=/", t0);
  EXPECT_EQ(jar.for_request("https://provedor.example/live/a.ts", t0), "sessao=1");
  EXPECT_EQ(jar.for_request("http://10.0.0.7/b.ts", t0), "outro=1");
  // The hostile machine lost its own oldest: its first port's first cookies.
  EXPECT_EQ(jar.for_request("http://10.206.0.2:9000/y", t0).find("c0=v"), std::string::npos);
  EXPECT_NE(jar.for_request("http://10.206.0.2:9020/y", t0).find("c49=v"), std::string::npos);
}

// One machine counts as one however it is named: the store counts a cookie under the address
// its answer came from, as the guard's places count a server (IPv6 by its /64), and under
// the host as spelt only when that address is not known. Each row is one machine setting
// one cookie under each of a thousand names or addresses after a provider's session: the
// session stays, and the machine loses its own oldest.
TEST(UsersCookieJar, OneMachineUnderManyNamesCountsOnce) {
  const auto v4 = plataforma::parse_ip("10.206.0.2");
  const struct {
    std::string_view why;
    std::function<std::string(size_t)> url;
    std::function<std::optional<plataforma::IpAddress>(size_t)> server;
  } cases[] = {
      {"names of one IPv4 address",
       [](size_t i) { return "http://s" + std::to_string(i) + ".cdn.example/x"; },
       [&](size_t) { return v4; }},
      {"names on addresses of one IPv6 /64",
       [](size_t i) { return "http://s" + std::to_string(i) + ".cdn.example/x"; },
       [](size_t i) { return plataforma::parse_ip("2001:db8:0:7::" + std::to_string(i + 1)); }},
      {"IPv6 literals of one /64, the answering address unknown",
       [](size_t i) { return "http://[2001:db8:0:7::" + std::to_string(i + 1) + "]/x"; },
       [](size_t) { return std::optional<plataforma::IpAddress>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    catalogo::CookieJar jar;
    jar.keep("https://provedor.example/live/index.m3u8", "sessao=1; Path=/", t0,
             plataforma::parse_ip("192.0.2.10"));
    for (size_t i = 0; i < catalogo::kMaxCookies; ++i)
      jar.keep(c.url(i), "c" + std::to_string(i) + "=v; Path=/", t0, c.server(i));
    EXPECT_EQ(jar.for_request("https://provedor.example/live/a.ts", t0), "sessao=1");
    EXPECT_EQ(jar.for_request(c.url(0), t0), "") << "its own oldest went";
    EXPECT_EQ(jar.for_request(c.url(catalogo::kMaxCookies - 1), t0),
              "c" + std::to_string(catalogo::kMaxCookies - 1) + "=v");
  }
}

}  // namespace
