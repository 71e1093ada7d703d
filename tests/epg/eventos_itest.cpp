// Whole loader runs against the local fixture data service.
#include "epg/eventos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "epg/eventos_leitura.h"

namespace {

namespace fs = std::filesystem;

const std::string kBra1 = "/placar/apis/site/v2/sports/soccer/bra.1/scoreboard";
const std::string kNba = "/placar/apis/site/v2/sports/basketball/nba/scoreboard";
const std::string kOutside = "/externo/api/events";
const std::string kMirror = "/mirror/runtime/eventos.json";

// Each test builds its own folder and service, so rules set in one test do not carry over to the
// next. The configuration belongs to the whole process, so the destructor empties it again.
class EventsLoader : public ::testing::Test {
 protected:
  // served_root() runs while the members are still being built and writes through dir_, which must
  // therefore stay declared before svc_.
  EventsLoader() : svc_(served_root()) {}
  ~EventsLoader() override { base::set_config_for_tests({}); }

  fs::path served_root() {
    auto fixtures = fs::path(QUORVEX_SOURCE_DIR) / "tests/fixtures/eventos";
    auto copy = [&](const char* name, const std::string& path) {
      // substr(1) drops the leading "/". std::filesystem's operator/ treats a right side that
      // starts with one as absolute and would discard the temporary folder, so
      // "/externo/api/events" has to become "externo/api/events".
      apoio::write_all(dir_.path() / path.substr(1), apoio::read_all(fixtures / name));
    };
    for (auto p : {kBra1, kNba, kOutside, kMirror})
      fs::create_directories((dir_.path() / p.substr(1)).parent_path());
    copy("feed_externo.json", kOutside);
    copy("feed_espelho.json", kMirror);
    copy("placar_bra1.json", kBra1);
    copy("placar_nba.json", kNba);
    return dir_.path();
  }

  // The addresses are bases that the loader completes: "/externo" becomes kOutside once
  // "/api/events" is added. data_service is set whatever the flags say, so the mirror feed is
  // asked after each call of this.
  void configure(bool outside = true, bool scoreboards = true) {
    base::Config c;
    c.data_service = svc_.base();
    if (outside) c.texts["eventos_api"] = svc_.base() + "/externo";
    if (scoreboards)
      c.texts["placares_api"] = svc_.base() + "/placar/";  // a trailing "/" is tolerated
    c.texts["logos_eventos"] = "https://img.exemplo";
    base::set_config_for_tests(c);
  }

  std::vector<epg::EventChannelRef> channels() const {
    return {{"SporTV 2", "https://logos/sportv2.png"},
            {"ESPN 4", std::nullopt},
            {"ESPN", std::nullopt}};
  }

  // Runs the loader on this thread; every report it makes.
  std::vector<epg::EventsLoaded> run() {
    // A plain vector is enough: the callback runs before load_sports_events_thread returns. Each
    // test using run() expects exactly one report, on success and on failure alike.
    std::vector<epg::EventsLoaded> reports;
    epg::load_sports_events_thread(channels(),
                                   [&](epg::EventsLoaded m) { reports.push_back(std::move(m)); });
    return reports;
  }

  std::multiset<std::string> requested_paths() const {
    // A multiset keeps repeats, so a path asked twice counts 2 and fails the checks for 1; a set
    // would hide it.
    std::multiset<std::string> out;
    for (const auto& r : svc_.requests()) out.insert(r["caminho"].get<std::string>());
    return out;
  }

  apoio::TempDir dir_;
  apoio::FixtureService svc_;
};

std::vector<std::string> names(const std::vector<epg::EventRecord>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.home_name + " x " + e.away_name);
  return out;
}

TEST_F(EventsLoader, BothFeedsAndScoreboardsGiveTheCompletedList) {
  configure();
  auto reports = run();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].events);
  const auto& events = *reports[0].events;
  // The outside feed's three events come first, in their order; the last two are what the mirror
  // adds, as OneMissingFeedIsNoFailure shows by removing it.
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"Flamengo x Palmeiras", "Real Madrid x Barcelona",
                                      "Boston Celtics x New York Knicks", "Celtics x Knicks",
                                      "Sport x Náutico"}));
  // The feed itself has this game as "pre" without a score, as the next test shows, so "in", "2 x
  // 1" and "67'" come from the scoreboard.
  EXPECT_EQ(events[0].estado, "in");
  EXPECT_EQ(events[0].placar, "2 x 1");
  EXPECT_EQ(events[0].tempo, "67'");
  EXPECT_EQ(events[0].channel_logo, "https://logos/sportv2.png");
  EXPECT_EQ(events[2].placar, "91 x 88");
  EXPECT_EQ(events[2].league_logo, "https://placar.exemplo/ligas/nba.png");

  // Two feeds and every league, each once; the leagues without a file just answered 404.
  auto paths = requested_paths();
  EXPECT_EQ(paths.size(), 25u);
  EXPECT_EQ(paths.count(kOutside), 1u);
  EXPECT_EQ(paths.count(kMirror), 1u);
  for (auto league : epg::kEventLeagues)
    EXPECT_EQ(paths.count("/placar/apis/site/v2/sports/" + std::string(league) + "/scoreboard"), 1u)
        << league;
}

