// The cookie rules past RFC 6265's matching: dates by the RFC's own algorithm, Max-Age as
// digits, Secure cookies an http answer leaves alone, the name prefixes, control bytes, and
// the bounds of the Cookie header a request carries.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "rede/cookie_datas.h"
#include "rede/cookie_regras.h"
#include "rede/cookies_caminho.h"

namespace {

using namespace std::chrono_literals;
// 2023-11-14 22:13:20 UTC.
const auto rules_now = std::chrono::system_clock::from_time_t(1'700'000'000);

TEST(CookieDates, ReadAsTheRfcAlgorithmReadsThem) {
  const struct {
    std::string_view text;
    std::optional<int64_t> want;
    std::string_view why;
  } cases[] = {
      {"Wed, 20 Dec 2023 10:00:00 GMT", 1703066400, "the usual form"},
      {"Thu, 01-Jan-70 00:00:01 GMT", 1, "70 is 1970: the usual deletion"},
      {"Thursday, 1 January 1970 00:00:01 GMT", 1, "full names: a month's first three letters"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777, "the old dashed form"},
      {"Sun Nov  6 08:49:37 1994", 784111777, "asctime's order"},
      {"2023 dec 20 1:2:3", 1703034123, "any order, any case, one-digit fields"},
      {"20-Dec-23/10:00:00GMT", 1703066400, "delimiters and a zone stuck to the time"},
      {"Wed, 20 Dec 69 10:00:00 GMT", 3154759200, "69 is 2069"},
      {"Wed, 20 Dec 99 10:00:00 GMT", 945684000, "99 is 1999"},
      {"Wed, 20 Dec 2023 10:00:00 +0300", 1703066400, "a numeric zone is ignored"},
      {"Wed, 20 Dec 2023 10:00:00 PST", 1703066400, "a named zone is ignored"},
      {"Wed, 20 Dec 2023 10:00:00 GMT 1999", 1703066400, "a second year is ignored"},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199, "a leap day"},
      {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600, "the least year"},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799, "the usual never"},
      {"Mon, 01 Jan 1600 00:00:00 GMT", std::nullopt, "a year before 1601"},
      {"Wed, 20 Dec 123 10:00:00 GMT", std::nullopt, "three digits are taken as they are"},
      {"Wed, 20 Dec 20230 10:00:00 GMT", std::nullopt, "five digits are no year"},
      {"Sat, 31 Feb 2024 10:00:00 GMT", std::nullopt, "31 February does not roll over"},
      {"Wed, 29 Feb 2023 10:00:00 GMT", std::nullopt, "no leap day that year"},
      {"Wed, 32 Dec 2023 10:00:00 GMT", std::nullopt, "day 32"},
      {"Wed, 00 Dec 2023 10:00:00 GMT", std::nullopt, "day 0"},
      {"Wed, 20 Dec 2023 24:00:00 GMT", std::nullopt, "hour 24"},
      {"Wed, 20 Dec 2023 23:60:00 GMT", std::nullopt, "minute 60"},
      {"Wed, 20 Dec 2023 23:59:60 GMT", std::nullopt, "no leap second"},
      {"Wed, 20 Dec 2023 100:00:00 GMT", std::nullopt, "a three-digit hour: no time"},
      {"Thursday, 1 January 1970", std::nullopt, "no time"},
      {"Wed, 20 Foo 2023 10:00:00 GMT", std::nullopt, "no month"},
      {"", std::nullopt, "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(rede::parse_cookie_date(c.text), c.want) << c.why;

  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  const struct {
    std::string_view text;
    std::optional<int64_t> want;
  } ages[] = {{"60", 60},
              {"0", 0},
              {"-1", -1},
              {"007", 7},
              {"+0", {}},
              {"+60", {}},
              {"-", {}},
              {"", {}},
              {"6O", {}},
              {"1.5", {}},
              {"--1", {}},
              {" 1", {}},
              {"99999999999999999999999", most},
              {"-99999999999999999999999", -most}};
  for (const auto& a : ages) EXPECT_EQ(rede::parse_max_age(a.text), a.want) << a.text;
}

// The dates on the road: a kept cookie set again with the row's attribute, then asked at the
// row's time.
TEST(CookieDates, DeleteKeepOrIgnoreAsTheRfcSays) {
  const struct {
    std::string_view attribute;
    std::chrono::system_clock::duration asked_after;
    std::string_view want;
    std::string_view why;
  } cases[] = {
      {"Expires=Thu, 01-Jan-70 00:00:01 GMT", 0s, "", "the usual deletion deletes"},
      {"Expires=Thursday, 1 January 1970 00:00:01 GMT", 0s, "", "so does its long form"},
      {"Expires=Mon, 01 Jan 1600 00:00:00 GMT", 0s, "a=new", "a year before 1601 is ignored"},
      {"Max-Age=+0", 0s, "a=new", "Max-Age is digits: \"+0\" is ignored"},
      {"Max-Age=-0", 0s, "", "\"-0\" deletes"},
      {"Expires=Sat, 31 Feb 2024 10:00:00 GMT", 200 * 24h, "a=new",
       "31 February is ignored, not 2 March"},
      {"Expires=Tue, 14 Nov 2023 22:30:00 +0100", 0s, "a=new", "the zone is ignored"},
      {"Expires=Tue, 14 Nov 2023 22:30:00 +0100", 1h, "", "... and the date holds"},
  };
  for (const auto& c : cases) {
    rede::CookieJar jar;
    const std::string at = "http://provedor.example/live/index.m3u8";
    jar.keep(at, "a=old; Path=/", rules_now);
    jar.keep(at, "a=new; Path=/; " + std::string(c.attribute), rules_now);
    EXPECT_EQ(jar.for_request(at, rules_now + c.asked_after), c.want) << c.why;
  }
}

// Each row keeps its Set-Cookie values in order, each from its address, then asks.
TEST(CookieRules, SecureCookiesPrefixesAndControlBytes) {
  struct Set {
    std::string at, set_cookie;
  };
  const std::string good = "https://www.provedor.example/";
  const std::string evil_http = "http://evil.provedor.example/";
  const struct {
    std::vector<Set> sets;
    std::string asked;
    std::string want;
    std::string_view why;
  } cases[] = {
      {{{"http://provedor.example/", "s=1; Secure; Path=/"}},
       "https://provedor.example/",
       "",
       "an http answer sets no Secure cookie"},
      {{{good, "ss=GOOD; Secure; Path=/"}, {"http://www.provedor.example/", "ss=EVIL; Path=/"}},
       good,
       "ss=GOOD",
       "nor overwrites one"},
      {{{good, "ss=GOOD; Secure; Path=/"}, {"http://www.provedor.example/", "ss=; Max-Age=0"}},
       good,
       "ss=GOOD",
       "nor deletes it"},
      {{{good, "ss=GOOD; Secure; Path=/"},
        {"http://www.provedor.example/live/x", "ss=EVIL; Path=/live"}},
       good + "live/a.ts",
       "ss=GOOD",
       "nor shadows it with a longer path"},
      {{{good, "ss=GOOD; Secure; Path=/"}, {evil_http, "ss=EVIL; Domain=provedor.example; Path=/"}},
       good,
       "ss=GOOD",
       "nor from a sister host, with a Domain over the Secure one's host"},
      {{{good, "ss=GOOD; Secure; Domain=provedor.example; Path=/"}, {evil_http, "ss=EVIL; Path=/"}},
       "https://evil.provedor.example/",
       "ss=GOOD",
       "nor under the Secure one's Domain"},
      {{{good, "ss=GOOD; Secure; Path=/live"}, {"http://www.provedor.example/", "ss=x; Path=/"}},
       good + "live/a.ts",
       "ss=GOOD; ss=x",
       "a shorter path is another cookie, sent after it"},
      {{{good, "ss=GOOD; Secure; Path=/"}, {"http://www.provedor.example/", "other=1; Path=/"}},
       good,
       "ss=GOOD; other=1",
       "another name"},
      {{{good, "ss=GOOD; Secure; Path=/"}, {"http://outro.example/", "ss=x; Path=/"}},
       "http://outro.example/",
       "ss=x",
       "another site"},
      {{{good, "ss=GOOD; Secure; Path=/"}, {good, "ss=NEW; Path=/"}},
       good,
       "ss=NEW",
       "an https answer replaces it"},
      {{{good, "__Secure-a=1; Secure; Path=/"}}, good, "__Secure-a=1", "__Secure- kept"},
      {{{good, "__Secure-a=1; Path=/"}}, good, "", "__Secure- without Secure"},
      {{{good, "__SECURE-a=1; Path=/"}}, good, "", "a prefix in any case"},
      {{{good, "__Host-a=1; Secure; Path=/"}}, good, "__Host-a=1", "__Host- kept"},
      {{{good, "__Host-a=1; Secure"}}, good, "", "__Host- without a Path"},
      {{{good, "__Host-a=1; Secure; Path=/live"}}, good + "live/a", "", "__Host- under a path"},
      {{{good, "__Host-a=1; Secure; Path=/; Domain=www.provedor.example"}},
       good,
       "",
       "__Host- with a Domain, even its own host"},
      {{{good, "__Host-a=1; Path=/"}}, good, "", "__Host- without Secure"},
      {{{good, std::string("a=b\x01"
                           "c; Path=/")}},
       good,
       "",
       "a control byte in the value"},
      {{{good, "a=b\x1f; Path=/"}}, good, "", "... at its end"},
      {{{good, "a\x7f=b; Path=/"}}, good, "", "DEL in the name"},
      {{{good, std::string("a=b\0c; Path=/", 13)}}, good, "", "a NUL"},
      {{{good, "a=b\tc; Path=/"}}, good, "a=b\tc", "a tab is allowed"},
  };
  for (const auto& c : cases) {
    rede::CookieJar jar;
    for (const auto& s : c.sets) jar.keep(s.at, s.set_cookie, rules_now);
    EXPECT_EQ(jar.for_request(c.asked, rules_now), c.want) << c.why;
  }
}

// A request of a name four levels deep matches the cookies of four domains, 50 each at most.
// The header takes them in order (longer paths first, then the earlier set) until one would
// not fit, and nothing after it.
TEST(CookieRules, TheCookieHeaderIsBoundedAsLibcurlBoundsIt) {
  const std::string domains[] = {"a.b.c.d.example", "b.c.d.example", "c.d.example", "d.example"};
  const struct {
    std::vector<size_t> values;  // value sizes, in the order set
    size_t sent;
    std::string_view why;
  } cases[] = {
      {std::vector<size_t>(150, 1), 150, "150 cookies"},
      {std::vector<size_t>(151, 1), 150, "the 151st stays out"},
      {{4000, 4000, 4000}, 2, "three of 4,000 bytes: 8 KB, not 12"},
      {{4000, 4000, 168}, 3, "a line of 8,189 bytes"},
      {{4000, 4000, 169}, 2, "8,190 bytes is too many"},
      {{4000, 4000, 200, 1}, 2, "a small one after the one left out is left out too"},
  };
  for (const auto& c : cases) {
    rede::CookieJar jar;
    for (size_t i = 0; i < c.values.size(); ++i)
      jar.keep("https://a.b.c.d.example/",
               "c" + std::to_string(i) + "=" + std::string(c.values[i], 'v') +
                   "; Path=/; Domain=" + domains[i / rede::kMaxCookiesPerDomain],
               rules_now);
    const std::string header = jar.for_request("https://a.b.c.d.example/x", rules_now);
    std::vector<std::string> names;
    for (size_t at = 0; at < header.size();) {
      const size_t end = std::min(header.find("; ", at), header.size());
      names.push_back(header.substr(at, header.find('=', at) - at));
      at = end + 2;
    }
    EXPECT_EQ(names.size(), c.sent) << c.why;
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(names[i], "c" + std::to_string(i)) << c.why << ": in the order set";
    EXPECT_LT(header.size() + 8, rede::kMaxCookieHeaderLine) << c.why;
  }
}

}  // namespace
