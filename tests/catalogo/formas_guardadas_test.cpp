// The guarded proxy's own form: addresses into it and back, and the playlists it serves
// with every entry in it (other schemes in the refusal form).
#include "catalogo/formas_guardadas.h"

#include <gtest/gtest.h>

#include "catalogo/reescrita_listas.h"

namespace {

using catalogo::address_of_guarded_path;
using catalogo::guarded_form;

// Checks on plain strings how an outside address becomes a path under the guard and back, and how
// HLS and DASH bodies are rewritten so that a player following them stays on that path. HLS
// entries are first resolved against the list's own base, while relative DASH addresses below the
// top stay as written. Addresses that can't be carried collapse into one fixed refusal address. A
// body that can't be read, or whose output passes the bound, gives no result instead of a partial
// list. The last test covers telling which kind of list a body is.
constexpr std::string_view kGuard = "127.0.0.1:7000";
// The path has no scheme or host after /g/, so address_of_guarded_path finds no address in it and
// the refusal leads nowhere.
const std::string kRefused = "http://127.0.0.1:7000/g/-";
constexpr size_t kMax = 8 * 1024 * 1024;

// The bound of 8 MiB is far above these inputs, so an empty result through this helper or the next
// means the body was refused for its content, not its size.
std::optional<std::string> hls(std::string_view in, const std::string& base) {
  return catalogo::rewrite_hls_playlist(in, base, kGuard, kMax);
}
std::optional<std::string> dash(std::string_view in, const std::string& base) {
  return catalogo::rewrite_dash_manifest(in, base, kGuard, kMax);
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
    // address_of_guarded_path takes only the path, so the guard's scheme, host and port are cut
    // off first.
    const auto back = address_of_guarded_path(form.substr(form.find("/g/")));
    ASSERT_TRUE(back) << form;
    EXPECT_EQ(guarded_form(kGuard, *back), form) << *back;
  }
  // The scheme must be http or https as a whole: httpproxy and httpsX merely begin like one. An
  // address with a user part is refused although its scheme is fine, and so is an empty one.
  for (const char* url : {"httpproxy://127.0.0.1:22/x", "HTTPPROXY://127.0.0.1/x",
                          "httpproxy+http://127.0.0.1/x", "httpsX://h/x", "file:///etc/passwd",
                          "http://user@10.0.0.9/", "crypto+http://h/x", "data:,x", ""})
    EXPECT_EQ(guarded_form(kGuard, url), kRefused) << url;
  // The way back is as strict as the way in: an empty host, a user part, a fragment, another
  // scheme or another first segment gives no address, even when the guard didn't write the path
  // itself.
  for (const char* path : {"/g/-", "/g/ftp/h:21/x", "/g/http/", "/g/http//x", "/g/http/u@h:80/",
                           "/g/httpproxy/h:80/x", "/x/http/h:80/", "/g/http/h:80/x#f"})
    EXPECT_FALSE(address_of_guarded_path(path)) << path;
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
  // init.mp4 and seg1.ts resolve under /tv/, while /audio/pt.m3u8 starts at the root of the host.
  // Line endings and the blank line are kept, the spaces around the refused entry go, and the last
  // line gains no ending because it had none.
  const std::string want =
      "#EXTM3U\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"http://127.0.0.1:7000/g/-\",IV=0x1\r\n"
      "#EXT-X-MAP:URI=\"http://127.0.0.1:7000/g/https/cdn.example:443/tv/init.mp4\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"pt\","
      "URI=\"http://127.0.0.1:7000/g/https/cdn.example:443/audio/pt.m3u8\"\r\n"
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
  // video/ stays, but /seg/ is rewritten: a path from the root, resolved against an address of the
  // guard, would drop the /g/http/host part and miss the origin. The $Number$ mark and the &amp;
  // must come out unchanged, since the player fills in the first and the XML parser decodes the
  // second.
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
  // White space, line breaks included, may stand on either side of the equals sign and is kept.
  // mediaRange must stay as it is although its name begins with media.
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
  // The input is a view so that the row with a NUL keeps its full length. In the last row the
  // backslash is an escape, so \rtmp: reads as rtmp: and is refused.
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
      {R"(#EXT-X-MEDIA:NAME="a\",URI=rtmp://127.0.0.1/a",URI="x.ts")",
       R"(#EXT-X-MEDIA:NAME="a\",URI=rtmp://127.0.0.1/a",URI=")" + x + "\""},
      {R"(#EXT-X-KEY:URI="\rtmp://127.0.0.1/k")", "#EXT-X-KEY:URI=\"" + kRefused + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(hls(c.in, base), c.want) << c.in;
  // A line opening with white space is an entry to the media library, whatever follows.
  const auto entry = hls(" #EXT-X-KEY:URI=rtmp://127.0.0.1/k", base);
  ASSERT_TRUE(entry);
  // The whole line, URI= included, is taken as a relative address and resolved under the base, so
  // it goes to the list's own origin and not to the rtmp one.
  EXPECT_TRUE(entry->starts_with("http://127.0.0.1:7000/g/http/10.0.0.9:80/")) << *entry;
}

