// The guarded proxy's own form: addresses into it and back, and the playlists it serves
// with every entry in it (other schemes in the refusal form).
#include "rede/formas_guardadas.h"

#include <gtest/gtest.h>

#include "rede/leitura_hls.h"
#include "rede/reescrita_listas.h"
#include "rede/tipo_lista.h"

namespace {

using rede::address_of_guarded_path;
using rede::guarded_form;

constexpr std::string_view kGuard = "127.0.0.1:7000";
const std::string kRefused = "http://127.0.0.1:7000/g/-";
constexpr size_t kMax = 8 * 1024 * 1024;

std::optional<std::string> hls(std::string_view in, const std::string& base) {
  return rede::rewrite_hls_playlist(in, base, kGuard, kMax);
}
std::optional<std::string> dash(std::string_view in, const std::string& base) {
  return rede::rewrite_dash_manifest(in, base, kGuard, kMax);
}

TEST(GuardedForm, AddressesAndBack) {
  const struct {
    const char* url;
    const char* form;
  } cases[] = {
      {"http://10.0.0.9/a/b.m3u8?x=1", "http://127.0.0.1:7000/g/http/10.0.0.9:80/a/b.m3u8?x=1"},
      {"HTTPS://Cdn.Example:8443", "http://127.0.0.1:7000/g/https/Cdn.Example:8443/"},
      {"http://[2001:db8::1]:81/v.ts", "http://127.0.0.1:7000/g/http/[2001:db8::1]:81/v.ts"},
  };
  for (const auto& c : cases) {
    const std::string form = guarded_form(kGuard, c.url);
    EXPECT_EQ(form, c.form) << c.url;
    const auto back = address_of_guarded_path(form.substr(form.find("/g/")));
    ASSERT_TRUE(back) << form;
    EXPECT_EQ(guarded_form(kGuard, *back), form) << *back;
  }
  for (const char* url : {"httpproxy://127.0.0.1:22/x", "HTTPPROXY://127.0.0.1/x",
                          "httpproxy+http://127.0.0.1/x", "httpsX://h/x", "file:///etc/passwd",
                          "http://user@10.0.0.9/", "crypto+http://h/x", "data:,x", ""})
    EXPECT_EQ(guarded_form(kGuard, url), kRefused) << url;
  for (const char* path :
       {"/g/-", "/g/ftp/h:21/x", "/g/http/", "/g/http//x", "/g/http/u@h:80/", "/g/httpproxy/h:80/x",
        "/x/http/h:80/", "/g/http/h:80/x#f", "/g/v/-", "/g/v/v/http/h:80/x", "/g/v/ftp/h:21/x"})
    EXPECT_FALSE(address_of_guarded_path(path)) << path;
  // A master's variant carries the media-only mark; both forms stand for the same address.
  const std::string marked = guarded_form(kGuard, "http://10.0.0.9/v.m3u8", true);
  EXPECT_EQ(marked, "http://127.0.0.1:7000/g/v/http/10.0.0.9:80/v.m3u8");
  EXPECT_EQ(address_of_guarded_path(marked.substr(marked.find("/g/"))),
            "http://10.0.0.9:80/v.m3u8");
  EXPECT_TRUE(rede::is_media_only_path("/g/v/http/10.0.0.9:80/v.m3u8"));
  EXPECT_FALSE(rede::is_media_only_path("/g/http/10.0.0.9:80/v.m3u8"));
  EXPECT_EQ(guarded_form(kGuard, "rtmp://h/x", true), kRefused);
}

TEST(GuardedForm, HlsEveryEntryAndAttribute) {
  const std::string base = "https://cdn.example/tv/master.m3u8";
  const std::string in =
      "#EXTM3U\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"httpproxy://127.0.0.1:22/k\",IV=0x1\r\n"
      "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"pt\",URI=\"/audio/pt.m3u8\"\r\n"
      "#EXTINF:4,\r\n"
      "seg1.ts\r\n"
      "\r\n"
      "#EXTINF:4,\r\n"
      "  HTTPPROXY://[::1]:22/x  \r\n"
      "http://10.0.0.9/seg3.ts";
  const std::string want =
      "#EXTM3U\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"http://127.0.0.1:7000/g/-\",IV=0x1\r\n"
      "#EXT-X-MAP:URI=\"http://127.0.0.1:7000/g/https/cdn.example:443/tv/init.mp4\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"pt\","
      "URI=\"http://127.0.0.1:7000/g/v/https/cdn.example:443/audio/pt.m3u8\"\r\n"
      "#EXTINF:4,\r\n"
      "http://127.0.0.1:7000/g/https/cdn.example:443/tv/seg1.ts\r\n"
      "\r\n"
      "#EXTINF:4,\r\n"
      "http://127.0.0.1:7000/g/-\r\n"
      "http://127.0.0.1:7000/g/http/10.0.0.9:80/seg3.ts";
  EXPECT_EQ(hls(in, base), want);
}

TEST(GuardedForm, DashAbsoluteAddressesOnly) {
  const std::string base = "http://10.0.0.9/dash/m.mpd";
  const std::string in =
      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">\n"
      "<BaseURL>httpproxy://127.0.0.1:22/</BaseURL>\n"
      "<Period><AdaptationSet><BaseURL>video/</BaseURL>\n"
      "<SegmentTemplate media=\"/seg/$Number$.m4s?a=1&amp;b=2\" initialization='init.mp4'/>\n"
      "<Representation id=\"1\"><BaseURL>https://cdn.example/r/</BaseURL></Representation>\n"
      "</AdaptationSet></Period></MPD>\n";
  const std::string want =
      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">\n"
      "<BaseURL>http://127.0.0.1:7000/g/-</BaseURL>\n"
      "<Period><AdaptationSet><BaseURL>video/</BaseURL>\n"
      "<SegmentTemplate media=\"http://127.0.0.1:7000/g/http/10.0.0.9:80/seg/$Number$.m4s?a=1&amp;"
      "b=2\" initialization='init.mp4'/>\n"
      "<Representation id=\"1\"><BaseURL>http://127.0.0.1:7000/g/https/cdn.example:443/r/"
      "</BaseURL></Representation>\n"
      "</AdaptationSet></Period></MPD>\n";
  EXPECT_EQ(dash(in, base), want);
}

TEST(GuardedForm, DashAttributesWithSpacesAroundTheirEquals) {
  const std::string base = "http://10.0.0.9/dash/m.mpd";
  const std::string in =
      "<?xml version = \"1.0\"?><MPD><SegmentTemplate timescale =\"1\" "
      "media = \"https://cdn.example/a.m4s\"\n initialization=\n'httpproxy://127.0.0.1:22/'/>"
      "<SegmentURL media= \"/s/1.m4s\" mediaRange='5-9'/></MPD>";
  const std::string want =
      "<?xml version = \"1.0\"?><MPD><SegmentTemplate timescale =\"1\" "
      "media = \"http://127.0.0.1:7000/g/https/cdn.example:443/a.m4s\"\n initialization=\n"
      "'http://127.0.0.1:7000/g/-'/>"
      "<SegmentURL media= \"http://127.0.0.1:7000/g/http/10.0.0.9:80/s/1.m4s\" mediaRange='5-9'/>"
      "</MPD>";
  EXPECT_EQ(dash(in, base), want);
}

// Lines end where the media library ends them (LF, CR, CR LF, NUL), and a tag's URI is
// found quoted or not, with the media library's backslash escapes; each comes back quoted.
TEST(GuardedForm, HlsReadAsTheMediaLibraryReadsIt) {
  using namespace std::literals;
  const std::string base = "http://10.0.0.9/tv/index.m3u8";
  const std::string x = "http://127.0.0.1:7000/g/http/10.0.0.9:80/tv/x.ts";
  const struct {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"#EXTINF:4,\rrtmp://127.0.0.1/a\r", "#EXTINF:4,\r" + kRefused + "\r"},
      {"#EXTINF:4,\0rtmp://127.0.0.1/a"sv, "#EXTINF:4,\0"s + kRefused},
      {"#EXT-X-KEY:METHOD=AES-128,URI=rtmp://127.0.0.1/k,IV=0x1",
       "#EXT-X-KEY:METHOD=AES-128,URI=\"" + kRefused + "\",IV=0x1"},
      {"#EXT-X-MAP:URI=x.ts BYTERANGE=\"1@0\"", "#EXT-X-MAP:URI=\"" + x + "\" BYTERANGE=\"1@0\""},
      {"#EXT-X-MEDIA:TYPE=AUDIO,URI=rtmp://127.0.0.1/a\t",
       "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"" + kRefused + "\"\t"},
      // A quoted value holding an escaped quote is one value, not a second URI.
      {R"(#EXT-X-KEY:IV="a\",URI=rtmp://127.0.0.1/a",URI="x.ts")",
       R"(#EXT-X-KEY:IV="a\",URI=rtmp://127.0.0.1/a",URI=")" + x + "\""},
      {R"(#EXT-X-KEY:URI="\rtmp://127.0.0.1/k")", "#EXT-X-KEY:URI=\"" + kRefused + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(hls(c.in, base), c.want) << c.in;
  // A line opening with white space is an entry to the media library, whatever follows.
  const auto entry = hls(" #EXT-X-KEY:URI=rtmp://127.0.0.1/k", base);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->starts_with("http://127.0.0.1:7000/g/http/10.0.0.9:80/")) << *entry;
}

