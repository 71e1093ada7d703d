// The resolver against the local fixture service standing in for the data service, both
// add-ons and both embed hosts; order and count read from its request log.
#include <gtest/gtest.h>

#include <filesystem>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "reproducao/resolvedor.h"

namespace {

using namespace reproducao;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

// Runs the resolver against one service whose files live under root_. That folder is declared
// before service_ and so is destroyed after it. Each test writes its replies as files and then
// compares both the addresses found and the exact list of paths requested.
class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<apoio::FixtureService>(root_.path());
    host_ = service_->base().substr(std::string("http://").size());
    base::Config c;
    c.data_service = service_->base();
    // The request keeps the escaped %7C, and so does the log, while the service finds the reply in
    // the folder named with a plain "|".
    c.texts[std::string(kAddonKey)] = service_->url("/a1/cfg%7Cx");
    c.texts[std::string(kAddon2Key)] = service_->url("/a2/cfg2");
    c.texts[std::string(kEmbedAKey)] = service_->url("/ea");
    c.texts[std::string(kEmbedBKey)] = service_->url("/eb");
    base::set_config_for_tests(c);
    // The endpoints are built from the current configuration, so it has to be set first.
    ep_ = endpoints_from_config();
    // 12307, 7 and 1207 all end in 07 and share this shard. Only the first has a usable id: one of
    // the others carries a path, the other lacks "tt".
    file("mirror/vod/imdb/f-07.txt", "12307\ttt100\n7\ttt1/../x\n1207\tbad\n");
    file("mirror/vod/imdb/s-05.txt", "5\ttt200\n");
  }
  // The configuration is global, so it is reset to keep this service's address out of later tests.
  void TearDown() override { base::set_config_for_tests(base::Config{}); }

  void file(const std::string& rel, const std::string& body) {
    apoio::write_all(root_.path() / rel, body);
  }
  // Paths requested, in order.
  V paths() const {
    V out;
    for (const auto& r : service_->requests()) out.push_back(r["caminho"]);
    return out;
  }
  std::string own(const std::string& path) const { return "http://" + host_ + path; }

  apoio::TempDir root_;
  std::unique_ptr<apoio::FixtureService> service_;
  std::string host_;
  ResolverEndpoints ep_;
};

TEST_F(Resolver, FilmAddressesAreCheckedAndTheOwnVideoComesFirst) {
  // The literals join into one JSON reply. Of its eight entries only two are http(s) addresses
  // with a host, and the own video.mp4 moves to the front although it comes last.
  file("a1/cfg|x/stream/movie/tt100.json",
       R"({"streams":[{"url":"rtmp://r/a"},{"url":"http"},{"url":"https://o/a.m3u8"},{"url":7},)"
       R"({"url":"file:///etc/passwd"},{"url":"ytdl://x"},{"url":"av://v4l2:/dev/video0"},)"
       R"({"url":")" +
           own("/s/video.mp4") + R"("}]})");
  EXPECT_EQ(resolve_stream_urls(ep_, 12307, false, {}, {}),
            (V{own("/s/video.mp4"), "https://o/a.m3u8"}));
  EXPECT_EQ(paths(), (V{"/mirror/vod/imdb/f-07.txt", "/a1/cfg%7Cx/stream/movie/tt100.json"}));
}

