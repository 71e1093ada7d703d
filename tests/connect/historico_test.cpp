// The live history as a sequence of fetches with chosen request times, checked against
// whole renders; the playlist key; the probe jobs; the time of a sequence.
#include <gtest/gtest.h>

#include "connect/historico.h"

using namespace connect;

namespace {

// Feeds playlist bodies and chosen request times to rewrite_relayed_playlist, then checks the
// returned text, the probe jobs and the history map the calls leave behind. Each test starts from
// an empty map, so tests don't depend on one another, but inside a test the order of fetches
// matters because each one builds on the history before it. Expected dates are offsets from T,
// which stands in for the wall clock. The last tables check the helpers for keys, contiguous runs
// and dates directly, without a fetch.
constexpr int64_t T = 1'700'000'000'000;

// Names follow the sequence numbers, so overlapping calls describe the same segments: live(10, 3)
// and live(11, 3) share s11 and s12. The extra text goes after the header tags and before the
// first segment, where a key or map tag covers the whole list.
std::string live(int64_t sequence, int count, std::string_view extra = "", int seconds = 6) {
  std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(seconds) +
                     "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + "\n" +
                     std::string(extra);
  for (int i = 0; i < count; ++i)
    body +=
        "#EXTINF:" + std::to_string(seconds) + ".0,\ns" + std::to_string(sequence + i) + ".ts\n";
  return body;
}

// Keeps one map across calls, so a second fetch sees what the first one stored. The defaults are a
// phone's request without headers; a value in tv makes it the television's.
struct Fetcher {
  HistoryMap map;
  RelayedPlaylist fetch(std::string_view body, int64_t now, std::optional<uint64_t> tv = {},
                        std::string_view url = "http://o/l/x.m3u8?t=1",
                        std::optional<std::string> referer = {},
                        std::optional<std::string> ua = {}) {
    return rewrite_relayed_playlist(map, url, url, body, "h:1", referer, ua, tv, now);
  }
  // Needs at least one stored history, since it dereferences begin() unchecked. With several it
  // returns whichever the map orders first, so it suits tests that use a single playlist key.
  HlsHistory& only() { return map.histories.begin()->second; }
};

std::string date(int64_t ms) {
  return "#EXT-X-PROGRAM-DATE-TIME:" + format_utc_millis(ms) + "\n";
}

TEST(History, FirstAndSecondFetchRender) {
  Fetcher f;
  // The newest segment is taken to end at the request time, and the others are laid out backwards
  // from it: three of 6 s start at T-18000, T-12000 and T-6000.
  EXPECT_EQ(f.fetch(live(10, 3), T).text,
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:10\n"
            "#EXT-X-DISCONTINUITY-SEQUENCE:0\n" +
                date(T - 18000) + "#EXTINF:6.0,\nhttp://o/l/s10.ts\n" + date(T - 12000) +
                "#EXTINF:6.0,\nhttp://o/l/s11.ts\n" + date(T - 6000) +
                "#EXTINF:6.0,\nhttp://o/l/s12.ts\n");
  // 13 continues from 12, whatever the clock says; the render still starts at 10.
  auto second = f.fetch(live(11, 3), T + 6500).text;
  EXPECT_NE(second.find("#EXT-X-MEDIA-SEQUENCE:10\n"), std::string::npos);
  // s12 ended at T, so s13 starts there. Counting back from this later request would give T+500
  // and leave a half-second hole between the two.
  EXPECT_NE(second.find(date(T) + "#EXTINF:6.0,\nhttp://o/l/s13.ts\n"), std::string::npos);
  EXPECT_EQ(f.only().segments.size(), 4u);
}

TEST(History, OnlyTheNewestRunStays) {
  Fetcher f;
  f.fetch(live(10, 4), T);
  f.fetch(live(20, 2), T + 6000);  // skipped ahead: everything up to 13 goes
  // The numbers 14 to 19 were never listed, so 10-13 and 20-21 can't form one unbroken playlist.
  EXPECT_EQ(f.only().segments.begin()->first, 20);
  EXPECT_EQ(f.only().segments.size(), 2u);
}

// What each list after a window of s1000-s1002 leaves held, as "sequence:name ...".
TEST(History, ARestartLowerCarriesOnAndALaggingListDoesNot) {
  // The token depends on the position in the list, so a segment listed again has another address:
  // s1000 has t=0 in the first window and t=1 in a list starting at 999. Recognising it has to
  // ignore the query.
  auto named = [](int64_t sequence, int count, std::string_view prefix, std::string_view extra) {
    std::string body =
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) +
        "\n" + std::string(extra);
    for (int i = 0; i < count; ++i)
      body += "#EXTINF:6.0,\n" + std::string(prefix) + std::to_string(sequence + i) +
              ".ts?t=" + std::to_string(i) + "\n";
    return body;
  };
  // The numbers alone can't tell the two situations apart: two rows list 999 to 1001. The names
  // decide: "s" names overlap what is held and keep their numbers, while "r" names are unknown and
  // are numbered on from 1003.
  const struct {
    std::string_view name;
    int64_t first;
    int count;
    std::string_view prefix, extra, held;
  } cases[] = {
      {"restarted at 0", 0, 2, "r", "", "1000:s1000 1001:s1001 1002:s1002 1003:r0 1004:r1"},
      {"restarted just below, new names", 999, 3, "r", "",
       "1000:s1000 1001:s1001 1002:s1002 1003:r999 1004:r1000 1005:r1001"},
      {"its discontinuity sequence restarted too", 0, 1, "r", "#EXT-X-DISCONTINUITY-SEQUENCE:0\n",
       "1000:s1000 1001:s1001 1002:s1002 1003:r0"},
      {"lagging one behind (other tokens)", 999, 3, "s", "",
       "999:s999 1000:s1000 1001:s1001 1002:s1002"},
      {"lagging three behind", 997, 3, "s", "",
       "997:s997 998:s998 999:s999 1000:s1000 1001:s1001 1002:s1002"},
  };
  for (const auto& c : cases) {
    Fetcher f;
    auto held = [&] {
      std::string out;
      for (const auto& [sequence, s] : f.only().segments)
        out += (out.empty() ? "" : " ") + std::to_string(sequence) + ":" +
               s.uri.substr(s.uri.rfind('/') + 1, s.uri.find(".ts") - s.uri.rfind('/') - 1);
      return out;
    };
    // Starting at 4 instead of 0 makes the count visible: the restart must come out as 5, even in
    // the row whose own list says 0.
    f.fetch(named(1000, 3, "s", "#EXT-X-DISCONTINUITY-SEQUENCE:4\n"), T);
    const std::string text = f.fetch(named(c.first, c.count, c.prefix, c.extra), T + 6000).text;
    EXPECT_EQ(held(), c.held) << c.name;
    // The lagging rows keep their numbering, so there is no restart to examine.
    if (c.prefix == "s") continue;
    // The new numbering starts past a discontinuity, counted on from the held ones.
    ASSERT_TRUE(f.only().segments.contains(1003)) << c.name;
    const auto& restart = f.only().segments.at(1003);
    EXPECT_TRUE(restart.discontinuity) << c.name;
    EXPECT_EQ(restart.discontinuity_sequence, 5) << c.name;
    EXPECT_NE(text.find("#EXT-X-DISCONTINUITY\n" + date(restart.start_ms)), std::string::npos)
        << text;
    // and its next list goes on after it.
    f.fetch(named(c.first + 1, 3, "r", c.extra), T + 12000);
    // The shift fixed at the restart still applies. With r0 held as 1003, the next list r1 to r3
    // becomes 1004 to 1006; with r999 as 1003, r1000 to r1002 end at 1006 too. The discontinuity
    // sequence stays at 5 because this list brings no second break.
    EXPECT_EQ(f.only().segments.rbegin()->first, 1006) << c.name;
    EXPECT_EQ(f.only().segments.rbegin()->second.discontinuity_sequence, 5) << c.name;
  }
}

