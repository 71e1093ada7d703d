// The guarded proxy's own form: addresses into it and back, and the playlists it serves
// with every entry in it (other schemes in the refusal form).
#include "catalogo/formas_guardadas.h"

#include <gtest/gtest.h>

namespace {

using catalogo::address_of_guarded_path;
using catalogo::guarded_form;

constexpr std::string_view kGuard = "127.0.0.1:7000";
const std::string kRefused = "http://127.0.0.1:7000/g/-";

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
  EXPECT_EQ(catalogo::rewrite_hls_playlist(in, base, kGuard), want);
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
  EXPECT_EQ(catalogo::rewrite_dash_manifest(in, base, kGuard), want);
}

TEST(GuardedForm, DashAttributesWithSpacesAroundTheirEquals) {
  const std::string base = "http://10.0.0.9/dash/m.mpd";
  const std::string in =
      "<?xml version = \"1.0\"?><MPD><SegmentTemplate timescale =\"1\" "
      "media = \"https://cdn.example/a.m4s\"\n initialization=\n'httpproxy://127.0.0.1:22/'/>"
      "<SegmentURL media= \"/s/1.m4s\" mediaRange=5/></MPD>";
  const std::string want =
      "<?xml version = \"1.0\"?><MPD><SegmentTemplate timescale =\"1\" "
      "media = \"http://127.0.0.1:7000/g/https/cdn.example:443/a.m4s\"\n initialization=\n"
      "'http://127.0.0.1:7000/g/-'/>"
      "<SegmentURL media= \"http://127.0.0.1:7000/g/http/10.0.0.9:80/s/1.m4s\" mediaRange=5/>"
      "</MPD>";
  EXPECT_EQ(catalogo::rewrite_dash_manifest(in, base, kGuard), want);
}

TEST(GuardedForm, SniffsLists) {
  using catalogo::ListKind;
  EXPECT_EQ(catalogo::sniff_list("\xEF\xBB\xBF \n#EXTM3U\n"), ListKind::Hls);
  EXPECT_EQ(catalogo::sniff_list("<?xml version=\"1.0\"?><MPD>"), ListKind::Dash);
  EXPECT_EQ(catalogo::sniff_list("\x47\x40\x11"), ListKind::None);
  EXPECT_EQ(catalogo::sniff_list("#EXT"), ListKind::None);
  // A manifest whose "<MPD" comes after the sniffed bytes is known by its type.
  const std::string late = "<?xml version=\"1.0\"?><!--" + std::string(5000, 'x') + "--><MPD>";
  EXPECT_EQ(catalogo::sniff_list(late), ListKind::None);
  EXPECT_EQ(catalogo::list_kind(late, "Application/DASH+xml; charset=utf-8"), ListKind::Dash);
  EXPECT_EQ(catalogo::list_kind("\x47\x40\x11", "video/mp2t"), ListKind::None);
  EXPECT_EQ(catalogo::list_kind("#EXTM3U\n", "text/plain"), ListKind::Hls);
}

}  // namespace
