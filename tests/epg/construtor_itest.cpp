/*
 * Builds the programme guide against a local fixture service and checks which source wins for each
 * channel, which addresses are requested and how often, and how a refresh publishes its result.
 * The configuration, the test clock and the guide store are process-wide, so the fixture sets them
 * before each test and resets them afterwards. Most tests run the builder directly on one shared
 * channel list; the last goes through the refresh, which reports back through a callback and also
 * writes the cache file.
 */
#include "epg/construtor.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "epg/guia.h"
#include "plataforma/relogio.h"

namespace {

constexpr int64_t kNow = 1749902400;  // 2025-06-14 12:00 UTC
const std::string kRoot = QUORVEX_SOURCE_DIR "/tests/fixtures/epg/servico";

// Twenty-three letters and the given character make an id of 24, so last must be a lower-case hex
// digit. Two calls with the same character give the same id, which the duplicate channel relies
// on.
std::string plu(char last) {
  return "https://cdn.example/stitch/plu-" + std::string(23, 'a') + last + "/master.m3u8";
}

catalogo::ChannelEntry channel(std::string name, std::vector<std::string> urls,
                               std::optional<std::string> logo = {}) {
  catalogo::ChannelEntry c;
  c.set_name(name);
  for (auto& u : urls) c.sources.push_back(catalogo::ChannelSource(u));
  c.set_logo(logo);
  return c;
}

struct GuideBuildTest : ::testing::Test {
  apoio::DataFolderScope data;
  apoio::FixtureService svc{kRoot};
  void SetUp() override {
    base::Config cfg;
    cfg.data_service = svc.base();
    cfg.texts["guia_site"] = svc.base();
    cfg.texts["guia_gratis"] = svc.url("/gratis/br.xml");
    cfg.texts["imagens_gratis"] = "img.gratis.test";
    base::set_config_for_tests(cfg);
    // The test clock counts nanoseconds, hence the factor of one thousand million; the product,
    // about 1.75e18, fits in 64 bits.
    plataforma::set_test_clock(uint64_t(kNow) * 1'000'000'000ULL);
    epg::guide_store().clear();
  }
  void TearDown() override {
    plataforma::set_test_clock(std::nullopt);
    base::set_config_for_tests({});
    epg::guide_store().clear();
  }
  // Counts exact path matches in the service's request log. The service belongs to the fixture, so
  // each test starts counting from zero.
  int count(const std::string& path) {
    int n = 0;
    for (const auto& r : svc.requests()) n += r["caminho"] == path;
    return n;
  }
};

// The order matters: the copy must follow Globo to lose the shared id, and Record Bahia must
// follow Record Rio to take over the network's programme.
const catalogo::ChannelRows kChannels{catalogo::ChannelList{
    channel("Globo", {plu('1'), "https://other/globo.m3u8"}),  // own free-streaming channel
    channel("ESPN", {"https://other/espn.m3u8", plu('2')}),    // backup only, web page exists
    channel("Band", {"https://other/band.m3u8", plu('3')}),    // backup only, no page, no feed
    channel("Logo Canal", {"https://other/l.m3u8"},
            "https://img.gratis.test/channels/" + std::string(23, 'a') + "4/logo.png"),
    channel("Copia", {plu('1')}),                        // same id as Globo: nothing
    channel("Rede Cultura", {"https://other/c.m3u8"}),   // both feeds: the first wins
    channel("Record Rio", {"https://other/r1.m3u8"}),    // network "record"
    channel("Record Bahia", {"https://other/r2.m3u8"}),  // ... the later one takes it
    channel("SporTV", {"https://other/s.m3u8"}),         // ambiguous in feed 1, direct in 2
    channel("Discovery ID", {"https://other/id.m3u8"}),  // through the alias table
    channel("Canal Unico", {"https://other/u.m3u8"}),
    channel("Canal Brasil", {"https://other/cb.m3u8"}),  // page with a stray Latin-1 byte    // one
                                                         // word-prefix candidate
}};

// Reduces each channel to its first programme, whose title names the source it came from. It needs
// a non-empty list for each channel in the guide.
std::map<std::string, std::string> titles(const epg::GuideMap& g) {
  std::map<std::string, std::string> out;
  for (const auto& [name, list] : g) out[name] = list.front().title;
  return out;
}

TEST_F(GuideBuildTest, SourcesInOrderOfPrecedence) {
  auto guide = epg::build_programme_guide(epg::guide_channels_from(kChannels));
  ASSERT_TRUE(guide);
  std::map<std::string, std::string> want{
      {"Globo", "Livre Globo"},       {"ESPN", "Web ESP"},
      {"Band", "Livre Band"},         {"Logo Canal", "Livre Logo"},
      {"Rede Cultura", "BR Cultura"}, {"Record Bahia", "BR Record"},
      {"SporTV", "B3 SporTV"},        {"Canal Brasil", "Web CBR \xEF\xBF\xBD"},
      {"Discovery ID", "BR ID"},      {"Canal Unico", "BR Unico"},
  };
  // Comparing whole maps also checks who is absent: of the twelve channels, Copia and Record Rio
  // get no entry, leaving ten.
  EXPECT_EQ(titles(*guide), want);
  // The web page gives two items, dated today at UTC-3.
  ASSERT_EQ((*guide)["ESPN"].size(), 2u);
  // From 11:00 to 13:00 UTC, which is 08:00 to 10:00 at UTC-3, so the fixed clock falls in the
  // middle of this programme.
  EXPECT_EQ((*guide)["ESPN"][0].start, kNow - 3600);
  EXPECT_EQ((*guide)["ESPN"][0].stop, kNow + 3600);

  EXPECT_EQ(count("/gratis/br.xml"), 2);  // asked again for the fallback
  EXPECT_EQ(count("/mirror/runtime/epg-br.xml"), 1);
  EXPECT_EQ(count("/mirror/runtime/epg-brazil3.xml"), 1);
  EXPECT_EQ(count("/programacao/canal/GRD"), 1);
  EXPECT_EQ(count("/programacao/canal/ESP"), 1);
  EXPECT_EQ(count("/programacao/canal/BAN"), 1);
  EXPECT_EQ(count("/programacao/canal/REC"), 2);  // two channels, one code: two jobs
  EXPECT_EQ(count("/programacao/canal/SPO"), 1);
  EXPECT_EQ(count("/programacao/canal/CBR"), 1);
  // Four feed requests and seven page requests make eleven, so no other address was asked.
  EXPECT_EQ(svc.requests().size(), 11u);
}

TEST_F(GuideBuildTest, UnsetAddressesAreNotAsked) {
  // Only the data service is set, without the web guide and the free-streaming feed, which leaves
  // the two data feeds as the only requests.
  base::Config cfg;
  cfg.data_service = svc.base();
  base::set_config_for_tests(cfg);
  auto guide = epg::build_programme_guide(epg::guide_channels_from(kChannels));
  ASSERT_TRUE(guide);
  EXPECT_EQ(titles(*guide).at("Rede Cultura"), "BR Cultura");
  EXPECT_FALSE(guide->contains("Globo"));  // own free-streaming channel: left out of the feeds
  EXPECT_EQ(svc.requests().size(), 2u);
}

// With no channel there is no free-streaming id to look up and no page to fetch, so only the two
// data feeds are read. The result is an empty guide, not a missing one.
TEST_F(GuideBuildTest, EmptyChannelListStillReadsTheDataFeeds) {
  auto guide = epg::build_programme_guide({});
  ASSERT_TRUE(guide);
  EXPECT_TRUE(guide->empty());
  EXPECT_EQ(count("/gratis/br.xml"), 0);
  EXPECT_EQ(count("/mirror/runtime/epg-br.xml"), 1);
  EXPECT_EQ(svc.requests().size(), 2u);
}

// Failing sources must not fail the build. Band loses the free feed that supplied it, and ESPN
// loses both its page and that feed, so neither appears.
TEST_F(GuideBuildTest, UnreachableSourcesContributeNothing) {
  svc.rule({{"caminho", "/gratis/br.xml"}, {"status", 500}});
  svc.rule({{"caminho", "/programacao/canal/ESP"}, {"status", 404}});
  svc.rule({{"caminho", "/mirror/runtime/epg-br.xml"}, {"status", 404}});
  auto guide = epg::build_programme_guide(epg::guide_channels_from(kChannels));
  ASSERT_TRUE(guide);
  auto t = titles(*guide);
  EXPECT_FALSE(t.contains("Band"));
  EXPECT_FALSE(t.contains("ESPN"));
  EXPECT_EQ(t.at("Rede Cultura"), "B3 Cultura");  // the second feed fills in
  EXPECT_EQ(t.at("SporTV"), "B3 SporTV");
}

TEST_F(GuideBuildTest, RefreshRebuildsAndPublishes) {
  // The rebuild may report from another thread, so the counter is changed and read under this
  // mutex.
  std::mutex m;
  std::condition_variable cv;
  int messages = 0;
  auto outcome = epg::refresh_programme_guide(kChannels, [&](epg::GuideUpdated) {
    std::lock_guard lock(m);
    ++messages;
    cv.notify_all();
  });
  EXPECT_EQ(outcome, epg::RefreshOutcome::Rebuilding);
  std::unique_lock lock(m);
  // The predicate also covers a message that arrives before the wait begins, and the time limit
  // turns a lost message into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return messages == 1; }));
  EXPECT_EQ(epg::guide_channel_count(), 10u);
  auto file = epg::parse_guide_cache(apoio::read_all(epg::guide_cache_path()), INT64_MIN);
  ASSERT_TRUE(file);
  // The cache is stamped with the test clock, in seconds, which is why the second refresh below
  // still finds it fresh.
  EXPECT_EQ(file->at, kNow);
  // The cache file and the store in memory must hold the same guide.
  EXPECT_EQ(file->guide, *epg::guide_store().snapshot());
  auto now = epg::current_programme_for_channel("ESPN");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->current.title, "Web ESP");
  EXPECT_EQ(now->next->title, "Web ESP depois");
  // A second refresh finds the fresh cache and starts nothing.
  EXPECT_EQ(epg::refresh_programme_guide(kChannels, nullptr), epg::RefreshOutcome::Installed);
}

}  // namespace