TEST(History, WindowKeepsAtLeastTheFetchCount) {
  Fetcher f;
  // Each fetch moves on by one segment, so 42 different ones are listed in all, far more than the
  // window keeps.
  for (int i = 0; i < 40; ++i) f.fetch(live(i, 3), T + i * 6000);
  // 120 s of 6 s segments.
  EXPECT_EQ(f.only().segments.size(), 20u);
  // Long segments: the window would hold one, the fetch listed three.
  Fetcher g;
  // The second list names 1 to 3, so segment 0 goes and three stay, although they last 300 s.
  // Trimming by time alone would drop segments the origin still lists.
  g.fetch(live(0, 3, "", 100), T);
  g.fetch(live(1, 3, "", 100), T + 100000);
  EXPECT_EQ(g.only().segments.size(), 3u);
}

TEST(History, DurationsDatesAndKeys) {
  Fetcher f;
  // With no media sequence tag the numbering starts at 0. The key is repeated unchanged before
  // b.ts to show that it is written again only when it changes, and the last tag has no segment
  // after it to belong to.
  const std::string body =
      "#EXTM3U\n#EXT-X-TARGETDURATION:5.2\n# a comment\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n#EXTINF:4.5,\na.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n#EXTINF:,\nb.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n"
      "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:10.5+01:00\n#EXTINF:4,\nc.ts\n#EXT-X-ENDLESS\n";
  // Since the list dates a segment itself, no invented dates are added to the others, unlike in
  // the first test. The target of 5.2 is written as the whole number 6, and the date and EXTINF
  // texts keep their original spelling.
  EXPECT_EQ(f.fetch(body, T, 1).text,
            "#EXTM3U\n# a comment\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXT-X-DISCONTINUITY-SEQUENCE:0\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"http://o/l/k1\"\n#EXTINF:4.5,\nhttp://o/l/a.ts\n"
            "#EXTINF:,\nhttp://o/l/b.ts\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"http://o/l/k2\"\n"
            "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:10.5+01:00\n#EXTINF:4,\nhttp://o/l/c.ts\n");
  const auto& s = f.only().segments;
  EXPECT_EQ(s.at(0).duration_ms, 4500);
  // An empty duration counts as 1 ms, not 0, so the segment still takes up time.
  EXPECT_EQ(s.at(1).duration_ms, 1);
  EXPECT_EQ(s.at(2).program_date_time_ms, 1704063610500);
  // Dated on one segment only: later ones are placed from it, earlier ones have no time.
  EXPECT_EQ(history_time_at_sequence(f.only(), 2), 1704063610500);
  // Sequence 3 isn't held. Its time is the end of c.ts: 1704063610500 plus 4000 ms.
  EXPECT_EQ(history_time_at_sequence(f.only(), 3), 1704063614500);
  EXPECT_EQ(history_time_at_sequence(f.only(), 1), std::nullopt);
}

