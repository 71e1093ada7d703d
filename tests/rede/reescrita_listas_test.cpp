// What one list costs the guard: its addresses joined as text where the URL parses would
// give the same form, its size known before it is built, and a deadline that stops it.
#include "rede/reescrita_listas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rede/formas_entradas.h"
#include "rede/formas_guardadas.h"
#include "rede/medida_listas.h"

namespace {

using rede::ListEntryForms;

constexpr std::string_view kGuard = "127.0.0.1:7000/u/0123456789abcdef";

// The form every address took before any was joined as text.
std::string parsed(const std::string& base, std::string_view entry, bool media_only) {
  const auto resolved = rede::resolve_list_entry(base, entry);
  return rede::guarded_form(kGuard, resolved ? *resolved : std::string(), media_only);
}

// Every entry under every base, either mark: the same form as through the parses. Bases and
// entries that look alike to a text join but not to the URL standard are the point.
TEST(ListEntryForms, SameFormAsTheUrlParses) {
  const std::string bases[] = {
      "http://10.0.0.9/tv/index.m3u8",
      "https://Cdn.Example:8443/a/b/list.m3u8?token=1&x=/y#frag",
      "http://[2001:db8::1]/live/x.m3u8",
      "HTTP://h",
      "http://h/a/../b/./c.m3u8",
      "http://0x7f.1/dir/",
      "http://h/a%20b/x;y=1/list.m3u8",
      "http://user@h/x.m3u8",
      "rtmp://h/x.m3u8",
      "",
  };
  const char* entries[] = {"seg1.ts",
                           "  seg1.ts \t",
                           "dir/seg-1_2~x.ts",
                           "a.ts?x=1&y=2:3/4?5",
                           "v/",
                           "/abs/seg.ts",
                           "/",
                           "//other/x",
                           "../x.ts",
                           "./x.ts",
                           "a/./b",
                           "a/../b",
                           "a/..",
                           "...",
                           "a/.../b",
                           "a//b",
                           "a.ts?",
                           "?q=1",
                           "#f",
                           "a.ts#f",
                           "a%20b.ts",
                           "a%2e%2e/b",
                           "a b.ts",
                           "a\\b",
                           "\xC3\xA9.ts",
                           "a\x01.ts",
                           "a.ts?x=../../y",
                           "a.ts?x=%41",
                           "$Number$.m4s",
                           "a'(b)*+,;=@!$&.ts",
                           "a@h/x",
                           "a:b",
                           "",
                           "http://other.example/x.ts",
                           "HTTP://Other.Example:8080/x.ts?y=1",
                           "https://[::1]/x",
                           "https://[::1]:443/x",
                           "http://u@h/x",
                           "http://h",
                           "http://h/",
                           "http://0x7f.1/x",
                           "http://1/x",
                           "http://h:99999/x",
                           "http://h:/x",
                           "http://h.:80/x",
                           "http://-h/x",
                           "http://[::1/x",
                           "http:/h/x",
                           "http:h/x",
                           "https://h/../x",
                           "rtmp://h/x",
                           "concat:http://h/x",
                           "httpproxy://127.0.0.1:22/x"};
  for (const std::string& base : bases)
    for (const bool media_only : {false, true}) {
      ListEntryForms forms(kGuard, base);
      for (const char* entry : entries)
        EXPECT_EQ(forms.form(entry, media_only), parsed(base, entry, media_only))
            << base << " | " << entry << " | " << media_only;
    }
}

// What is joined as text: the common addresses, on the first few origins only; the rest
// take the parses.
TEST(ListEntryForms, JoinsTheCommonAddressesOnly) {
  const std::string base = "http://10.0.0.9/tv/index.m3u8";
  const struct {
    const char* entry;
    bool joined;
  } cases[] = {
      {"seg1.ts", true},
      {"canal/1080p/seg-186399.ts?sessao=0123&exp=2026-12-17T10:00:00Z", true},
      {"/abs/seg.ts", true},
      {"https://cdn.example/x/seg.ts?t=1", true},
      {" seg1.ts ", true},
      {"../x.ts", false},
      {"a//b", false},
      {"a%20b.ts", false},
      {"a.ts#f", false},
      {"//cdn.example/x", false},
      {"http://u@cdn.example/x", false},
      {"rtmp://h/x", false},
  };
  ListEntryForms forms(kGuard, base);
  for (const auto& c : cases) {
    const auto j = forms.joined(c.entry, false);
    EXPECT_EQ(j.has_value(), c.joined) << c.entry;
    if (j) {
      EXPECT_EQ(std::string(j->first) + std::string(j->second), parsed(base, c.entry, false))
          << c.entry;
    }
  }
  // A list naming many origins: the ninth on takes the parses, to the same form.
  for (int i = 0; i < 12; ++i) {
    const std::string entry = "http://h" + std::to_string(i) + ".example/s.ts";
    EXPECT_EQ(forms.joined(entry, false).has_value(), i < 7) << entry;  // one taken above
    EXPECT_EQ(forms.form(entry, false), parsed(base, entry, false));
  }
  // Nothing to join to when the list's own address has no guarded form.
  ListEntryForms refused(kGuard, "http://user@10.0.0.9/x.m3u8");
  EXPECT_FALSE(refused.joined("seg1.ts", false));
  EXPECT_EQ(refused.form("seg1.ts", false),
            parsed("http://user@10.0.0.9/x.m3u8", "seg1.ts", false));
}

// An address that takes the parses comes out within its measured bounds, whatever ".." and
// "." steps leave of the list's folders before a query (libcurl then drops the folder's "/").
TEST(ListEntryForms, BoundsEachParsedForm) {
  const std::string bases[] = {"http://10.0.0.9/tv/index.m3u8", "http://1/a%20b/c/?q=/d/e",
                               "https://Cdn.Example:8443/a/b/c.m3u8?t=1#f", "http://h/a//b/x.m3u8"};
  const char* entries[] = {"../?As/rhl", "./?q",  "../../?q=1", "./../?q", "../?",
                           "..?q",       "../#f", "../x.ts?q",  "a/../?q", "?q",
                           "%2e%2e/?q",  ".//?q", "../a b.ts",  "/../?q",  "//h2/../?q"};
  for (const std::string& base : bases) {
    ListEntryForms forms(kGuard, base);
    for (const char* entry : entries) {
      EXPECT_FALSE(forms.joined(entry, false)) << base << " | " << entry;
      const size_t size = parsed(base, entry, false).size();
      EXPECT_LE(forms.shortest_parsed_form(entry), size) << base << " | " << entry;
      EXPECT_GE(forms.longest_parsed_form(entry), size) << base << " | " << entry;
    }
  }
}

// The size read ahead is the size built when nothing needs the parses, and bounds it when
// something does; a list this reading refuses is refused by both.
TEST(ListMeasure, BoundsTheRewrittenSize) {
  using namespace std::literals;
  const std::string base = "http://10.0.0.9/tv/index.m3u8";
  std::string day = "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n";
  for (int i = 0; i < 500; ++i) day += "#EXTINF:1.000,\nseg-" + std::to_string(i) + ".ts?s=1\n";
  const struct {
    std::string body;
    size_t parsed;
  } cases[] = {
      {day, 0},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXT-X-MEDIA:URI=\"/a/b \\\"c\"\n", 1},
      {"#EXTM3U\n#EXTINF:1,\n../up.ts\n#EXTINF:1,\na\xC3\xA9 b.ts\n#EXTINF:1,\nrtmp://h/x\n", 3},
      {"#EXTM3U\n#EXT-X-KEY:URI=k,URI=\"k2\"\r\n\nhttps://cdn.example/a.ts\0/b.ts"
       "\r//cdn.example/c.ts"s,
       1},
      {"<MPD><BaseURL>v/</BaseURL><Period><S media=\"/s/$Number$.m4s?a=1&amp;b='2'\"/>"
       "<S media=\"https://cdn.example/x\"/><BaseURL>http://h/%41</BaseURL></Period></MPD>",
       1},
      {"<MPD><S media=\"/a\"/><S media=\"http://[::1]/&apos;\"/></MPD>", 0},
  };
  for (const auto& c : cases) {
    const auto m = rede::measure_list(c.body, base, kGuard);
    const auto out = rede::rewrite_list(c.body, base, kGuard, 1 << 20);
    ASSERT_TRUE(m && out) << c.body;
    EXPECT_EQ(m->parsed, c.parsed) << c.body;
    EXPECT_LE(m->least, out->size()) << c.body;
    EXPECT_GE(m->most, out->size()) << c.body;
    if (m->parsed == 0) {
      EXPECT_EQ(m->least, m->most) << c.body;
    }
    // Room for the largest it could be is room enough.
    EXPECT_EQ(rede::rewrite_list(c.body, base, kGuard, m->most), out) << c.body;
  }
  for (std::string_view refused :
       {"# mpv EDL v0\nhttp://h/a.ts\n", "<MPD><BaseURL><![CDATA[x]]></BaseURL></MPD>"})
    EXPECT_FALSE(rede::measure_list(refused, base, kGuard)) << refused;
}

