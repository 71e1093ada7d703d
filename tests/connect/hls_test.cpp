// Relay addresses, the playlist URI resolver and the master and media rewrites.
#include <gtest/gtest.h>

#include <cmath>

#include "connect/hls.h"
#include "rede/leitura_hls.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_guardado.h"

using namespace connect;

namespace {

// Checks the text side of the relay: building and decoding relay addresses, resolving the entries
// of a list against the list's own address, and rewriting master and media playlists with the
// results. A master's variants and renditions become relay addresses, while media segments and
// keys become absolute origin addresses. This helper splits a body into lines and rewrites it with
// no request headers, television number or cookie partition. The tests share no state of their
// own; those that expect the television key read it at run time instead of spelling it out.
std::string media(std::string_view body, std::string_view url) {
  RelayContext ctx{"h:1", url, std::nullopt, std::nullopt, std::nullopt, {}, {}};
  return rewrite_media_playlist(rede::list_lines(body), ctx);
}

// The television's addresses carry the run's key, 128 bits in hex; a phone's never do.
TEST(RelayUrl, EncodesInOrderAndLeavesEmptyOut) {
  const std::string key(rede::television_relay_key());
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  // An empty referrer is left out entirely, not written as "r=". Without a television number there
  // is no key and no partition either. A space becomes %20, since "+" would be a different
  // spelling of it.
  EXPECT_EQ(relay_url("192.168.0.5:8999", "https://a.b/x y.m3u8", std::string(), "Player/3",
                      std::nullopt),
            "http://192.168.0.5:8999/hls?u=https%3A%2F%2Fa.b%2Fx%20y.m3u8&ua=Player%2F3");
  // Non-ASCII text is escaped byte by byte in UTF-8, and the unreserved characters stay as they
  // are. The number is the largest unsigned 64-bit value, which a signed conversion would print as
  // -1. This address has no origin, so no partition is added.
  EXPECT_EQ(relay_url("h:1", "é", "r~_.-", std::nullopt, 18446744073709551615ull),
            "http://h:1/hls?u=%C3%A9&r=r~_.-&tv=18446744073709551615&k=" + key);
  EXPECT_EQ(rede::hide_users_key("/hls?tv=1&k=" + key), "/hls?tv=1&k=***");
  // The television's cookie partition: the chosen address's origin, which its variants keep.
  const std::string own = rede::cookie_partition_of("https://a.b/");
  EXPECT_EQ(relay_url("h:1", "https://a.b/x.m3u8", std::nullopt, std::nullopt, 7),
            "http://h:1/hls?u=https%3A%2F%2Fa.b%2Fx.m3u8&tv=7&k=" + key + "&c=" + own);
  RelayContext ctx{"h:1", "https://a.b/x.m3u8", std::nullopt, std::nullopt, 7, {}, own};
  EXPECT_EQ(
      relay_uri_attribute(ctx, "https://cdn.example/v.m3u8"),
      "http://h:1/hls?u=https%3A%2F%2Fcdn.example%2Fv.m3u8&tv=7&k=" + key + "&c=" + own + "&v=1");
}

TEST(PercentDecode, Table) {
  // Incomplete or invalid escapes stay as literal text. "%e9" is a valid escape, but that byte
  // alone isn't UTF-8, so it turns into the replacement character.
  struct {
    std::string in, want;
  } cases[] = {
      {"a+b%2Fc%zz%4", "a b/c%zz%4"},
      {"%e9", "\xEF\xBF\xBD"},
      {"%C3%a9", "\xC3\xA9"},
      {"%", "%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.want) << c.in;
}

// Resolved by the URL standard, with a scheme wherever the media library sees one: text
// before a ":" that comes before any "/", "?" or "#". Only http(s) comes out.
TEST(ResolvePlaylistUri, Table) {
  // The base carries a query so that the rows show it is dropped: a plain relative name doesn't
  // inherit t=1, and "?v=2" replaces it while keeping the file name.
  const std::string base = "http://10.0.0.1/live/a/index.m3u8?t=1";
  const std::string refused(kRefusedPlaylistUri);
  struct {
    std::string base, uri, want;
  } cases[] = {
      {base, "seg1.ts", "http://10.0.0.1/live/a/seg1.ts"},
      {base, "../b/seg.ts", "http://10.0.0.1/live/b/seg.ts"},
      {base, "/x/../y.ts", "http://10.0.0.1/y.ts"},
      {base, "/../../z.ts", "http://10.0.0.1/z.ts"},
      {base, "//10.0.0.2/s.ts", "http://10.0.0.2/s.ts"},
      {base, "?v=2", "http://10.0.0.1/live/a/index.m3u8?v=2"},
      {base, "sub/", "http://10.0.0.1/live/a/sub/"},
      {base, "HTTPS://10.0.0.3/x.ts", "https://10.0.0.3/x.ts"},
      {"http://10.0.0.1:81", "s.ts", "http://10.0.0.1:81/s.ts"},
      {base, "  seg2.ts\t", "http://10.0.0.1/live/a/seg2.ts"},
      // The media library's own protocols, once taken for paths under the list.
      {base, "concat:http://10.0.0.1/live/a/x.m3u8", refused},
      {base, "tee:http://10.0.0.1/x.m3u8", refused},
      {base, "x:http://10.0.0.1/x.m3u8", refused},
      {base, "a b://x", refused},
      {base, "file:///etc/passwd", refused},
      {base, "rtsp://127.0.0.1:554/x", refused},
      // A colon after the first slash is a path.
      {base, "p/concat:x.ts", "http://10.0.0.1/live/a/p/concat:x.ts"},
      {"http://u:p@h:81/a/b", "c.ts", refused},
      {"no-scheme/list", "seg.ts", refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_playlist_uri(c.base, c.uri), c.want) << c.base << " + " << c.uri;
}

TEST(RewriteMaster, CrlfVariantsAndRenditionsBecomeRelayAddresses) {
  // The last address has no EXT-X-STREAM-INF line before it, so it is made absolute but not
  // relayed. The carriage returns must not end up in the addresses or in the output.
  const std::string body =
      "#EXTM3U\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a/en.m3u8\",NAME=\"en\"\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\r\n"
      "low.m3u8\r\n"
      "orphan.m3u8\r\n";
  std::vector<std::string> relayed;
  // The last field, the partition, is empty, so these addresses have the key but no c parameter.
  // It is taken from the context as it stands, whereas relay_url worked one out from the address
  // when called directly.
  RelayContext ctx{"192.168.0.5:8999",
                   "http://o/p/master.m3u8",
                   "R",
                   "UA",
                   7,
                   [&](const std::string& u) { relayed.push_back(u); },
                   {}};
  const std::string key(rede::television_relay_key());
  EXPECT_EQ(rewrite_master_playlist(rede::list_lines(body), ctx),
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"http://192.168.0.5:8999/hls?u=http%3A%2F%2Fo%2Fp%2Fa%"
            "2Fen.m3u8&r=R&ua=UA&tv=7&k=" +
                key +
                "&v=1\",NAME=\"en\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=1\n"
                "http://192.168.0.5:8999/hls?u=http%3A%2F%2Fo%2Fp%2Flow.m3u8&r=R&ua=UA&tv=7&k=" +
                key +
                "&v=1\n"
                "http://o/p/orphan.m3u8\n");
  // The callback gets the absolute origin address, not the relay one, in list order and without
  // the orphan.
  EXPECT_EQ(relayed, (std::vector<std::string>{"http://o/p/a/en.m3u8", "http://o/p/low.m3u8"}));
}

TEST(RewriteMedia, LowLatencyWithoutDatesGetsTheFixedTimeline) {
  // Dates come from sequence times target duration, counted from 2020-09-13T12:26:40Z: 100 x 4 s
  // is 400 s, which gives 12:33:20. No clock is involved, so a later fetch gives the same segment
  // the same date.
  EXPECT_EQ(media("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:100\n"
                  "#EXT-X-PART:DURATION=1,URI=\"p.ts\"\n#EXTINF:4,\ns100.ts\n#EXTINF:4,\ns101.ts\n",
                  "http://o/l/x.m3u8"),
            "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:100\n"
            "#EXT-X-PART:DURATION=1,URI=\"p.ts\"\n"
            "#EXT-X-PROGRAM-DATE-TIME:2020-09-13T12:33:20.000Z\n#EXTINF:4,\nhttp://o/l/s100.ts\n"
            "#EXT-X-PROGRAM-DATE-TIME:2020-09-13T12:33:24.000Z\n#EXTINF:4,\nhttp://o/l/s101.ts\n");
}

TEST(RewriteMedia, FinishedPlaylistKeepsItsLinesAndKeyBecomesAbsolute) {
  // The end tag marks the list as complete, so no dates are invented for it. Even the blank line
  // between EXTINF and its address survives, and the IV after the key's address is untouched.
  EXPECT_EQ(media("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                  "#EXT-X-KEY:METHOD=AES-128,URI=\"k/key.bin\",IV=0x1\n"
                  "#EXTINF:6,\n\nseg.ts\n#EXT-X-ENDLIST\n",
                  "http://o/v/list.m3u8"),
            "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"http://o/v/k/key.bin\",IV=0x1\n"
            "#EXTINF:6,\n\nhttp://o/v/seg.ts\n#EXT-X-ENDLIST\n");
}

TEST(RewriteMedia, HostileNumbersSaturate) {
  // A huge sequence and target push the date out of range: the line is written empty.
  std::string out = media(
      "#EXTM3U\n#EXT-X-TARGETDURATION:1e300\n"
      "#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\na.ts\n",
      "http://o/x.m3u8");
  EXPECT_NE(out.find("#EXT-X-PROGRAM-DATE-TIME:\n#EXTINF"), std::string::npos) << out;
  // "nan" reads as 0 ms, raised to 1 ms; a target that doesn't parse is 6 s.
  out = media("#EXT-X-TARGETDURATION:nan\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n", "http://o/x.m3u8");
  // The second line, sequence 1, shows the step: 1 x 1 ms. The dates use the target and not the 1
  // s of EXTINF; with a step of 0 both segments would get the same date.
  EXPECT_NE(out.find("2020-09-13T12:26:40.001Z"), std::string::npos) << out;
  out = media("#EXT-X-TARGETDURATION:six\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n", "http://o/x");
  EXPECT_NE(out.find("2020-09-13T12:26:46.000Z"), std::string::npos) << out;
}

// A master whose rendition names the media library's concat protocol: refused in place, never
// relayed as a path under the master (which answered every path with itself).
TEST(RewriteMaster, AnotherSchemeIsRefusedNotNested) {
  // The rendition's address has no quotes in the source, so both quoted and unquoted attributes
  // have to be recognised. The replacement is written with quotes.
  const std::string body =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=concat:http://o/m/7/x.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n"
      "tee:http://o/m/7/v.m3u8\n";
  std::vector<std::string> relayed;
  RelayContext ctx{"h:1",
                   "http://o/m/7/x.m3u8",
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   [&](const std::string& u) { relayed.push_back(u); },
                   {}};
  EXPECT_EQ(rewrite_master_playlist(rede::list_lines(body), ctx),
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"data:,\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\ndata:,\n");
  // The callback must hear only of addresses that became relay addresses, so a refused one may not
  // reach it.
  EXPECT_TRUE(relayed.empty());
}

TEST(FormatUtcMillis, Table) {
  // Times before 1970 round down, so -1 is the last millisecond of 1969. Years past 9999 get a
  // plus sign and a fifth digit, and a value out of range gives an empty string, which the rewrite
  // then writes as an empty date.
  struct {
    int64_t ms;
    std::string want;
  } cases[] = {
      {1600000000000, "2020-09-13T12:26:40.000Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {253402300800000, "+10000-01-01T00:00:00.000Z"},
      {INT64_MAX, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_millis(c.ms), c.want) << c.ms;
}

// Integers accept one sign and no trailing text, and overflow is a failure, not a clamped value.
// Floating-point overflow and underflow still parse, as infinity and zero, so huge durations reach
// saturating_i64, which clamps them and turns NaN into 0.
TEST(Numbers, ParseAndSaturate) {
  EXPECT_EQ(parse_i64("+12"), 12);
  EXPECT_EQ(parse_i64("-3"), -3);
  EXPECT_FALSE(parse_i64("++1"));
  EXPECT_FALSE(parse_i64("1 "));
  EXPECT_FALSE(parse_i64("9223372036854775808"));
  EXPECT_EQ(parse_f64("4.5"), 4.5);
  EXPECT_EQ(parse_f64("+.5"), 0.5);
  EXPECT_TRUE(std::isinf(*parse_f64("1e400")));
  EXPECT_EQ(parse_f64("1e-400"), 0.0);
  EXPECT_FALSE(parse_f64("4,5"));
  EXPECT_EQ(saturating_i64(1e300), INT64_MAX);
  EXPECT_EQ(saturating_i64(std::nan("")), 0);
  // The clamp follows the sign of the true product, so a large negative result ends at the minimum
  // instead of wrapping around to a positive number.
  EXPECT_EQ(sat_mul(INT64_MAX, -2), INT64_MIN);
  EXPECT_EQ(sat_add(INT64_MIN, -1), INT64_MIN);
}

}  // namespace