TEST(History, DiscontinuitySequenceAndFirstFlag) {
  Fetcher f;
  auto out = f.fetch(
                  "#EXT-X-DISCONTINUITY-SEQUENCE:5\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\na.ts\n"
                  "#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n",
                  T)
                 .text;
  // The header stays at 5 because a.ts keeps its own discontinuity tag, which raises the count to
  // 6. Writing 6 in the header as well would count that break twice.
  EXPECT_NE(out.find("#EXT-X-DISCONTINUITY-SEQUENCE:5\n#EXT-X-DISCONTINUITY\n"), std::string::npos)
      << out;
  // Both tags count, the one before the first segment included: 5 + 1 for a.ts, + 1 for b.ts.
  EXPECT_EQ(f.only().segments.at(1).discontinuity_sequence, 7);
}

TEST(History, ProbeJobsFromTheSecondTelevisionFetch) {
  Fetcher f;
  EXPECT_TRUE(f.fetch(live(0, 10), T, 9).jobs.empty());
  EXPECT_TRUE(f.fetch(live(0, 10), T + 1, std::nullopt).jobs.empty());  // phones never probe
  // The address has no query here, yet it reaches the same history as the default one with "?t=1",
  // so this is the television's second fetch of it.
  auto jobs = f.fetch(live(0, 10), T + 2, 9, "http://o/l/x.m3u8", "R").jobs;
  // Ten segments are held but one answer hands out eight jobs, newest first: 9 down to 2.
  ASSERT_EQ(jobs.size(), 8u);
  EXPECT_EQ(jobs[0].sequence, 9);
  EXPECT_EQ(jobs[7].sequence, 2);
  EXPECT_EQ(jobs[0].uri, "http://o/l/s9.ts");
  EXPECT_EQ(jobs[0].history_key, "http://o/l/x.m3u8");
  EXPECT_EQ(jobs[0].referer, "R");
  auto again = f.fetch(live(1, 10), T + 3, 9).jobs;  // only the new one: no job twice
  // Segment 1 had no job before and still gets none, as it is older than the newest eight, 3 to
  // 10. Of those, 3 to 9 were handed out already.
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].sequence, 10);
  // A request with only a user agent clears the stored referrer.
  f.fetch(live(1, 10), T + 4, std::nullopt, "http://o/l/x.m3u8", std::nullopt, "UA");
  EXPECT_EQ(f.only().referer, std::nullopt);
  EXPECT_EQ(f.only().user_agent, "UA");

  for (std::string extra :
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n", "#EXT-X-MAP:URI=\"i.mp4\"\n"}) {
    Fetcher g;
    g.fetch(live(0, 3, extra), T, 9);
    // This is the second television fetch, which would otherwise bring jobs. An encrypted segment
    // can't be read without its key, nor a fragmented one without its initialization section.
    EXPECT_TRUE(g.fetch(live(0, 3, extra), T + 1, 9).jobs.empty()) << extra;
  }
}

