// The pure rules of live playback: host extraction and the disabled-server filters, the
// look-up address, the relay decision, sound routing, volume, seeking, speed and markers.
#include <gtest/gtest.h>

#include "apoio_ao_vivo.h"
#include "catalogo/servidores_desativados.h"
#include "reproducao/controles.h"
#include "reproducao/fonte_preferida.h"

namespace {

using namespace teste_ao_vivo;

TEST(Hosts, HostAndDomainOfAddresses) {
  const struct {
    const char* url;
    std::optional<std::string> host;
    std::string domain;
  } cases[] = {
      {"https://user:pw@WWW.Example.COM:8443/a/b?x=1#f", "www.example.com", "example.com"},
      {"http://cdn.tv/live.m3u8", "cdn.tv", "cdn.tv"},
      {"example.org/path/x", "example.org", "example.org"},  // no scheme
      {"http:///nohost", std::nullopt, ""},
      {"http://www./x", "www.", ""},  // "www." alone
      {"http://www/x", "www", "www"},
      {"http://a@b@Host.ÉCOLE.fr:80", "host.école.fr",
       "host.école.fr"},  // last "@", Unicode lower case
      {"http://h.com?x=y://z", "h.com", "h.com"},
      {"proxy://inner.net://outer.com/x", "inner.net", "inner.net"},  // up to the next "://"
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalogo::extract_url_host(c.url), c.host) << c.url;
    EXPECT_EQ(catalogo::extract_url_domain(c.url), c.domain) << c.url;
  }
}

TEST(DisabledServers, ListParsing) {
  const struct {
    const char* json;
    std::optional<std::set<std::string>> names;
  } cases[] = {
      {R"({"desativados": ["  CDN.Example.com\t", "", 42, "cdn.example.com"]})",
       std::set<std::string>{"cdn.example.com"}},
      {R"({"desativados": ["\u00a0Ônibus.TV\u2003"]})",
       std::set<std::string>{"ônibus.tv"}},  // Unicode blanks
      {R"({"desativados": []})", std::set<std::string>{}},
      {R"({"desativados": "a.com"})", std::nullopt},
      {R"({"outro": []})", std::nullopt},
      {R"([1, 2])", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogo::parse_disabled_servers(nlohmann::json::parse(c.json)), c.names) << c.json;
}

TEST(DisabledServers, FiltersDropSourcesAndEmptiedChannels) {
  const std::vector<catalogo::ChannelEntry> list = {
      channel("A", {"http://off.tv/a.m3u8", "http://on.tv/a.m3u8"}),
      channel("B", {"http://OFF.tv:8080/b.m3u8"}),
      channel("C", {}),
  };
  catalogo::reset_disabled_servers_for_tests();  // absent: everything passes, empty channels too
  EXPECT_EQ(catalogo::filter_enabled_channel_sources(list), list);
  EXPECT_FALSE(catalogo::is_url_on_disabled_server("http://off.tv/a"));

  catalogo::reset_disabled_servers_for_tests(std::set<std::string>{"off.tv"});
  const auto kept = catalogo::filter_enabled_channel_sources(list);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name(), "A");
  ASSERT_EQ(kept[0].sources.size(), 1u);
  EXPECT_EQ(kept[0].sources[0].url, "http://on.tv/a.m3u8");
  EXPECT_EQ(catalogo::drop_disabled_urls({"http://x@off.tv/1", "http://on.tv/2", "http:///3"}),
            (std::vector<std::string>{"http://on.tv/2", "http:///3"}));
  catalogo::reset_disabled_servers_for_tests();
}

TEST(BestSource, LookupAddressEncodesEveryByteButUnreserved) {
  EXPECT_EQ(reproducao::percent_encode_name("Canal Ação+1/é~_.-"),
            "Canal%20A%C3%A7%C3%A3o%2B1%2F%C3%A9~_.-");
  EXPECT_EQ(reproducao::best_source_lookup_address("https://d.tv", "TV 1"),
            "https://d.tv/smart/canal?nome=TV%201");
}