TEST_F(EventsLoader, ScoreboardsDownLeaveEventsAsTheFeedsSaid) {
  configure();
  // Two kinds of failure: an error status, and a body that does not parse. Either one costs only
  // that league's completion, not the list.
  svc_.rule({{"caminho", kBra1}, {"status", 500}});
  svc_.rule({{"caminho", kNba}, {"corpo", "<html>not json</html>"}});
  auto reports = run();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].events);
  const auto& events = *reports[0].events;
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].estado, "pre");
  EXPECT_EQ(events[0].placar, "");
  // With no board logo to replace it, the feed's own stays, its size raised to 256 because it
  // lives on the host set as logos_eventos.
  EXPECT_EQ(events[0].home_logo,
            "https://img.exemplo/image/upload/w_256,h_256,q_auto:best,c_limit/v1/times/fla.png");
  EXPECT_EQ(events[2].placar, "");
  EXPECT_EQ(events[2].league_logo, "");
}

TEST_F(EventsLoader, BothFeedsDownGiveNoList) {
  configure();
  svc_.rule({{"caminho", kOutside}, {"status", 503}});
  svc_.rule({{"caminho", kMirror}, {"truncar", 20}});  // cut short: not JSON
  auto reports = run();
  ASSERT_EQ(reports.size(), 1u);
  // The report still arrives, but without a list. An empty list would mean that a feed was read
  // and held no usable events.
  EXPECT_FALSE(reports[0].events);
  EXPECT_EQ(requested_paths().count(kBra1), 1u);  // the scoreboards were still asked
}

TEST_F(EventsLoader, OneMissingFeedIsNoFailure) {
  configure();
  fs::remove(dir_.path() / kMirror.substr(1));
  auto reports = run();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].events);
  EXPECT_EQ(names(*reports[0].events),
            (std::vector<std::string>{"Flamengo x Palmeiras", "Real Madrid x Barcelona",
                                      "Boston Celtics x New York Knicks"}));
}

TEST_F(EventsLoader, UnsetAddressesAreNotAsked) {
  configure(/*outside=*/false, /*scoreboards=*/false);
  auto reports = run();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].events);
  // The mirror has four events of its own yet adds only two in the first test: the other two are
  // games the outside feed already lists.
  EXPECT_EQ(reports[0].events->size(), 4u);  // the data service's feed alone, not completed
  EXPECT_EQ(requested_paths(), (std::multiset<std::string>{kMirror}));

  base::set_config_for_tests({});  // nothing configured at all: both feeds missing
  auto none = run();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].events);
}

TEST_F(EventsLoader, FetchesRunTogetherAndTheRunWaitsForTheSlowest) {
  configure();
  svc_.rule({{"caminho", kOutside}, {"atraso", 2.0}});
  svc_.rule({{"caminho", kNba}, {"atraso", 2.0}});

  // Shared with the worker, which may outlive a failed wait.
  struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<epg::EventsLoaded> reports;
  };
  auto inbox = std::make_shared<Inbox>();
  epg::start_sports_events_loader(channels(), [inbox](epg::EventsLoaded msg) {
    std::lock_guard lock(inbox->m);
    inbox->reports.push_back(std::move(msg));
    inbox->cv.notify_all();
  });

  // Every request reaches the service while the slow answers are still pending.
  size_t seen = 0;
  bool reported_early = false;
  // At 10 ms a turn the sleeps add up to about 1.5 s, less than the 2 s delays. Fetches made one
  // after another would be stuck behind a slow one and not reach 25 in time.
  for (int i = 0; i < 150 && seen < 25; ++i) {
    seen = svc_.requests().size();
    {
      std::lock_guard lock(inbox->m);
      reported_early = reported_early || !inbox->reports.empty();
    }
    if (seen < 25) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, 25u);
  EXPECT_FALSE(reported_early);

  std::unique_lock lock(inbox->m);
  // The predicate is checked before sleeping, so a report that came between the loop and this wait
  // is not missed. The lock stays held while the checks below read the reports.
  ASSERT_TRUE(
      inbox->cv.wait_for(lock, std::chrono::seconds(20), [&] { return !inbox->reports.empty(); }));
  auto& reports = inbox->reports;
  ASSERT_TRUE(reports[0].events);
  const auto& events = *reports[0].events;
  ASSERT_EQ(events.size(), 5u);  // the slow outside feed is in the list
  EXPECT_EQ(events[0].home_name, "Flamengo");
  EXPECT_EQ(events[2].placar, "91 x 88");  // and the slow scoreboard completed it
}

}  // namespace