// A list the television fetched with the user's cookies goes into a history of its own: what
// a fetch without them listed (a provider's placeholder for cookie-less clients) never
// reaches the television's answers nor its probes, what the cookies opened never reaches a
// phone's, and a phone's headers never become the probes'. Without cookies the television
// shares the phones' history.
TEST(History, TheTelevisionsCookieListsStayItsOwn) {
  HistoryMap map;
  const std::string url = "http://o/l/x.m3u8";
  auto listing = [](int64_t first, std::string_view name) {
    std::string body =
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int64_t s = first; s < first + 3; ++s)
      body += "#EXTINF:6.0,\n" + std::string(name) + std::to_string(s) + ".ts\n";
    return body;
  };
  std::vector<PtsProbeJob> tv_jobs;
  // The two clients take turns on overlapping numbers: step 0 lists tok-100 to tok-102 and step 1
  // lists slate-101 to slate-103. In a shared history each answer would soon contain the other's
  // names.
  for (int64_t step = 0; step < 6; ++step) {
    const int64_t now = T + step * 1000;
    if (step % 2 == 0) {
      auto out = rewrite_relayed_playlist(map, url, url, listing(100 + step, "tok-"), "h:1", {}, {},
                                          9, now, {}, true);
      EXPECT_EQ(out.text.find("slate-"), std::string::npos) << out.text;
      tv_jobs.insert(tv_jobs.end(), out.jobs.begin(), out.jobs.end());
    } else {
      auto out = rewrite_relayed_playlist(map, url, url, listing(100 + step, "slate-"), "h:1",
                                          "PhoneR", "PhoneUA", std::nullopt, now);
      EXPECT_EQ(out.text.find("tok-"), std::string::npos) << out.text;
    }
  }
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(tv_jobs.empty());
  for (const auto& job : tv_jobs) {
    SCOPED_TRACE(job.uri);
    EXPECT_TRUE(job.users_cookies);
    EXPECT_EQ(job.history_key, television_history_key(url));
    EXPECT_NE(job.uri.find("tok-"), std::string::npos);
    EXPECT_EQ(job.referer, std::nullopt);
    EXPECT_EQ(job.user_agent, std::nullopt);
  }
  EXPECT_EQ(map.histories.size(), 2u);

  // No cookie involved: the television answers from the phones' history, probed without them.
  auto shared = rewrite_relayed_playlist(map, url, url, listing(106, "slate-"), "h:1", {}, {}, 9,
                                         T + 6000, {}, false);
  // Only the phone's fetch at step 1 listed slate-101. The list passed here starts at 106, so
  // finding 101 in the answer proves it came from the phones' history.
  EXPECT_NE(shared.text.find("slate-101.ts"), std::string::npos) << shared.text;
  // Asked a second time because the first television fetch of a history brings no jobs.
  shared = rewrite_relayed_playlist(map, url, url, listing(106, "slate-"), "h:1", {}, {}, 9,
                                    T + 7000, {}, false);
  ASSERT_FALSE(shared.jobs.empty());
  for (const auto& job : shared.jobs) {
    EXPECT_FALSE(job.users_cookies) << job.uri;
    EXPECT_EQ(job.history_key, playlist_key(url));
  }

  // Each channel's cookies have a history of their own: what one partition's session opened
  // never answers another's list, and its probes carry that partition's cookies.
  HistoryMap apart;
  std::vector<PtsProbeJob> first_jobs;
  for (int64_t step = 0; step < 3; ++step) {
    auto out = rewrite_relayed_playlist(apart, url, url, listing(100 + step, "tok-"), "h:1", {}, {},
                                        9, T + step * 1000, {}, true, "0123456789abcdef");
    first_jobs.insert(first_jobs.end(), out.jobs.begin(), out.jobs.end());
  }
  // The number 103 falls inside the 100 to 104 that the first partition holds, so a shared history
  // would put tok- names into this answer.
  auto other = rewrite_relayed_playlist(apart, url, url, listing(103, "slate-"), "h:1", {}, {}, 9,
                                        T + 3000, {}, true, "fedcba9876543210");
  EXPECT_EQ(other.text.find("tok-"), std::string::npos) << other.text;
  ASSERT_FALSE(first_jobs.empty());
  for (const auto& job : first_jobs) {
    EXPECT_EQ(job.cookie_partition, "0123456789abcdef") << job.uri;
    EXPECT_EQ(job.history_key, television_history_key(url, "0123456789abcdef"));
  }
  EXPECT_EQ(apart.histories.size(), 2u);
}

