/*
 * Checks how a guide page turns into programme entries and how several threads scrape such pages.
 * A header sets the date, an item takes its start from that date, and its stop comes from the
 * start of the item after it. Workers take jobs from one shared queue, fetch a page by URL and put
 * its entries under the job's channel in a shared result. The fetcher is passed in, so the tests
 * need no network.
 */
#include "epg/raspador.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/apoio.h"

namespace {

using epg::ProgrammeEntry;

constexpr int64_t kNow = 1749866400;  // 2025-06-14 02:00 UTC, still 13 June at UTC-3

std::string page() {
  return apoio::read_all(QUORVEX_SOURCE_DIR "/tests/fixtures/epg/pagina.html");
}

TEST(GuidePage, DatesItemsFromHeadersAndTheirSuccessors) {
  // The window is wide enough for all seven items. The first starts at 22:00 on 13 June; dated by
  // the UTC day, 14 June, it would come out 86400 seconds later.
  auto got = epg::parse_guide_page(page(), kNow, kNow - 86400, kNow + 3 * 86400);
  std::vector<ProgrammeEntry> want{
      {"Antes & depois", "", "Filme", 1749862800, 1749868200},  // before any header: today at UTC-3
      {"Sem v\xC3\xADrgula", "", "", 1749868200, 1749938400},   // header without comma: date kept
      {"Novela", "", "Drama & Romance", 1749938400, 1749942000},  // "Sábado, 14/06" at 19:00
      {"Jornal", "", "", 1749942000, 1749942000},  // same start as the next: stops at once
      {"Mesmo hor\xC3\xA1rio", "", "", 1749942000, 1749956400},
      {"Meia-noite", "", "", 1749956400, 1749957300},        // hour 24; three-part header ignored
      {"Minuto 75", "", "", 1749957300, 1749957300 + 3600},  // minute 75; last lasts an hour
  };
  EXPECT_EQ(got, want);
}

TEST(GuidePage, WindowAndYearTurn) {
  // Everything ends at or before the window start: nothing.
  EXPECT_TRUE(epg::parse_guide_page(page(), kNow, 1749957300 + 3600, 1749999999).empty());
  // Only entries overlapping [start, end).
  auto late = epg::parse_guide_page(page(), kNow, 1749956400, 1749957300);
  // The item before stops at 1749956400 and the one after starts at 1749957300. Touching an edge
  // of the window isn't overlapping it, so both are left out.
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].title, "Meia-noite");

  // Read in December, a January header means next year.
  const int64_t december = 1766232000;  // 2025-12-20 12:00 UTC
  std::string jan =
      "<li class=\"subheader\">Segunda, 05/01</li><li><p class='lileft time'>10:00</p><h2>Ano "
      "novo</h2></li>"
      "<li class=\"subheader\">Sexta, 26/12</li><li><p class='lileft "
      "time'>10:00</p><h2>Natal</h2></li>";
  auto got = epg::parse_guide_page(jan, december, december - 86400, december + 30 * 86400);
  ASSERT_EQ(got.size(), 2u);
  // The January header stands first on the page, so this order shows that entries are sorted by
  // start.
  EXPECT_EQ(got[0].title, "Natal");
  EXPECT_EQ(got[1].title, "Ano novo");
  EXPECT_EQ(got[1].start, 1767618000);
}

TEST(GuidePage, HugeNumbersDoNotOverflow) {
  // The date and A's time fit in 64 bits but are far out of range, so they have to be bounded
  // before seconds are worked out: signed overflow is undefined in C++.
  std::string odd =
      "<li class=\"subheader\">X, 99999999999/-99999999999</li>"
      "<li><i class='lileft time'>9223372036854775807:-9223372036854775808</i><h2>A</h2></li>"
      "<li><i class='lileft time'>99999999999999999999:00</i><h2>B</h2></li>";
  auto got = epg::parse_guide_page(odd, kNow, INT64_MIN / 2, INT64_MAX / 2);
  ASSERT_EQ(got.size(), 1u);  // B's hour doesn't fit 64 bits: not a number
  EXPECT_EQ(got[0].title, "A");
}

TEST(GuidePage, Markers) {
  EXPECT_EQ(epg::text_between_markers("a<h2>b</h2>c</h2>", "<h2>", "</h2>"), "b");
  EXPECT_EQ(epg::text_between_markers("</h2><h2>b", "<h2>", "</h2>"), std::nullopt);
  EXPECT_EQ(epg::text_between_markers("x", "<h2>", "</h2>"), std::nullopt);
  EXPECT_EQ(epg::guide_page_url("https://guia.example/", "SP2"),
            "https://guia.example/programacao/canal/SP2");
}

TEST(GuideScraper, WorkersShareQueueAndResults) {
  epg::ScrapeShared shared;
  shared.window_start = INT64_MIN / 2;
  shared.window_end = INT64_MAX / 2;
  const std::string body = "<li><b class='lileft time'>10:00</b><h2>P</h2></li>";
  // Jobs i and i + 20 share a channel and can't both be multiples of 3, so each of the 20 channels
  // keeps at least one good page: "Canal 0" loses job 0 but has job 20.
  for (int i = 0; i < 40; ++i)
    shared.jobs.push_back(
        {"Canal " + std::to_string(i % 20), i % 3 == 0 ? "BAD" : "C" + std::to_string(i)});
  shared.jobs.push_back({"Canal 0", "LAST"});
  // The fetcher runs on six threads at once, so its list needs a lock of its own.
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  epg::PageFetcher fetch = [&](const std::string& url) -> std::optional<std::string> {
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back(url);
    }
    if (url.ends_with("BAD")) return std::nullopt;
    if (url.ends_with("LAST")) return "<li><b class='lileft time'>11:00</b><h2>Last</h2></li>";
    return body;
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i)
    workers.emplace_back([&] { epg::scrape_guide_pages_thread(shared, "http://site", fetch); });
  // After the joins no worker is left, so the shared fields can be read without a lock.
  for (auto& w : workers) w.join();
  EXPECT_EQ(seen.size(), 41u);  // every job fetched exactly once
  EXPECT_TRUE(shared.jobs.empty());
  EXPECT_EQ(shared.result.size(), 20u);
}

}  // namespace

#include "epg/construtor.h"

namespace {

TEST(GuideScraper, AWorkerFaultFailsThePool) {
  apoio::DataFolderScope data;  // the fault is recorded in this run's "falhas.txt"
  std::vector<epg::GuideScrapeJob> jobs;
  for (int i = 0; i < 12; ++i) jobs.push_back({"C" + std::to_string(i), i == 7 ? "BOOM" : "OK"});
  epg::PageFetcher fetch = [](const std::string& url) -> std::optional<std::string> {
    // An exception that left a thread's function would end the process, so the pool has to catch
    // it. A nullopt costs one page, but a throw costs the whole result, the eleven good pages
    // included.
    if (url.ends_with("BOOM")) throw std::runtime_error("scraper fault");
    return "<li><b class='lileft time'>10:00</b><h2>P</h2></li>";
  };
  EXPECT_FALSE(epg::run_scraper_pool(jobs, INT64_MIN / 2, INT64_MAX / 2, "http://site", fetch));
  jobs.erase(jobs.begin() + 7);
  auto ok = epg::run_scraper_pool(jobs, INT64_MIN / 2, INT64_MAX / 2, "http://site", fetch);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 11u);
}

}  // namespace