// A short line under a long base grows into a long guarded address: the output is bounded,
// not only the input.
TEST(GuardedForm, ListsPastTheirBoundAreRefused) {
  const std::string base = "http://10.0.0.9/" + std::string(200, 'p') + "/index.m3u8";
  const size_t max = 256 * 1024;
  std::string in = "#EXTM3U\n";
  while (in.size() < 16 * 1024) in += "a\n";
  EXPECT_FALSE(rede::rewrite_hls_playlist(in, base, kGuard, max));
  EXPECT_FALSE(rede::rewrite_list(in, base, kGuard, max));
  const auto within = rede::rewrite_hls_playlist(in.substr(0, 512), base, kGuard, max);
  ASSERT_TRUE(within);
  EXPECT_GT(within->size(), 512 * 50);

  std::string mpd = "<MPD>";
  while (mpd.size() < 8 * 1024) mpd += "<S media=\"/a\"/>";
  mpd += "</MPD>";
  EXPECT_TRUE(rede::rewrite_dash_manifest(mpd, base, kGuard, max));
  EXPECT_FALSE(rede::rewrite_dash_manifest(mpd, base, kGuard, 2 * mpd.size()));
}

// DASH as the XML parser reads it: element names without regard to case or prefix, quoted
// values whole, references decoded; the top-level BaseURL made absolute, since relative ones
// below are appended to it as text.
TEST(GuardedForm, DashReadAsXml) {
  const std::string base = "http://10.0.0.9/dash/m.mpd";
  const std::string in =
      "<mpd><baseurl> httpproxy://127.0.0.1:22/ </baseurl><Period>"
      "<dash:BASEURL>&#x68;ttp://127.0.0.1:22/</dash:BASEURL>"
      "<BaseURL>v/</BaseURL>"
      "<SegmentTemplate id=\"a>b\" media=\"&#47;/127.0.0.1:22/s\" initialization='i.mp4'/>"
      "<Initialization x:sourceURL=\"\\\\127.0.0.1\\i\"/>"
      "<!-- <BaseURL>http://127.0.0.1:22/</BaseURL> -->"
      "</Period></mpd>";
  const std::string want =
      "<mpd><baseurl>" + kRefused +
      "</baseurl><Period>"
      "<dash:BASEURL>http://127.0.0.1:7000/g/http/127.0.0.1:22/</dash:BASEURL>"
      "<BaseURL>v/</BaseURL>"
      "<SegmentTemplate id=\"a>b\" media=\"http://127.0.0.1:7000/g/http/127.0.0.1:22/s\" "
      "initialization='i.mp4'/>"
      "<Initialization x:sourceURL=\"" +
      kRefused +
      "\"/>"
      "<!-- <BaseURL>http://127.0.0.1:22/</BaseURL> -->"
      "</Period></mpd>";
  EXPECT_EQ(dash(in, base), want);
  EXPECT_EQ(dash("<MPD><BaseURL>video/</BaseURL></MPD>", base),
            "<MPD><BaseURL>http://127.0.0.1:7000/g/http/10.0.0.9:80/dash/video/</BaseURL></MPD>");
  EXPECT_EQ(dash("<MPD><BaseURL> </BaseURL><Period><BaseURL>$RepresentationID$</BaseURL>", base),
            "<MPD><BaseURL></BaseURL><Period><BaseURL>$RepresentationID$</BaseURL>");

  // What this reading does not decode is refused, not passed on.
  for (std::string_view refused : std::initializer_list<std::string_view>{
           "<!DOCTYPE MPD [<!ENTITY u \"http://127.0.0.1:22/\">]><MPD><BaseURL>&u;</BaseURL></MPD>",
           "<MPD><BaseURL><![CDATA[http://127.0.0.1:22/]]></BaseURL></MPD>",
           "<MPD><BaseURL>http<!-- -->://127.0.0.1:22/</BaseURL></MPD>",
           "<MPD><S media=\"&u;\"/></MPD>",
           "<?xml version=\"1.0\" encoding=\"UTF-16\"?><MPD/>",
           std::string_view("<\0M\0P\0D\0>\0", 10),
           "<MPD><S media=\"x/>",
           "<MPD><S mediaRange=5/></MPD>",
       })
    EXPECT_FALSE(dash(refused, base)) << refused;
}