// The lead the media library skips before "#EXTM3U" (white space, byte-order marks) is no
// entry: the history holds what the list names and nothing probes the lead.
TEST(History, TheLeadBeforeTheHeaderIsNoEntry) {
  for (const std::string lead :
       {"\xEF\xBB\xBF", "\xEF\xBB\xBF \xEF\xBB\xBF\n", " \t", "\n\xEF\xBB\xBF"}) {
    SCOPED_TRACE(lead);
    Fetcher f;
    f.fetch(lead + live(0, 3), T, 9);
    const auto out = f.fetch(lead + live(0, 3), T + 1, 9);
    EXPECT_EQ(f.only().segments.size(), 3u);
    // One job for each segment; a lead taken for an entry would add a fourth.
    EXPECT_EQ(out.jobs.size(), 3u);
    for (const auto& job : out.jobs) EXPECT_TRUE(job.uri.ends_with(".ts")) << job.uri;
    EXPECT_TRUE(out.text.starts_with("#EXTM3U\n#EXT-X-VERSION:3\n")) << out.text;
  }
}

TEST(History, SharedAcrossQueriesNotAcrossHostCase) {
  Fetcher f;
  f.fetch(live(0, 2), T, {}, "http://o/l/x.m3u8?token=1");
  f.fetch(live(0, 2), T, {}, "http://o/l/x.m3u8?token=2");
  EXPECT_EQ(f.map.histories.size(), 1u);
  // Counting back from its own request time would start segment 0 at T-11000. The neighbour placed
  // it at T-12000, and both must agree.
  f.fetch(live(0, 2), T + 1000, {}, "http://O/l/x.m3u8");
  EXPECT_EQ(f.map.histories.size(), 2u);
  // A fresh neighbour listing the same sequence starts it where the other placed it.
  EXPECT_EQ(f.map.histories.at("http://O/l/x.m3u8").segments.at(0).start_ms,
            f.map.histories.at("http://o/l/x.m3u8").segments.at(0).start_ms);
}