TEST(LoadLive, RelayDecision) {
  const struct {
    const char* url;
    bool relay;
  } cases[] = {
      {"HTTPS://Cdn.tv/LIVE.M3U8?token=1", true},  // upper-case scheme and ending
      {"https://cdn.tv/lista.txt?x=1", true},
      {"https://cdn.tv/stream?file=lista.txt", false},  // ".txt" only in the query
      {"https://cdn.tv/play?u=a.m3u8", true},           // ".m3u8" anywhere counts
      {"https://cdn.tv/x.txt#frag", true},
      {"rtmp://cdn.tv/x.m3u8", false},
      {"http://cdn.tv/video.ts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reproducao::is_relayable_stream(c.url), c.relay) << c.url;
}

TEST(Controls, SoundRouting) {
  const struct {
    const char* tv;
    bool two, phone;
    uint8_t focus;
    bool main_mute, second_mute;
  } cases[] = {
      {"0", false, false, 0, false, true},    // one screen: the main player plays
      {"mute", false, false, 0, true, true},  // the phone link muted the television
      {"0", true, false, 1, false, true},     // two screens: the focused half is heard
      {"1", true, true, 0, true, false},      // a phone takes sound: side 1 plays, focus on 0
      {"1", true, true, 1, false, true},      // the same with the focus on side 1
      {"mute", true, true, 1, true, true},
      {"both", true, true, 0, true, false},  // not one character: the second player plays
  };
  for (const auto& c : cases) {
    const auto d = reproducao::decide_mute(c.tv, c.two, c.focus, c.phone);
    EXPECT_EQ(d.main_mute, c.main_mute) << c.tv << " two=" << c.two << " focus=" << int(c.focus);
    EXPECT_EQ(d.second_mute, c.second_mute)
        << c.tv << " two=" << c.two << " focus=" << int(c.focus);
  }
}

TEST(Controls, VolumeStepsClampAndShowTheValue) {
  const struct {
    uint32_t before;
    int32_t step;
    uint32_t after;
  } cases[] = {{128, 5, 130}, {3, -5, 0}, {100, 5, 105}, {5, -5, 0}, {130, 5, 130}};
  for (const auto& c : cases) {
    TestTv tv;
    TestHost host;
    tv.volume_percent = c.before;
    auto ctx = tv.ctx();
    reproducao::change_volume(ctx, host, c.step);
    EXPECT_EQ(tv.volume_percent, c.after);
    ASSERT_EQ(host.status.size(), 1u);
    EXPECT_EQ(host.status[0], "volume " + std::to_string(c.after) + "%");
    EXPECT_EQ(tv.overlay_until, reproducao::Instant{});  // volume keys don't raise the overlay
  }
}

TEST(Controls, RelativeSeekTargets) {
  const struct {
    double position, duration, step, target;
  } cases[] = {
      {4, 3600, -10, 0},                           // never below the start
      {3595, 3600, 10, 3599},                      // never past duration − 1
      {100, 3600, 10, 110},   {120, 0, -10, 110},  // live: no duration, only the 0 clamp
      {5, 0.5, -10, 0},       {120, 0, 30, 150},   // live: forward is not pulled to the start
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(reproducao::relative_seek_target(c.position, c.duration, c.step), c.target)
        << c.position << "+" << c.step << " of " << c.duration;
}

TEST(Controls, SpeedTextIsTheShortestForm) {
  EXPECT_EQ(reproducao::speed_text(1.0f), "1");
  EXPECT_EQ(reproducao::speed_text(1.25f), "1.25");
  EXPECT_EQ(reproducao::speed_text(0.5f), "0.5");
  EXPECT_EQ(reproducao::speed_text(0.75f), "0.75");
  TestTv tv;
  TestHost host;
  auto ctx = tv.ctx();
  reproducao::set_playback_speed(ctx, host,
                                 1.5f);  // no player: the field and the status line still change
  EXPECT_EQ(tv.playback_speed, 1.5f);
  EXPECT_EQ(host.status.back(), "velocidade 1.5×");
}

TEST(Controls, CurrentMarker) {
  using M = reproducao::MarkerSpan;
  const std::vector<M> markers = {M{90.0, 0, 0}, M{1300.0, 1200, 2}, M{std::nullopt, 2000, 3}};
  const struct {
    double position;
    std::optional<double> start;  // start of the marker found
  } cases[] = {
      {30, 0},
      {89.5, std::nullopt},  // 89.5 is not below 90 − 1
      {88.9, 0},
      {1250, std::nullopt},  // credits are never offered
      {2500, 2000},          // no end: until duration − 1
      {2599.5, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = reproducao::find_current_marker(markers, c.position, 2600);
    EXPECT_EQ(m ? std::optional<double>(m->start) : std::nullopt, c.start) << c.position;
  }
  EXPECT_FALSE(reproducao::find_current_marker(std::nullopt, 30, 2600));
}

}  // namespace