// Addresses that take the parses are bounded closely from above too, so that a list that
// can't fit is refused on its bound and one that fits reserves about what it takes: a few
// dozen bytes over each such address, whatever the folder's length, its bytes to encode and
// escape, or the number of origins (a ".." that leaves a folder is counted in it).
TEST(ListMeasure, BoundsParsedAddressesClosely) {
  const std::string deep = "http://10.0.0.9/" + std::string(3900, 'p') + "/lista.m3u8?t=1";
  std::string folder_hls = "#EXTM3U\n", quoted = "#EXTM3U\n", mpd = "<MPD>";
  for (int i = 0; i < 200; ++i) {
    folder_hls += "%41\n./a" + std::to_string(i) + ".ts\n?x=\xC3\xA9 " + std::to_string(i) + "\n";
    quoted +=
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k\\\"" + std::to_string(i) + " \xC3\xA9\"\n/s/a b.ts\n";
    // 50 origins: past the first few each address takes the parses.
    mpd += "<S media=\"http://h" + std::to_string(i % 50) + ".example/" + std::string(150, 'x') +
           "/s.m4s?a=1&amp;b=&apos;" + std::to_string(i) + "\"/>";
  }
  mpd += "</MPD>";
  const struct {
    std::string body, base;
  } cases[] = {
      {folder_hls, deep}, {folder_hls, "http://h"},
      {quoted, deep},     {mpd, "http://10.0.0.9/dash/m.mpd"},
      {mpd, deep},
  };
  for (const auto& c : cases) {
    const auto m = rede::measure_list(c.body, c.base, kGuard);
    const auto out = rede::rewrite_list(c.body, c.base, kGuard, 1 << 24);
    ASSERT_TRUE(m && out) << c.body.substr(0, 80);
    EXPECT_GT(m->parsed, 150u) << c.body.substr(0, 80);
    EXPECT_GE(m->most, out->size()) << c.body.substr(0, 80);
    EXPECT_LE(m->most, out->size() + 64 * m->parsed)
        << c.body.substr(0, 80) << ": " << out->size() << " built, " << m->most << " bound";
  }
}