TEST_F(Resolver, SeriesFormsAndMalformedOrMissingIds) {
  file("a1/cfg|x/stream/series/tt200:1:2.json", R"({"streams":[{"url":"https://o/e"}]})");
  file("a1/cfg|x/stream/movie/tt200.json", R"({"streams":[{"url":"https://o/m"}]})");
  // Needs both season and episode to ask for the series form, tt200:1:2.
  EXPECT_EQ(resolve_stream_urls(ep_, 5, true, 1u, 2u), V{"https://o/e"});
  // The series flag without an episode reads the series shard and asks for the movie form.
  EXPECT_EQ(resolve_stream_urls(ep_, 5, true, 1u, std::nullopt), V{"https://o/m"});
  // "tt1/../x" and a line without tt give no id, so no add-on request is made.
  EXPECT_TRUE(resolve_stream_urls(ep_, 7, false, {}, {}).empty());
  EXPECT_TRUE(resolve_stream_urls(ep_, 1207, false, {}, {}).empty());
  // No shard at all.
  EXPECT_TRUE(resolve_stream_urls(ep_, 5, false, {}, {}).empty());
  // Five calls make seven requests: two each where an id is found, one each where it is not. The
  // f-07 shard appears twice in a row, so the table is fetched again for each call.
  EXPECT_EQ(paths(), (V{"/mirror/vod/imdb/s-05.txt", "/a1/cfg%7Cx/stream/series/tt200:1:2.json",
                        "/mirror/vod/imdb/s-05.txt", "/a1/cfg%7Cx/stream/movie/tt200.json",
                        "/mirror/vod/imdb/f-07.txt", "/mirror/vod/imdb/f-07.txt",
                        "/mirror/vod/imdb/f-05.txt"}));
}

TEST_F(Resolver, AlternativesInTheirOrderEachAddressOnce) {
  file("a1/cfg|x/stream/series/tt200:1:2.json",
       R"({"streams":[{"url":"https://o/x"},{"url":")" + own("/v/video.mp4") + R"("}]})");
  // The second piece uses the delimiter j because alert(1)" contains the two characters that would
  // end a plain raw string.
  file("ea/embed/5/1/2",
       R"(<script>var sources = [{"file":"https://o/x"},{"file":"https://o/y"},{"file":""},)"
       R"j({"label":"n"},{"file":"javascript:alert(1)"}];</script>)j");
  file("eb/embed/tv/5/1/2", R"(var sources = [{"file":"https://o/y"},{"file":"https://o/z"}];)");
  file("a2/cfg2/stream/series/tt200:1:2.json",
       R"({"streams":[{"url":"https://o/w"},{"url":"https://o/x"},{"url":"http"}]})");
  auto found = find_alternative_addresses(ep_, {"Dark · T1 E2", 1u, 2u, 5, true});
  // Sources are merged in the order add-on 1, page A, page B, add-on 2. The own video leads the
  // first group, and the later copies of x and y are dropped, leaving five addresses.
  EXPECT_EQ(found,
            (V{own("/v/video.mp4"), "https://o/x", "https://o/y", "https://o/z", "https://o/w"}));
  // The series shard is read twice, once before each add-on request.
  EXPECT_EQ(paths(), (V{"/mirror/vod/imdb/s-05.txt", "/a1/cfg%7Cx/stream/series/tt200:1:2.json",
                        "/ea/embed/5/1/2", "/eb/embed/tv/5/1/2", "/mirror/vod/imdb/s-05.txt",
                        "/a2/cfg2/stream/series/tt200:1:2.json"}));
}

// A failing source contributes nothing and does not end the search: all six requests are still
// made, and the last one supplies the only address.
TEST_F(Resolver, FilmAlternativesSurviveMissingPages) {
  // Add-on 1 and page A are missing (404); page B is cut before "];".
  file("eb/embed/movie/12307", R"(var sources = [{"file":"https://o/b"})");
  file("a2/cfg2/stream/movie/tt100.json", R"({"streams":[{"url":"https://o/two"}]})");
  EXPECT_EQ(find_alternative_addresses(ep_, {"Zorro", {}, {}, 12307, false}), V{"https://o/two"});
  EXPECT_EQ(paths(), (V{"/mirror/vod/imdb/f-07.txt", "/a1/cfg%7Cx/stream/movie/tt100.json",
                        "/ea/embed/12307", "/eb/embed/movie/12307", "/mirror/vod/imdb/f-07.txt",
                        "/a2/cfg2/stream/movie/tt100.json"}));
}

}  // namespace
