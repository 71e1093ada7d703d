// The user's road's cookie jar: each row keeps one Set-Cookie answer of one address and asks
// what another request gets back; then a full store under hostile lists.
#include "rede/cookies_caminho.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
const auto t0 = std::chrono::system_clock::from_time_t(1'700'000'000);

TEST(UsersCookieJar, SendsACookieWhereRfc6265MatchesIt) {
  const std::string list = "http://cdn.example:8080/live/index.m3u8";
  const struct {
    std::string_view set_cookie;
    std::string asked;
    std::string want;
    std::string_view why;
    std::string at = "http://cdn.example:8080/live/index.m3u8";
  } cases[] = {
      {"tok=abc; Path=/live", "http://cdn.example:8080/live/seg-1.ts", "tok=abc", "under its path"},
      {"tok=abc; Path=/live", "http://cdn.example:8080/livex/seg.ts", "", "a prefix, not a path"},
      {"tok=abc; Path=/live", "http://cdn.example:8080/vod/a.ts", "", "another path"},
      {"tok=abc; Path=/", "http://cdn.example:8081/live/a.ts", "tok=abc", "another port"},
      {"tok=abc; Path=/", "http://cdn.example/live/a.ts", "tok=abc", "the default port"},
      {"tok=abc; Path=/", "https://cdn.example:8080/live/a.ts", "tok=abc", "another scheme"},
      {"tok=abc; Path=/", "http://outro.example:8080/live/a.ts", "", "another host"},
      {"tok=abc; Path=/", "http://x.cdn.example:8080/a.ts", "", "host-only: not a subdomain"},
      {"tok=abc; Domain=.CDN.example; Path=/", "http://cdn.example:8080/a.ts", "tok=abc",
       "a Domain that is the host"},
      {"tok=abc; Domain=cdn.example; Path=/", "https://a.b.cdn.example/a.ts", "tok=abc",
       "a Domain goes to its subdomains"},
      {"tok=abc; Domain=cdn.example; Path=/", "http://xcdn.example/a.ts", "",
       "a Domain is a label's suffix, not a string's"},
      {"tok=abc; Domain=provedor.com.br; Path=/", "http://tv.provedor.com.br/a.ts", "tok=abc",
       "a parent domain", "http://www.provedor.com.br/"},
      {"tok=abc; Domain=com.br; Path=/", "http://www.provedor.com.br/a.ts", "",
       "a public suffix: refused", "http://www.provedor.com.br/"},
      {"tok=abc; Domain=example; Path=/", "http://cdn.example:8080/a.ts", "",
       "an unlisted top level counts as a public suffix"},
      {"tok=abc; Domain=github.io; Path=/", "http://github.io/a.ts", "tok=abc",
       "a public suffix that is the host: host-only", "http://github.io/"},
      {"tok=abc; Domain=github.io; Path=/", "http://x.github.io/a.ts", "",
       "... and not sent under it", "http://github.io/"},
      {"tok=abc; Domain=outro.example; Path=/", "http://cdn.example:8080/a.ts", "",
       "a Domain that does not cover the host: dropped"},
      {"tok=abc; Domain=0.0.7; Path=/", "http://10.0.0.7/a.ts", "", "a Domain on an address",
       "http://10.0.0.7/"},
      {"tok=abc; Domain=10.0.0.7; Path=/", "http://10.0.0.7:81/a.ts", "tok=abc",
       "the address itself: host-only", "http://10.0.0.7/"},
      {"tok=abc; Path=/", "http://[2001:db8::1]:81/a.ts", "tok=abc", "an IPv6 host's ports",
       "http://[2001:db8::1]/"},
      {"tok=abc", "http://cdn.example:8080/live/a.ts", "tok=abc", "no Path: the directory"},
      {"tok=abc", "http://cdn.example:8080/a.ts", "", "no Path: not above the directory"},
      {"tok=abc; Path=rel", "http://cdn.example:8080/live/x/a.ts", "tok=abc",
       "a Path that is not one: the directory"},
      {"tok=abc; Secure; Path=/", "http://cdn.example:8080/a.ts", "", "secure over http",
       "https://cdn.example/live/index.m3u8"},
      {"tok=abc; Secure; Path=/", "https://cdn.example/a.ts", "tok=abc", "secure over https",
       "https://cdn.example/live/index.m3u8"},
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
    rede::CookieJar jar;
    jar.keep(c.at, c.set_cookie, t0);
    EXPECT_EQ(jar.for_request(c.asked, t0), c.want) << c.why;
  }
}

TEST(UsersCookieJar, ReplacesExpiresAndBoundsWhatItKeeps) {
  const std::string at = "http://cdn.example/live/index.m3u8";
  const std::string seg = "http://cdn.example/live/a.ts";
  rede::CookieJar jar;
  jar.keep(at, "a=1; Path=/", t0);
  jar.keep(at, "b=2; Path=/live; Max-Age=10", t0);
  jar.keep(at, "a=3; Path=/", t0);                  // the same name and path: replaced
  EXPECT_EQ(jar.for_request(seg, t0), "b=2; a=3");  // the longer path first
  EXPECT_EQ(jar.for_request(seg, t0 + 11s), "a=3");
  jar.keep("http://x.cdn.example/", "a=4; Domain=cdn.example; Path=/", t0);
  EXPECT_EQ(jar.for_request(seg, t0), "a=3; a=4") << "a Domain's is another cookie";
  jar.keep(at, "a=x; Path=/; Max-Age=-1", t0);  // deleted by the origin
  EXPECT_EQ(jar.for_request(seg, t0), "a=4");
  jar.keep(at, "a=x; Domain=cdn.example; Path=/; Max-Age=-1", t0);
  EXPECT_EQ(jar.for_request(seg, t0), "");

  rede::CookieJar full;
  for (size_t i = 0; i < rede::kMaxCookiesPerDomain + 5; ++i)
    full.keep(at, "c" + std::to_string(i) + "=v; Path=/", t0);
  const std::string header = full.for_request(seg, t0);
  EXPECT_EQ(header.find("c4=v"), std::string::npos) << "the oldest went first";
  EXPECT_NE(header.find("c5=v"), std::string::npos);
  EXPECT_EQ(std::count(header.begin(), header.end(), '='),
            static_cast<long>(rede::kMaxCookiesPerDomain));
  // A date past the clock's range renews the cookie; it does not delete it.
  jar.keep(at, "b=4; Path=/live; Expires=Fri, 31 Dec 9999 23:59:59 GMT", t0);
  EXPECT_EQ(jar.for_request(seg, t0 + 24h), "b=4");
  EXPECT_EQ(jar.for_request(seg, t0 + 401 * 24h), "") << "400 days at most";

  rede::CookieJar big;
  big.keep(at, "g=" + std::string(rede::kMaxCookieBytes, 'x'), t0);
  EXPECT_EQ(big.for_request(seg, t0), "");
}

// One answer sets at most its bound, however many lines it sends; the next answer sets its own.
TEST(UsersCookieJar, OneAnswerSetsAtMostItsBound) {
  rede::CookieJar jar;
  const auto cookies_of = [&](const std::string& host) {
    const std::string h = jar.for_request("http://" + host + "/a.ts", t0);
    return h.empty() ? 0 : std::count(h.begin(), h.end(), '=');
  };
  rede::CookieJar::Exchange one;
  for (int i = 0; i < 10'000; ++i)
    jar.keep("http://a.example/x", "c" + std::to_string(i) + "=v; Path=/", t0, std::nullopt, &one);
  EXPECT_EQ(cookies_of("a.example"), static_cast<long>(rede::kMaxCookiesPerAnswer));
  EXPECT_NE(jar.for_request("http://a.example/a.ts", t0).find("c49=v"), std::string::npos)
      << "the first ones are kept";
  rede::CookieJar::Exchange two;
  jar.keep("http://b.example/x", "d=1; Path=/", t0, std::nullopt, &two);
  EXPECT_EQ(cookies_of("b.example"), 1);
}

// The exchanges of a provider and of hostile servers, as the guard makes them: each request
// sends what the store holds for it, and its answer sets cookies.
struct Road {
  rede::CookieJar jar;

  std::string exchange(const std::string& url, const std::optional<plataforma::IpAddress>& server,
                       const std::vector<std::string>& set_cookies) {
    rede::CookieJar::Exchange ex;
    const std::string sent = jar.for_request(url, t0, &ex);
    for (const auto& s : set_cookies) jar.keep(url, s, t0, server, &ex);
    return sent;
  }
  // The provider's login: a 302 that sets its session, three cookies.
  void login() {
    exchange(kProvider + "login", provider_ip, {"s1=a; Path=/", "s2=b; Path=/", "s3=c; Path=/"});
  }
  // The session the provider's next list request sends, in name order (a cookie set again is
  // sent last); its answer sets one more cookie, as a provider's list does.
  std::string next_tune() {
    const std::string sent =
        exchange(kProvider + "live/index.m3u8", provider_ip, {"lista=1; Path=/"});
    std::vector<std::string> pairs;
    for (size_t at = 0; at <= sent.size();) {
      const size_t end = std::min(sent.find("; ", at), sent.size());
      if (sent[at] == 's') pairs.push_back(sent.substr(at, end - at));
      at = end + 2;
    }
    std::sort(pairs.begin(), pairs.end());
    std::string sorted;
    for (const auto& p : pairs) sorted += (sorted.empty() ? "" : "; ") + p;
    return sorted;
  }
  // A hostile list's variants on `machines` IPv6 /64s, each answer setting `each` cookies.
  void hostile_list(int list, int machines, int each) {
    for (int m = 0; m < machines; ++m) {
      std::vector<std::string> sets;
      for (int i = 0; i < each; ++i) sets.push_back("h" + std::to_string(i) + "=x; Path=/");
      const std::string net = "2001:db8:" + std::to_string(list) + ":" + std::to_string(m);
      exchange("http://[" + net + "::1]/v.m3u8", plataforma::parse_ip(net + "::1"), sets);
    }
  }

  const std::string kProvider = "http://provedor.example/";
  const std::optional<plataforma::IpAddress> provider_ip = plataforma::parse_ip("192.0.2.10");
};

// A full store under hostile lists keeps a provider's session: a list's variants on many
// machines, then a second with one cookie on each of many more, then the provider's own login
// in a store a few cookies per machine; and many names on the provider's own address.
TEST(UsersCookieJar, HostileListsCantPushOutAProvidersSession) {
  const std::string session = "s1=a; s2=b; s3=c";
  Road road;
  road.login();
  road.next_tune();  // four cookies now: as many as most hostile machines keep at the end
  road.hostile_list(1, 250, 5);
  EXPECT_EQ(road.next_tune(), session) << "250 machines setting 5 each";
  road.hostile_list(2, 500, 1);
  road.login();
  EXPECT_EQ(road.next_tune(), session) << "then 500 setting 1 each, and the login again";

  Road cdn;
  cdn.login();
  for (int name = 0; name < 21; ++name) {
    std::vector<std::string> sets;
    for (size_t i = 0; i < rede::kMaxCookiesPerAnswer; ++i)
      sets.push_back("c" + std::to_string(i) + "=v; Path=/");
    cdn.exchange("http://s" + std::to_string(name) + ".cdn.example/x", cdn.provider_ip, sets);
  }
  EXPECT_EQ(cdn.next_tune(), session) << "21 names x 50 cookies on the provider's address";
  EXPECT_EQ(cdn.exchange("http://s0.cdn.example/x", cdn.provider_ip, {}).find("c0=v"),
            std::string::npos)
      << "the names holding the most paid, their least recently used first";
}

// One machine counts as one however it is named: the store counts a cookie under the address
// its answer came from, as the guard's places count a server (IPv6 by its /64), and under
// the host as spelt only when that address is not known. Each row is one machine setting
// one cookie under each of a thousand names or addresses after a provider's session: the
// session stays, and the machine loses its own least recently used.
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
    rede::CookieJar jar;
    jar.keep("https://provedor.example/live/index.m3u8", "sessao=1; Path=/", t0,
             plataforma::parse_ip("192.0.2.10"));
    for (size_t i = 0; i < rede::kMaxCookies; ++i) {
      jar.keep(c.url(i), "c" + std::to_string(i) + "=v; Path=/", t0, c.server(i));
      // The first name's cookie is sent now and then: the second one is the least used.
      if (i % 100 == 0) {
        EXPECT_EQ(jar.for_request(c.url(0), t0), "c0=v");
      }
    }
    EXPECT_EQ(jar.for_request("https://provedor.example/live/a.ts", t0), "sessao=1");
    EXPECT_EQ(jar.for_request(c.url(0), t0), "c0=v") << "being sent is a use";
    EXPECT_EQ(jar.for_request(c.url(1), t0), "") << "its own least recently used went";
    EXPECT_EQ(jar.for_request(c.url(rede::kMaxCookies - 1), t0),
              "c" + std::to_string(rede::kMaxCookies - 1) + "=v");
  }
}

}  // namespace
