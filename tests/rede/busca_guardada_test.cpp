// The handed-out registry's owners: what a phone gave is fetched again for that phone and
// the player only, its variants inherit that, and the engine's own addresses stay open.
// Also the hop rule's address tables and the host reader.
#include <gtest/gtest.h>

#include "apoio/endereco.h"
#include "rede/busca_guardada.h"

using rede::FetchPeer;
using rede::handed_out_registry;

namespace {

using apoio::ip;

TEST(HandedOut, WhatAPhoneGaveIsForThatPhoneOnly) {
  auto& r = handed_out_registry();
  const auto now = rede::HandedOutRegistry::Clock::now();
  const FetchPeer a{ip("10.0.0.5")}, b{ip("10.0.0.6")}, browser{};
  const std::string given = "http://10.9.9.9/phone-a/master.m3u8";
  r.phone_gave(given, *a.address, now);
  EXPECT_FALSE(r.handed_out(given, nullptr, now));  // marked, not yet opened by the player
  r.hand_out(given, now);                           // the player opens it
  EXPECT_TRUE(r.handed_out(given, nullptr, now));
  EXPECT_TRUE(r.handed_out(given, &a, now));
  EXPECT_FALSE(r.handed_out(given, &b, now));
  EXPECT_FALSE(r.handed_out(given, &browser, now));
  // A variant of that master belongs to the same phone.
  const std::string variant = "http://10.9.9.9/phone-a/720.m3u8";
  r.hand_out_like(variant, given, now);
  EXPECT_TRUE(r.handed_out(variant, &a, now));
  EXPECT_FALSE(r.handed_out(variant, &b, now));
  // Still that phone's while in use, past the first ten minutes.
  const auto later = now + rede::HandedOutRegistry::kLifetime - std::chrono::seconds(1);
  r.hand_out(given, later);
  const auto much_later = later + rede::HandedOutRegistry::kLifetime - std::chrono::seconds(1);
  EXPECT_FALSE(r.handed_out(given, &b, much_later));
  EXPECT_TRUE(r.handed_out(given, &a, much_later));
}

TEST(HandedOut, TheEnginesOwnAddressStaysOpen) {
  auto& r = handed_out_registry();
  const auto now = rede::HandedOutRegistry::Clock::now();
  const std::string channel = "http://10.9.9.9/engine/live.m3u8";
  r.hand_out(channel, now);
  r.phone_gave(channel, ip("10.0.0.5"), now);
  const FetchPeer other{ip("10.0.0.6")};
  EXPECT_TRUE(r.handed_out(channel, &other, now));
  const std::string plain_variant = "http://10.9.9.9/engine/720.m3u8";
  r.hand_out_like(plain_variant, channel, now);
  EXPECT_TRUE(r.handed_out(plain_variant, &other, now));
}

TEST(HopRule, RestrictedAddresses) {
  struct {
    const char* address;
    bool restricted;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.1", true},
      {"0.0.0.0", true},
      {"169.254.1.1", true},
      {"224.0.0.1", true},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false},
      {"192.168.1.2", false},
      {"8.8.8.8", false},
      {"::ffff:10.0.0.1", false},
      {"2001:db8::1", false},
  };
  for (const auto& c : cases) {
    const auto a = ip(c.address);
    EXPECT_EQ(rede::restricted_hop_address(a.bytes.data(), a.v6), c.restricted) << c.address;
  }
}

TEST(HopRule, APeerNeverReachesThisHostsOwnAddresses) {
  const std::vector<plataforma::IpAddress> own = {ip("127.0.0.1"), ip("10.231.0.1"),
                                                  ip("2001:db8::7"), ip("::ffff:192.168.5.5")};
  struct {
    const char* address;
    bool refused;
  } cases[] = {
      {"10.231.0.1", true},          // this host's network address
      {"::ffff:10.231.0.1", true},   // the same, IPv4-mapped
      {"2001:db8::7", true},         // its IPv6 address
      {"192.168.5.5", true},         // an interface listed in mapped form
      {"127.0.0.2", true},           // loopback, listed or not
      {"169.254.9.9", true},         // link-local
      {"10.231.0.2", false},         // another device on the network
      {"::ffff:10.231.0.3", false},  // the same, mapped
      {"2001:db8::8", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rede::refused_for_peer(ip(c.address), own), c.refused) << c.address;
  EXPECT_FALSE(rede::refused_for_peer(ip("10.231.0.1"), {}));  // without interfaces
}

TEST(UrlHost, ReadsTheHostTheFetcherWouldUse) {
  struct {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {
      {"http://127.0.0.1:8080/a", "127.0.0.1"},
      {"https://[::1]:99/x", "::1"},
      {"http://evil.example@127.0.0.1/x", std::nullopt},  // user information
      {"http://a.example\\@127.0.0.1/", std::nullopt},
      {"ftp://10.0.0.1/x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"nada", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rede::url_host(c.url), c.host) << c.url;
}

// A redirect's next address carries user information only as the user gave it, on its own
// origin; credentials a Location names are dropped.
TEST(RedirectTarget, DropsCredentialsTheLocationNames) {
  struct {
    const char* base;
    const char* location;
    std::optional<std::string> next;
  } cases[] = {
      {"http://h:81/a/b", "c?x=1", "http://h:81/a/c?x=1"},
      {"http://h/a", "http://u:pw@h/x", "http://h/x"},
      {"http://h/a", "http://u@h/x", "http://h/x"},
      {"http://h/a", "https://:pw@o/x", "https://o/x"},
      {"http://h/a", "//u:pw@o/x", "http://o/x"},
      {"http://u:pw@h/a", "/x", "http://u:pw@h/x"},  // the user's own, same origin
      {"http://u:pw@h/a", "http://u:pw@h/x", "http://u:pw@h/x"},
      {"http://u:pw@h/a", "http://v:w@h/x", "http://h/x"},
      {"http://u:pw@h/a", "http://u:pw@o/x", "http://o/x"},  // the user's, to another host
      {"http://u:pw@h/a", "//h:82/x", "http://h:82/x"},
      {"http://u:pw@h/a", "https://h/x", "https://h/x"},
      {"http://h/a", "foo:bar", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rede::redirect_target(c.base, c.location), c.next) << c.base << " + " << c.location;
}

}  // namespace