TEST(History, EvictionAndCap) {
  Fetcher f;
  f.fetch(live(0, 1), T, {}, "http://a/1.m3u8");
  f.fetch(live(0, 1), T + 600000, {}, "http://a/2.m3u8");
  EXPECT_EQ(f.map.histories.size(), 2u);  // exactly 10 minutes stays
  // The first history is now 600001 ms old and goes, while the second is 1 ms old and stays. With
  // the new one that makes two again.
  f.fetch(live(0, 1), T + 600001, {}, "http://a/3.m3u8");
  EXPECT_EQ(f.map.histories.size(), 2u);
  // The requests are 1 ms apart, so none of these histories gets old enough to expire, and only
  // the cap can hold the number down. The early n0 is gone by the end, though it is just
  // milliseconds old.
  for (int i = 0; i < 70; ++i)
    f.fetch(live(0, 1), T + 600002 + i, {}, "http://a/n" + std::to_string(i) + ".m3u8");
  EXPECT_EQ(f.map.histories.size(), kMaxHistories);
  EXPECT_FALSE(f.map.histories.contains("http://a/n0.m3u8"));
}

TEST(History, HostileValuesStayDefined) {
  Fetcher f;
  auto out = f.fetch(
                  "#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXT-X-TARGETDURATION:nan\n"
                  "#EXTINF:1e300,\na.ts\n#EXTINF:1e300,\nb.ts\n",
                  T)
                 .text;
  EXPECT_NE(out.find("#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n"), std::string::npos) << out;
  // The first segment already has the largest 64-bit number, so there is no further number for the
  // second and a single entry is held.
  EXPECT_EQ(f.only().segments.size(), 1u);
}

TEST(History, NoSegmentFallsBackToThePlainRewrite) {
  Fetcher f;
  EXPECT_EQ(f.fetch("#EXTM3U\n#EXT-X-TARGETDURATION:2\n", T).text,
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n");
  // A list without segments must not leave an empty history behind; the text also comes back
  // without the sequence tags a render adds.
  EXPECT_TRUE(f.map.histories.empty());
}

TEST(PlaylistKey, Table) {
  // The scheme is lowercased but the host keeps its case. User info, port, query and fragment are
  // dropped, so addresses that differ only in those share a key. The colons inside an IPv6 host
  // aren't taken for a port, nor the slash inside a query for a path.
  struct {
    std::string url, want;
  } cases[] = {
      {"HTTP://Host/a/b.m3u8?x=1#f", "http://Host/a/b.m3u8"},
      {"http://u:p@h:8080/p", "http://h/p"},
      {"http://[::1]:81/p?q", "http://[::1]/p"},
      {"http://h?x=/y", "http://h"},
      {"relative/p.m3u8", "relative/p.m3u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(playlist_key(c.url), c.want) << c.url;
}

TEST(ContiguousRun, Table) {
  auto run = [](std::vector<int64_t> keys) {
    std::map<int64_t, HistorySegment> m;
    // Indexing inserts a default segment, which is enough because these cases differ only in their
    // keys.
    for (auto k : keys) m[k];
    return end_of_contiguous_run(m);
  };
  EXPECT_EQ(run({}), std::nullopt);
  EXPECT_EQ(run({4}), std::nullopt);
  EXPECT_EQ(run({3, 4, 5}), std::nullopt);
  // The result is the first key of the newest run, so everything below 4 can be cut. Without a gap
  // there is nothing to cut and no value is returned.
  EXPECT_EQ(run({1, 4, 5}), 4);
  // The distance between these keys doesn't fit in 64 bits, so finding the gap by plain
  // subtraction would overflow.
  EXPECT_EQ(run({INT64_MIN, INT64_MAX}), INT64_MAX);
}

TEST(ProgramDateTime, Table) {
  // Digits past the millisecond are cut off, not rounded, and the offset is accepted without a
  // colon: 13:26:40+0100 is 12:26:40 UTC. A time without a zone is refused because it names no
  // definite instant, and 2021 has no 29 February.
  struct {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"2020-09-13T12:26:40Z", 1600000000000},     {"2020-09-13t12:26:40.123456z", 1600000000123},
      {"2020-09-13 13:26:40+0100", 1600000000000}, {"2020-09-13T12:26:40", std::nullopt},
      {"2021-02-29T00:00:00Z", std::nullopt},      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_program_date_time(c.text), c.want) << c.text;
}

}  // namespace