// A list of the shortest entries is known too large before any of it is built.
TEST(ListMeasure, KnowsATooLargeListAhead) {
  const std::string base = "http://10.0.0.9/tv/index.m3u8";
  std::string in = "#EXTM3U\n";
  while (in.size() < 64 * 1024) in += "a\n";
  const auto m = rede::measure_list(in, base, kGuard);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->parsed, 0u);
  EXPECT_GT(m->least, 16 * in.size());
  EXPECT_FALSE(rede::rewrite_list(in, base, kGuard, m->least - 1));
  const auto out = rede::rewrite_list(in, base, kGuard, m->least);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), m->least);
  // Told as soon as it is known, in HLS and DASH.
  std::string mpd = "<MPD>";
  while (mpd.size() < 64 * 1024) mpd += "<S media=\"/a\"/>";
  for (const std::string& body : {in, mpd}) {
    const auto early = rede::measure_list(body, base, kGuard, 4096);
    ASSERT_TRUE(early);
    EXPECT_GT(early->least, 4096u);
    EXPECT_LT(early->least, 4096u + 200);
  }
}

// A list of each common shape of entry, a few thousand of them: joined as text, or through
// the URL parses for escapes, dot segments, hosts past ASCII, spaces, many origins, a query
// with escapes, quoted tag attributes and a DASH manifest's XML.
std::vector<std::pair<std::string, std::string>> entry_shapes() {
  constexpr int kEntries = 3000;
  auto hls = [](const std::function<std::string(std::string)>& entry) {
    std::string body = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
    for (int i = 0; i < kEntries; ++i) body += "#EXTINF:6.000,\n" + entry(std::to_string(i)) + "\n";
    return body + "#EXT-X-ENDLIST\n";
  };
  auto host = [](const std::string& n) { return std::to_string(std::stoi(n) % 50); };
  std::string mpd = "<MPD><Period><AdaptationSet><SegmentList>";
  for (int i = 0; i < kEntries; ++i)
    mpd += "<SegmentURL media=\"http://cdn-" + std::to_string(i % 50) + ".example/v/s-" +
           std::to_string(i) + ".m4s?a=1&amp;b=2\"/>";
  mpd += "</SegmentList></AdaptationSet></Period></MPD>";
  return {
      {"joined as text", hls([](const std::string& n) { return "seg-" + n + ".ts"; })},
      {"%2D escapes", hls([](const std::string& n) { return "seg%2D" + n + ".ts"; })},
      {"../ entries", hls([](const std::string& n) { return "../seg-" + n + ".ts"; })},
      {"IDN hosts", hls([&](const std::string& n) {
         return "http://b\xC3\xBC"
                "cher-" +
                host(n) + ".example/vod/seg-" + n + ".ts";
       })},
      {"spaces", hls([](const std::string& n) { return "/vod/seg " + n + ".ts"; })},
      {"absolute on 50 hosts", hls([&](const std::string& n) {
         return "https://cdn-" + host(n) + ".example:8443/vod/hls/seg-" + n + ".ts?t=0123abcd";
       })},
      {"tokenized", hls([](const std::string& n) {
         return "dvr/seg-" + n + ".ts?token=ab%2Bcd%3D&exp=1700000000";
       })},
      {"quoted attributes", hls([](const std::string& n) {
         return "../s-" + n + ".ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k-" + n + ".bin\"";
       })},
      {"DASH on 50 hosts", mpd},
  };
}