// A short line under a long base grows into a long guarded address: the output is bounded,
// not only the input.
TEST(GuardedForm, ListsPastTheirBoundAreRefused) {
  // With this base each two-byte line "a" becomes 244 bytes. The 16 KiB input holds 8188 such
  // lines and would grow to about 2 MB, far past the 256 KiB bound that the input itself meets.
  const std::string base = "http://10.0.0.9/" + std::string(200, 'p') + "/index.m3u8";
  const size_t max = 256 * 1024;
  std::string in = "#EXTM3U\n";
  while (in.size() < 16 * 1024) in += "a\n";
  EXPECT_FALSE(catalogo::rewrite_hls_playlist(in, base, kGuard, max));
  EXPECT_FALSE(catalogo::rewrite_list(in, base, kGuard, max));
  // The first 512 bytes hold the header and 252 entries, which grow to about 61 KB: over fifty
  // times the input, yet within the bound.
  const auto within = catalogo::rewrite_hls_playlist(in.substr(0, 512), base, kGuard, max);
  ASSERT_TRUE(within);
  EXPECT_GT(within->size(), 512 * 50);

  std::string mpd = "<MPD>";
  while (mpd.size() < 8 * 1024) mpd += "<S media=\"/a\"/>";
  mpd += "</MPD>";
  EXPECT_TRUE(catalogo::rewrite_dash_manifest(mpd, base, kGuard, max));
  // Each 15-byte element grows to 55, so 8201 bytes become 30041. That fits 256 KiB but not twice
  // the input, 16402.
  EXPECT_FALSE(catalogo::rewrite_dash_manifest(mpd, base, kGuard, 2 * mpd.size()));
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
  // &#x68; decodes to h, which makes the second BaseURL an http address. &#47; decodes to a slash,
  // so media opens with two and names a host, taking its scheme from the base. The > inside the
  // quoted id doesn't end the tag, the value opening with backslashes is refused, and the comment
  // is copied untouched.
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
  // A blank top-level BaseURL comes out empty instead of being resolved to the base, and the one
  // inside Period keeps its template. The missing closing tags are no reason to refuse.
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

TEST(GuardedForm, SniffsLists) {
  using catalogo::ListKind;
  // A byte order mark, blanks and line breaks before the marker are skipped.
  EXPECT_EQ(catalogo::sniff_list("\xEF\xBB\xBF \n#EXTM3U\n"), ListKind::Hls);
  EXPECT_EQ(catalogo::sniff_list("<?xml version=\"1.0\"?><MPD>"), ListKind::Dash);
  EXPECT_EQ(catalogo::sniff_list("\x47\x40\x11"), ListKind::None);
  // The start of the marker is not enough; a body cut this short counts as no list.
  EXPECT_EQ(catalogo::sniff_list("#EXT"), ListKind::None);
  // A body that opens as XML is a manifest however late its "<MPD" comes; so is one of an
  // XML type, or one with a root of any case in the sniffed bytes before a NUL.
  const std::string late = "<?xml version=\"1.0\"?><!--" + std::string(5000, 'x') + "--><MPD>";
  EXPECT_EQ(catalogo::sniff_list(late), ListKind::Dash);
  EXPECT_EQ(catalogo::sniff_list(std::string(5000, ' ')), ListKind::Dash);
  EXPECT_EQ(catalogo::sniff_list("junk<mpd>"), ListKind::Dash);
  // The length is given because the literal holds a NUL: without it the view would end at "junk"
  // and the root after the NUL would never be tested.
  EXPECT_EQ(catalogo::sniff_list(std::string_view("junk\0<MPD>", 10)), ListKind::None);
  // The type is compared without regard to case, and its charset parameter doesn't get in the way.
  EXPECT_EQ(catalogo::list_kind("junk", "Application/DASH+xml; charset=utf-8"), ListKind::Dash);
  EXPECT_EQ(catalogo::list_kind("junk", "text/xml"), ListKind::Dash);
  EXPECT_EQ(catalogo::list_kind("\x47\x40\x11", "video/mp2t"), ListKind::None);
  // The body's own marker decides here, although text/plain names no list.
  EXPECT_EQ(catalogo::list_kind("#EXTM3U\n", "text/plain"), ListKind::Hls);
}

}  // namespace
