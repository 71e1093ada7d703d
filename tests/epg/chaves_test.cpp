/*
 * Checks how channel names are reduced to comparison keys and how those keys lead to guide codes,
 * networks, aliases and feed entries. A key consists of lower-case words without accents, parted
 * by single spaces, and the later lookups compare such keys, not the names shown to the user. The
 * last test covers a separate route, the channel id taken from a stream or logo address.
 */
#include "epg/chaves.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using epg::normalize_channel_key;

// For "SP | Globo HD" the two-letter prefix goes with its separator, then the trailing quality
// word, leaving "globo". In "Globo SP FHD" only the last word goes, because "sp" is not among the
// trailing words that are dropped.
TEST(ChannelKey, Normalises) {
  const struct {
    std::string_view in, key;
  } cases[] = {
      {"SP | Globo HD", "globo"},
      {"Globo SP FHD", "globo sp"},
      {"GLOBO", "globo"},
      {"HD", "hd"},              // a single word is never dropped
      {"Canal 4K BR", "canal"},  // trailing quality and country words
      {"A&E", "a e"},            // 3 bytes: no prefix cut
      {"E!", "e"},
      {"TNT S\xC3\xA9ries", "tnt series"},
      {"Discovery Home & Health", "discovery home health"},
      {"Ab", "ab"},        // too short for a prefix
      {"Abc-x", "abc x"},  // third byte is a letter: kept whole
      {"AB  -  Globo", "globo"},
      {"BR-Band", "band"},
      {"TV-Globo", "globo"},
      {"  Sport\xE2\x84\xA2  Plus  ", "sport plus"},  // non-ASCII symbol splits words
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_channel_key(c.in), c.key) << c.in;
}

TEST(ChannelKey, GuideCodesDirectThenNetwork) {
  // No code means that the channel must yield no job.
  const struct {
    std::string_view name;
    std::optional<std::string_view> code;
  } cases[] = {
      {"A&E", "MDO"},
      {"E!", "EET"},
      {"TNT S\xC3\xA9ries", "TBS"},
      {"Discovery Home & Health", "HEA"},
      {"RPC Curitiba", "GRD"},  // not in the table, network globo
      {"Band SP", "BAN"},
      {"Record News", "RCN"},  // found directly, not through "record "
      {"NSC Joinville HD", "GRD"},
      {"Canal Desconhecido", std::nullopt},
      {"Globonews", "GLN"},
  };
  std::vector<epg::GuideChannel> channels;
  for (const auto& c : cases) channels.push_back({std::string(c.name), {}, {}});
  auto jobs = epg::guide_codes_for_channels(channels);
  // Jobs come in channel order but skip channels without a code, so j advances only on cases that
  // expect one: ten channels, nine jobs.
  size_t j = 0;
  for (const auto& c : cases) {
    if (!c.code) continue;
    // Ends the test before an index past the last job would be read.
    ASSERT_LT(j, jobs.size());
    EXPECT_EQ(jobs[j].channel_name, c.name);
    EXPECT_EQ(jobs[j].guide_code, *c.code) << c.name;
    ++j;
  }
  // Catches surplus jobs, which the loop would not notice.
  EXPECT_EQ(j, jobs.size());
}

// The network's prefix counts only when a space follows it, so "globo" alone and "globonews"
// belong to no regional network.
TEST(ChannelKey, RegionalNetworkNeedsTheSpace) {
  EXPECT_EQ(epg::regional_channel_network("rpc curitiba"), "globo");
  EXPECT_EQ(epg::regional_channel_network("hbo family"), "hbo");
  EXPECT_EQ(epg::regional_channel_network("globo"), std::nullopt);
  EXPECT_EQ(epg::regional_channel_network("globonews"), std::nullopt);
  // Only the first alias row counts, and `to` is used as written.
  EXPECT_EQ(epg::guide_alias_for("gnt"), "gnt hd");
  EXPECT_EQ(epg::guide_alias_for("record sp"), "recordtv sp");
  EXPECT_EQ(epg::guide_alias_for("globo"), std::nullopt);
}

// One key must equal the other or begin it at a word boundary, in either direction. An empty key
// matches only another empty key; otherwise it would match every channel.
TEST(ChannelKey, WordPrefixMatch) {
  const struct {
    std::string_view a, b;
    bool match;
  } cases[] = {
      {"espn", "espn", true},
      {"espn", "espn brasil", true},
      {"espn brasil", "espn", true},
      {"espn", "espnews", false},
      {"", "", true},
      {"", "espn", false},
      {"sportv 2", "sportv", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(epg::keys_word_prefix_match(c.a, c.b), c.match) << c.a << "|" << c.b;

  epg::FeedChannelIndex index{{"sportv 2", {"s2"}}, {"sportv 3", {"s3"}}, {"globo", {"g"}}};
  // Both numbered channels begin with "sportv"; the function returns them all and leaves it to the
  // caller to deal with the ambiguity.
  EXPECT_EQ(epg::find_word_prefix_match(index, "sportv").size(), 2u);  // ambiguous
  auto one = epg::find_word_prefix_match(index, "globo rj");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->first, "globo");
}

TEST(ChannelKey, FreeStreamingId) {
  const std::string hex = "5f8ed1ff5c39700007e2204a";
  const std::string host = "images.example.net";
  // An id is exactly 24 lower-case hex digits. The fourth case shows that a malformed "plu-" id
  // does not end the search: the logo address after it is still used.
  const struct {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {"https://stream.example/plu-" + hex + ".m3u8", hex},
      {"https://stream.example/plu-" + hex.substr(0, 23), std::nullopt},  // 23 characters
      {"plu-A" + hex.substr(1), std::nullopt},                            // upper-case hex
      {"plu-A" + hex.substr(1) + " https://" + host + "/channels/" + hex + "/logo.png", hex},
      {"https://" + host + "/channels/" + hex + "/logo.png", hex},
      {"https://other.host/channels/" + hex, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(epg::free_streaming_channel_id(c.text, host), c.id) << c.text;
  // Without a configured host only "plu-" counts.
  EXPECT_EQ(epg::free_streaming_channel_id("https://" + host + "/channels/" + hex, ""),
            std::nullopt);
}

}  // namespace