// A list by a real start (after a byte-order mark and white space) or its type; media
// whatever its first bytes, and white space alone, are not lists.
TEST(GuardedForm, SniffsLists) {
  using rede::ListKind;
  using namespace std::literals;
  const std::string late = "<?xml version=\"1.0\"?><!--" + std::string(5000, 'x') + "--><MPD>";
  const struct {
    std::string_view head, type;
    ListKind kind;
  } cases[] = {
      {"\xEF\xBB\xBF \n#EXTM3U\n", "", ListKind::Hls},
      {"#EXTM3U\n", "text/plain", ListKind::Hls},
      {"<?xml version=\"1.0\"?><MPD>", "", ListKind::Dash},
      // An XML start is a manifest however late its root comes.
      {late, "", ListKind::Dash},
      {"junk<mpd>", "", ListKind::Dash},
      {"junk\0<MPD>"sv, "", ListKind::None},
      {"junk", "Application/DASH+xml; charset=utf-8", ListKind::Dash},
      {"junk", "text/xml", ListKind::Dash},
      {"\x47\x40\x11", "video/mp2t", ListKind::None},
      {"#EXT", "", ListKind::None},
      // An MP4 whose first box is 60 bytes long, and white space alone so far.
      {"\0\0\0\x3C"
       "ftypisom\0\0\0\0"sv,
       "video/mp4", ListKind::None},
      {"\0\0\0\x3C"
       "ftypisom"sv,
       "", ListKind::None},
      {"   \r\n\t", "", ListKind::None},
      // White space and byte-order marks in any order and number, as the media library
      // skips them.
      {"  \n\t\xEF\xBB\xBF#EXTM3U\nhttp://h/a.ts\n", "", ListKind::Hls},
      {"\xEF\xBB\xBF\xEF\xBB\xBF#EXTM3U\n", "", ListKind::Hls},
      {"\xEF\xBB\xBF \xEF\xBB\xBF\n<MPD>", "", ListKind::Dash},
      {"\xEF\xBB\xBF\xEF\xBB", "", ListKind::None},
      // Wide XML opens as XML too, or is known by its type; the rewriter then refuses it.
      {"<\0M\0P\0D\0"sv, "", ListKind::Dash},
      {"\0<\0M\0P\0D"sv, "application/dash+xml", ListKind::Dash},
      // The media library's edit-decision list opens its parts itself.
      {"# mpv EDL v0\nrtsp://127.0.0.1:554/x\n", "", ListKind::Refused},
      {"\xEF\xBB\xBF\n# MPV edl v0\n", "application/vnd.apple.mpegurl", ListKind::Refused},
      {"# mpv", "", ListKind::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rede::list_kind(c.head, c.type), c.kind) << c.head << " | " << c.type;
  EXPECT_EQ(rede::sniff_list(std::string(5000, ' ') + "#EXTM3U"), ListKind::Hls);
  EXPECT_EQ(rede::list_lead("\xEF\xBB\xBF \n#EXTM3U"), 5u);
  // Counted on from a shorter start of the same body; a mark cut in two waits for the rest.
  EXPECT_EQ(rede::list_lead(" \xEF\xBB", 1), 1u);
  EXPECT_EQ(rede::list_lead(" \xEF\xBB\xBF\xEF\xBB\xBF\t#", 1), 8u);
  // The lead is dropped, so that the header opens the output's first line (kept, the media
  // library read that line as an entry), and every entry after it is rewritten.
  const struct {
    std::string_view in, out;
  } led[] = {
      {"  \n\t\xEF\xBB\xBF#EXTM3U\nhttp://h/a.ts\n",
       "#EXTM3U\nhttp://127.0.0.1:7000/g/http/h:80/a.ts\n"},
      {"\t\xEF\xBB\xBF#EXTM3U\nx.ts\n", "#EXTM3U\nhttp://127.0.0.1:7000/g/http/h:80/x.ts\n"},
      {"\xEF\xBB\xBF\r\n#EXTM3U\r\n \xEF\xBB\xBF\r\n",
       "#EXTM3U\r\nhttp://127.0.0.1:7000/g/http/h:80/%ef%bb%bf\r\n"},
  };
  for (const auto& c : led) EXPECT_EQ(rede::rewrite_list(c.in, "http://h/", kGuard, kMax), c.out);
  EXPECT_FALSE(rede::rewrite_list("# mpv EDL v0\nhttp://h/a.ts\n", "http://h/", kGuard, kMax));
}

// A master's variants and renditions take the media-only form; its other tags and a media
// playlist's entries do not. A tag counts where the media library reads it, at the start of
// its line.
TEST(GuardedForm, MastersMarkWhatTheyNest) {
  const std::string base = "http://10.0.0.9/tv/m.m3u8";
  const std::string in =
      "#EXTM3U\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n"
      "# a comment\n"
      "\n"
      "v.m3u8\n"
      "after.m3u8\n"
      "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k\"\n";
  const std::string g = "http://127.0.0.1:7000/g/";
  EXPECT_EQ(hls(in, base),
            "#EXTM3U\n"
            "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"" +
                g +
                "v/http/10.0.0.9:80/tv/i.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"
                "# a comment\n\n" +
                g + "v/http/10.0.0.9:80/tv/v.m3u8\n" + g +
                "http/10.0.0.9:80/tv/after.m3u8\n"
                "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"" +
                g + "http/10.0.0.9:80/tv/k\"\n");
  const struct {
    std::string_view body;
    bool master;
  } cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", true},
      {"#EXTM3U\r#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\"", true},
      {"#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8\"", true},
      {"#EXTM3U\n #EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8", false},  // an entry, not a tag
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:4\n#EXTINF:1,\ns.ts\n", false},
      {"#EXTM3U\n#EXT-X-STREAM-INFO\n", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rede::is_master_playlist(c.body), c.master) << c.body;
}

}  // namespace