// The measure bounds the real size of every shape from both sides, the least within two bytes
// of each escape or space (counted as the one byte a parse may decode it to, or percent-encoded
// to three): a list that can't fit is known at once when its real size is a little over.
TEST(ListMeasure, BoundsEachShapeFromBothSides) {
  const std::string base = "http://10.0.0.9/canal/1080p/lista.m3u8";
  for (const auto& [shape, body] : entry_shapes()) {
    const auto m = rede::measure_list(body, base, kGuard);
    const auto out = rede::rewrite_list(body, base, kGuard, size_t{1} << 30);
    ASSERT_TRUE(m && out) << shape;
    EXPECT_EQ(m->parsed == 0, shape == "joined as text") << shape;
    EXPECT_LE(m->least, out->size()) << shape;
    EXPECT_GE(m->most, out->size()) << shape;
    const auto escapes = static_cast<size_t>(
        std::count_if(body.begin(), body.end(), [](char c) { return c == '%' || c == ' '; }));
    EXPECT_LE(out->size() - m->least, 2 * escapes)
        << shape << ": " << m->least << " least, " << out->size() << " built";
    std::printf(
        "%s: %zu parsed, least %zu, built %zu, most %zu (+%.1f %%)\n", shape.c_str(), m->parsed,
        m->least, out->size(), m->most,
        100.0 * static_cast<double>(m->most - out->size()) / static_cast<double>(out->size()));
  }
}

// Under a limit, each shape is served whole when its rewriting fits, to the byte, however far
// its largest bound passes the limit; one byte over, it is refused, by its rewriting within
// the limit's room; a tenth over, before any rewriting.
TEST(RewriteRoom, ServesEveryListThatFitsAndNoOther) {
  const std::string base = "http://10.0.0.9/canal/1080p/lista.m3u8";
  for (const auto& [shape, body] : entry_shapes()) {
    const auto whole = rede::rewrite_list(body, base, kGuard, size_t{1} << 30);
    ASSERT_TRUE(whole) << shape;
    const size_t real = whole->size();
    const struct {
      size_t limit;
      bool served;
      bool at_once;  // refused without any rewriting
    } rows[] = {{real, true, false}, {real - 1, false, false}, {real - real / 10, false, true}};
    for (const auto& row : rows) {
      const std::string what =
          shape + " under " + std::to_string(row.limit) + " for " + std::to_string(real);
      const auto m = rede::measure_list(body, base, kGuard, row.limit);
      ASSERT_TRUE(m) << what;
      const auto room = rede::rewrite_room(*m, row.limit);
      if (row.at_once) {
        EXPECT_FALSE(room) << what;
      }
      if (!room) {
        EXPECT_FALSE(row.served) << what;
        continue;
      }
      EXPECT_LE(*room, row.limit) << what;
      const auto out = rede::rewrite_list(body, base, kGuard, *room);
      EXPECT_EQ(out.has_value(), row.served) << what;
      if (out) {
        EXPECT_EQ(*out, *whole) << what;
      }
    }
  }
}

// A rewrite past its answer's deadline gives nothing, however little is left; one within it
// is untouched.
TEST(RewriteList, StopsAtItsDeadline) {
  const std::string base = "http://10.0.0.9/tv/index.m3u8";
  const auto now = std::chrono::steady_clock::now();
  std::string hls = "#EXTM3U\n";
  std::string mpd = "<MPD>";
  for (int i = 0; i < 2000; ++i) {
    hls += "#EXTINF:1,\n../s" + std::to_string(i) + ".ts\n";
    mpd += "<S media=\"/s" + std::to_string(i) + "\"/>";
  }
  mpd += "</MPD>";
  for (const std::string& body : {hls, mpd, std::string("#EXTM3U\na.ts\n")}) {
    const auto whole = rede::rewrite_list(body, base, kGuard, 1 << 24);
    ASSERT_TRUE(whole);
    EXPECT_EQ(rede::rewrite_list(body, base, kGuard, 1 << 24, now + std::chrono::hours(1)), whole);
    EXPECT_FALSE(rede::rewrite_list(body, base, kGuard, 1 << 24, now - std::chrono::seconds(1)));
  }
  // One that passes while it runs: 20,000 addresses through the parses take a hundred times
  // its 2 ms.
  std::string slow = "#EXTM3U\n";
  for (int i = 0; i < 20'000; ++i) slow += "../s" + std::to_string(i) + ".ts\n";
  EXPECT_FALSE(rede::rewrite_list(slow, base, kGuard, 1 << 24,
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(2)));
}

}  // namespace
