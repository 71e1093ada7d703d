// The guarded proxy's request reader: what it sends on for a plain request, the tunnels it
// opens, and the heads it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plataforma/rede.h"
#include "rede/lugares.h"
#include "rede/proxy_guardado.h"

namespace {

using rede::parse_proxy_request;

TEST(ProxyRequest, APlainRequestGoesOnInOriginFormAndClosed) {
  auto r = parse_proxy_request(
      "GET http://10.0.0.9:8080/a/b.m3u8?x=1#frag HTTP/1.1\r\nHost: 10.0.0.9:8080\r\n"
      "User-Agent: lavf\r\nConnection: keep-alive\r\nProxy-Connection: keep-alive\r\n"
      "Proxy-Authorization: Basic eA==\r\nRange: bytes=0-\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->tunnel);
  EXPECT_EQ(r->host, "10.0.0.9");
  EXPECT_EQ(r->port, 8080);
  EXPECT_EQ(r->upstream_head,
            "GET /a/b.m3u8?x=1 HTTP/1.1\r\nHost: 10.0.0.9:8080\r\nUser-Agent: lavf\r\n"
            "Range: bytes=0-\r\nConnection: close\r\n\r\n");
}

TEST(ProxyRequest, TargetsAndDefaults) {
  const struct {
    const char* head;
    bool tunnel;
    const char* host;
    uint16_t port;
    const char* first_lines;  // of the head sent on; empty for a tunnel
  } cases[] = {
      {"CONNECT cdn.example:443 HTTP/1.1\r\nHost: cdn.example:443\r\n\r\n", true, "cdn.example",
       443, ""},
      {"CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n", true, "2001:db8::1", 8443, ""},
      {"GET http://nas.local HTTP/1.1\r\n\r\n", false, "nas.local", 80,
       "GET / HTTP/1.1\r\nHost: nas.local\r\n"},
      {"HEAD HTTP://Nas?q=1 HTTP/1.0\r\nHost: nas\r\n\r\n", false, "Nas", 80,
       "HEAD /?q=1 HTTP/1.0\r\nHost: nas\r\n"},
      {"GET http://[2001:db8::2]:81/v.ts HTTP/1.1\r\n\r\n", false, "2001:db8::2", 81,
       "GET /v.ts HTTP/1.1\r\nHost: [2001:db8::2]:81\r\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_proxy_request(c.head);
    ASSERT_TRUE(r) << c.head;
    EXPECT_EQ(r->tunnel, c.tunnel) << c.head;
    EXPECT_EQ(r->host, c.host) << c.head;
    EXPECT_EQ(r->port, c.port) << c.head;
    EXPECT_TRUE(r->upstream_head.starts_with(c.first_lines)) << c.head << r->upstream_head;
    EXPECT_EQ(r->upstream_head.empty(), c.tunnel) << c.head;
  }
}

TEST(ProxyRequest, Refused) {
  const char* cases[] = {
      "GET /relative HTTP/1.1\r\nHost: x\r\n\r\n",                     // not a proxy request
      "GET https://x/ HTTP/1.1\r\n\r\n",                               // https only by CONNECT
      "GET ftp://x/ HTTP/1.1\r\n\r\n",                                 // another scheme
      "POST http://x/ HTTP/1.1\r\n\r\n",                               // players only read
      "GET http://user@10.0.0.9/ HTTP/1.1\r\n\r\n",                    // user information
      "GET http://a:b@10.0.0.9/ HTTP/1.1\r\n\r\n",                     // the same, with a password
      "GET http:///p HTTP/1.1\r\n\r\n",                                // no host
      "GET http://x:0/ HTTP/1.1\r\n\r\n",                              // port out of range
      "GET http://x:65536/ HTTP/1.1\r\n\r\n",                          //
      "GET http://x:8a/ HTTP/1.1\r\n\r\n",                             // port not a number
      "GET http://x%2e1/ HTTP/1.1\r\n\r\n",                            // encoded host
      "GET http://[fe80::1%25eth0]/ HTTP/1.1\r\n\r\n",                 // zone id
      "GET http://[10.0.0.9]/ HTTP/1.1\r\n\r\n",                       // IPv4 in brackets
      "CONNECT x HTTP/1.1\r\n\r\n",                                    // tunnel without a port
      "CONNECT x:443/p HTTP/1.1\r\n\r\n",                              //
      "GET http://x/ HTTP/2\r\n\r\n",                                  // version
      "GET  http://x/ HTTP/1.1\r\n\r\n",                               // two spaces
      "GET http://x/ HTTP/1.1\r\nHost: x\r\n",                         // head not ended
      "GET http://x/ HTTP/1.1\r\nX: a\r\n b\r\n\r\n",                  // folded header
      "GET http://x/ HTTP/1.1\r\nno colon\r\n\r\n",                    //
      "GET http://x/ HTTP/1.1\r\nX: a\x01\r\n\r\n",                    // control byte
      "GET http://x/ HTTP/1.1\r\nX: a\rY: b\r\n\r\n",                  // bare CR
      "GET http://x/ HTTP/1.1\r\nX: a\nY: b\r\n\r\n",                  // bare LF
      "GET http://x/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",  // a body
      "GET http://x/ HTTP/1.1\r\nContent-Length: 5\r\n\r\n",           //
  };
  for (const char* head : cases) EXPECT_FALSE(parse_proxy_request(head)) << head;
}

// Places taken in order under small rules (8 in all, 4 per origin, the last 3 kept for
// origins holding fewer than 2): each step says whether it was granted.
TEST(OriginPlaces, OneOriginNeverTakesTheWholeGuard) {
  const rede::PlaceRules rules{8, 4, 3, 2};
  const struct {
    const char* why;
    std::vector<std::pair<std::string, bool>> steps;  // origin, granted; "-x" gives x's back
  } cases[] = {
      {"one origin stops at its share",
       {{"a", true}, {"a", true}, {"a", true}, {"a", true}, {"a", false}, {"b", true}}},
      {"a place given back is taken again",
       {{"a", true}, {"a", true}, {"a", true}, {"a", true}, {"-a", true}, {"a", true}}},
      {"past the open places only origins holding few get in",
       {{"a", true},
        {"a", true},
        {"a", true},
        {"a", true},
        {"b", true},
        {"b", true},
        {"b", false},
        {"c", true},
        {"c", true},
        {"c", false},
        {"d", false}}},
      {"the kept places go to origins one by one until none is left",
       {{"a", true},
        {"a", true},
        {"a", true},
        {"a", true},
        {"b", true},
        {"c", true},
        {"d", true},
        {"e", true},
        {"f", false},
        {"-a", true},
        {"f", true}}},
      {"an origin never held gives nothing back",
       {{"-z", true}, {"a", true}, {"a", true}, {"a", true}, {"a", true}, {"a", false}}},
  };
  for (const auto& c : cases) {
    rede::OriginPlaces places(rules);
    size_t held = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& [origin, granted] = c.steps[i];
      if (origin.starts_with("-")) {
        places.give_back(origin.substr(1));
        if (origin != "-z") --held;
      } else {
        EXPECT_EQ(places.take(origin), granted) << c.why << ", step " << i;
        held += granted;
      }
      EXPECT_EQ(places.in_use(), held) << c.why << ", step " << i;
    }
  }
}

// One server's spellings give one key, and nothing else does: each row is a group of hosts
// that must all give the group's key, and the groups' keys must all differ.
TEST(OriginPlaces, AServerCountsAsOneHoweverSpelt) {
  const struct {
    const char* why;
    std::vector<std::string> hosts;
    std::string key;
  } groups[] = {
      {"an IPv4 address in every form a resolver takes",
       {"10.206.0.2", "0x0ace0002", "0X0ACE0002", "181272578", "10.206.0.2.", "[::ffff:10.206.0.2]",
        "::FFFF:10.206.0.2", "[0:0:0:0:0:ffff:ace:2]", "10.206.2", "10.13500418", "012.0316.0.02",
        "0xa.0xce.0.2", "10.206.0.02"},
       "10.206.0.2"},
      {"loopback as an address",
       {"127.0.0.1", "0x7f000001", "2130706433", "127.1", "127.0.0.1.", "[::ffff:127.0.0.1]",
        "0177.0.0.1", "017700000001", "127.0x0.0.1"},
       "127.0.0.1"},
      {"another loopback address is another server", {"127.0.0.2", "127.2"}, "127.0.0.2"},
      {"an IPv4 address next door", {"10.206.0.3"}, "10.206.0.3"},
      {"a name in any case, with its trailing dot",
       {"localhost", "LOCALHOST", "localhost.", "LocalHost."},
       "localhost"},
      {"another name", {"cdn.example", "CDN.Example."}, "cdn.example"},
      {"one IPv6 machine's /64",
       {"[2001:db8::1]", "2001:DB8::2", "[2001:db8:0:0:ffff::9]"},
       "2001:db8::/64"},
      {"the /64 next door", {"2001:db8:0:1::1"}, "2001:db8:0:1::/64"},
      {"IPv6 loopback", {"::1", "[::1]"}, "::/64"},
      // Not addresses: out of range, a bad digit, too many parts, nothing between dots.
      {"256 in a byte", {"1.2.3.256"}, "1.2.3.256"},
      {"past 32 bits", {"4294967296"}, "4294967296"},
      {"a 24-bit part past its room", {"1.2.16777216"}, "1.2.16777216"},
      {"an octal 8", {"08.1.1.1"}, "08.1.1.1"},
      {"five parts", {"1.2.3.4.5"}, "1.2.3.4.5"},
      {"an empty part", {"1..2.3"}, "1..2.3"},
      {"hex without digits", {"0x.1.1.1"}, "0x.1.1.1"},
  };
  std::vector<std::string> keys;
  for (const auto& g : groups) {
    for (const auto& host : g.hosts)
      EXPECT_EQ(rede::place_host(host), g.key) << g.why << ": " << host;
    keys.push_back(g.key);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(rede::place_host(*plataforma::parse_ip("::ffff:10.206.0.2")), "10.206.0.2");
  EXPECT_EQ(rede::place_host(*plataforma::parse_ip("2001:db8::7")), "2001:db8::/64");
}

// A place moved from the name it was taken under to the server connected: the server's share
// holds however many names led there, the place is given back once under where it went, and
// a move is judged like a take (the kept places too).
TEST(OriginPlaces, APlaceMovesToItsServer) {
  rede::OriginPlaces places({8, 2, 3, 1});
  EXPECT_TRUE(places.take("u a.example"));
  EXPECT_TRUE(places.move("u a.example", "u 10.0.0.1"));
  EXPECT_TRUE(places.take("u b.example"));
  EXPECT_TRUE(places.move("u b.example", "u 10.0.0.1"));
  EXPECT_TRUE(places.take("u c.example"));
  EXPECT_FALSE(places.move("u c.example", "u 10.0.0.1")) << "the server holds its share";
  EXPECT_FALSE(places.move("u z.example", "u 10.0.0.2")) << "nothing held there";
  EXPECT_TRUE(places.move("u c.example", "u c.example"));
  EXPECT_EQ(places.in_use(), 3u);
  places.give_back("u c.example");
  places.give_back("u 10.0.0.1");
  EXPECT_EQ(places.in_use(), 1u);
  EXPECT_TRUE(places.take("u 10.0.0.1")) << "its place came back";
  // 6 in use: the last 3 of the 8 are kept for servers holding none, and a move counts
  // the place it moves as given back.
  for (const char* name : {"u d.example", "u e.example", "u f.example", "u g.example"})
    EXPECT_TRUE(places.take(name)) << name;
  EXPECT_FALSE(places.move("u g.example", "u d.example")) << "into the kept places";
  EXPECT_TRUE(places.move("u g.example", "u 10.0.0.9"));
  EXPECT_EQ(places.in_use(), 6u);
}

}  // namespace
