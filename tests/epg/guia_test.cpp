/*
 * Tests how the programme guide is read from its cache file, written back and published while
 * other threads read it. refresh_programme_guide installs a usable file into the shared store and
 * reports whether a rebuild is due; publish_guide puts a new guide into both the store and the
 * file. The parser and the writer are also tested alone, against nlohmann::json as the standard.
 * The store, the clock, the configuration and the write hook are shared by the process, so
 * GuideCacheTest sets them up and puts them back around each test that uses it.
 */
#include "epg/guia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "apoio/apoio.h"
#include "base/configuracao.h"
#include "plataforma/relogio.h"

namespace {

using epg::GuideMap;
using epg::ProgrammeEntry;
using epg::RefreshOutcome;

constexpr int64_t kNow = 1750000000;

struct GuideCacheTest : ::testing::Test {
  apoio::DataFolderScope data;
  void SetUp() override {
    base::set_config_for_tests({});  // no source configured: rebuilds find nothing
    // The clock takes nanoseconds while the guide counts seconds, hence the factor. The product,
    // 1.75e18, fits in 64 bits.
    plataforma::set_test_clock(uint64_t(kNow) * 1'000'000'000ULL);
    epg::guide_store().clear();
  }
  void TearDown() override {
    // A hook may hold references to locals of the test body, which are gone by now, so it must be
    // removed before anything publishes again.
    epg::set_guide_write_hook_for_tests(nullptr);
    plataforma::set_test_clock(std::nullopt);
    epg::guide_store().clear();
  }
  void write_cache(const std::string& text) { apoio::write_all(epg::guide_cache_path(), text); }
  // "at" is passed as raw JSON text, which lets the table write fractions, quoted numbers and
  // values too large for 64 bits.
  std::string cache_with(const std::string& at, const std::string& canais) {
    return "{\"at\":" + at + ",\"canais\":" + canais + "}";
  }
};

// A file is old from 21600 seconds on: at 21599 it is installed and nothing else, at 21600 it is
// installed and a rebuild starts as well. The smallest possible "at" must count as old too,
// although kNow minus that value does not fit in a signed 64-bit number. Any fault in the
// document's frame refuses the whole file.
TEST_F(GuideCacheTest, RefreshFollowsTheCacheTable) {
  const std::string live = "{\"Globo\":[[\"Jornal\"," + std::to_string(kNow - 100) + "," +
                           std::to_string(kNow + 100) + "]]}";
  // One programme long over and one channel without any: valid JSON, but nothing is left to
  // install.
  const std::string ended = "{\"Globo\":[[\"Velho\",1,2]],\"Band\":[]}";
  const struct {
    std::optional<std::string> file;
    RefreshOutcome outcome;
    bool installs;
    const char* why;
  } cases[] = {
      {std::nullopt, RefreshOutcome::Rebuilding, false, "no file"},
      {cache_with(std::to_string(kNow - 21599), live), RefreshOutcome::Installed, true, "fresh"},
      {cache_with(std::to_string(kNow - 21600), live), RefreshOutcome::InstalledAndRebuilding, true,
       "six hours old"},
      {cache_with(std::to_string(kNow + 5000), live), RefreshOutcome::Installed, true,
       "at in the future is fresh"},
      {cache_with("-9223372036854775808", live), RefreshOutcome::InstalledAndRebuilding, true,
       "minimum at"},
      {cache_with(std::to_string(kNow) + ".0", live), RefreshOutcome::Rebuilding, false,
       "at with a fraction"},
      {cache_with("9223372036854775808", live), RefreshOutcome::Rebuilding, false,
       "at beyond 64 bits"},
      {cache_with("\"1\"", live), RefreshOutcome::Rebuilding, false, "at as text"},
      {"{\"canais\":" + live + "}", RefreshOutcome::Rebuilding, false, "no at"},
      {cache_with(std::to_string(kNow), "{\"Globo\":\"x\"}"), RefreshOutcome::Rebuilding, false,
       "channel not an array"},
      {cache_with(std::to_string(kNow), "[]"), RefreshOutcome::Rebuilding, false,
       "canais not an object"},
      {cache_with(std::to_string(kNow), ended), RefreshOutcome::Rebuilding, false,
       "everything ended"},
      {cache_with(std::to_string(kNow), live) + " x", RefreshOutcome::Rebuilding, false,
       "trailing bytes"},
      {"[1]", RefreshOutcome::Rebuilding, false, "top level no object"},
      {"", RefreshOutcome::Rebuilding, false, "empty file"},
  };
  for (const auto& c : cases) {
    epg::guide_store().clear();
    std::error_code ec;
    // The error_code overload keeps a missing file, as in the first case, from throwing.
    std::filesystem::remove(epg::guide_cache_path(), ec);
    if (c.file) write_cache(*c.file);
    int messages = 0;
    auto outcome = epg::refresh_programme_guide({}, [&](epg::GuideUpdated) { ++messages; });
    EXPECT_EQ(outcome, c.outcome) << c.why;
    EXPECT_EQ(epg::guide_channel_count(), c.installs ? 1u : 0u) << c.why;
    // The count is read straight after the call, so the message for an installed file has to come
    // before refresh_programme_guide returns. A file that is not installed gives no message.
    EXPECT_EQ(messages, c.installs ? 1 : 0) << c.why;
  }
}

TEST_F(GuideCacheTest, UnusableCacheLeavesTheStoreAlone) {
  GuideMap before{{"A", {{"T", "", "", kNow, kNow + 60}}}};
  epg::guide_store().install(before);
  write_cache(cache_with(std::to_string(kNow), "{\"Globo\":\"x\"}"));
  EXPECT_EQ(epg::refresh_programme_guide({}, nullptr), RefreshOutcome::Rebuilding);
  EXPECT_EQ(*epg::guide_store().snapshot(), before);
}

// A bad entry is dropped alone, unlike a channel that is not an array, which refuses the file.
// Title, start and stop must have the right type and fit; a description that is no text just reads
// as empty, and elements after the fifth are ignored. The stop must lie after the bound: with
// 1000, a stop of 1000 goes and 1001 stays.
TEST(GuideCacheFile, EntryRules) {
  const int64_t bound = 1000;
  const std::string doc = R"({"at":5,"canais":{"C":[
      ["stop at the bound",1,1000],
      ["stop just after",1,1001],
      ["three"],
      ["short",1],
      [7,1,2000,"title not text"],
      ["start fraction",1.5,2000],
      ["start huge",18446744073709551615,2000],
      ["stop as text",1,"2000"],
      ["non-string description",1,2000,42,"cat"],
      ["all five",-5,2000,"d","c","extra",[1,{"x":2}]],
      ["nested",[1],2000],
      "not an array",
      {"an":"object"},
      ["late start",3000,2000]
    ],"Empty":[],"Ended":[["x",1,2]]}})";
  auto cached = epg::parse_guide_cache(doc, bound);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->at, 5);
  // Fields here run title, description, category, start, stop, while the file's arrays run title,
  // start, stop, description, category.
  std::vector<ProgrammeEntry> want{
      {"stop just after", "", "", 1, 1001},
      {"non-string description", "", "cat", 1, 2000},
      {"all five", "d", "c", -5, 2000},
      {"late start", "", "", 3000, 2000},  // no order between start and stop is required
  };
  // "Empty" and "Ended" are gone because no entry of theirs was left. The size is checked before
  // guide["C"], which would add the key if it were missing.
  ASSERT_EQ(cached->guide.size(), 1u);
  EXPECT_EQ(cached->guide["C"], want);
  // ["three"] has fewer than three elements; and a three-element entry loads without texts.
  auto three = epg::parse_guide_cache(R"({"at":1,"canais":{"C":[["t",1,2000]]}})", bound);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->guide["C"], (std::vector<ProgrammeEntry>{{"t", "", "", 1, 2000}}));
  EXPECT_FALSE(
      epg::parse_guide_cache(R"({"at":1,"canais":{"C":[["t",1,2000]]})", bound));  // cut short
}

TEST(GuideCacheFile, WritesCompactSortedStandardJson) {
  GuideMap guide{
      {"B", {{"Quote \" back\\slash\n\x01", "desc \xC3\xA7", "", -1, 2}}},
      {"A", {{"T1", "", "cat", 10, 20}, {"T2", "", "", 20, 30}}},
      {"\xC3\x81gua", {{"bad \xFF utf8", "", "", 1, 2}}},
  };
  std::string text = epg::guide_document_json(guide, 1234);
  // The same bytes a standard writer gives for the equivalent tree (keys sorted, UTF-8 raw).
  nlohmann::json tree;
  tree["at"] = 1234;
  for (const auto& [name, list] : guide) {
    auto& arr = tree["canais"][name] = nlohmann::json::array();
    for (const auto& e : list) arr.push_back({e.title, e.start, e.stop, e.description, e.category});
  }
  // -1 asks for compact output, false keeps UTF-8 unescaped, and "replace" turns an invalid byte
  // into U+FFFD instead of throwing.
  EXPECT_EQ(text, tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_LT(text.find("\"A\""), text.find("\"B\""));

  // The lowest bound keeps programmes with a stop as small as 2, so nothing is filtered out of the
  // round trip.
  auto back = epg::parse_guide_cache(text, INT64_MIN);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at, 1234);
  // The byte FF was replaced on writing, so that one title cannot come back as it was; the
  // expectation is changed to the three bytes of U+FFFD.
  guide["\xC3\x81gua"][0].title = "bad \xEF\xBF\xBD utf8";
  EXPECT_EQ(back->guide, guide);
}

// A one-shot signal between the test's threads.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    // Set under the lock, so a waiter cannot miss the signal between its check and its sleep. It
    // is never reset: a wait that starts after open() returns at once, and a second open() does no
    // harm.
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_for(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(GuideCacheTest, GuiReadsDoNotWaitOnAPublicationMidWrite) {
  const GuideMap cached{{"Cache", {{"Do arquivo", "", "", kNow - 60, kNow + 60}}}};
  const GuideMap first{{"Um", {{"Primeira", "", "", kNow - 60, kNow + 60}}}};
  const GuideMap second{{"Dois", {{"Segunda", "", "", kNow - 60, kNow + 60}}}};
  // Written with the current time, the file counts as fresh, so the refresh below starts no
  // rebuild that could disturb the order of publications.
  write_cache(epg::guide_document_json(cached, kNow));

  // The first publication stops inside its write, holding the writer lock.
  Gate in_write, release, reader_done;
  std::atomic<int> hook_calls{0};
  epg::set_guide_write_hook_for_tests([&] {
    // Only the first publication stops here; the second must run through, or the final joins would
    // never return.
    if (hook_calls++ == 0) {
      in_write.open();
      release.wait();
    }
  });
  std::atomic<int> published{0};
  auto count = [&](epg::GuideUpdated) { ++published; };
  std::thread p1([&] { epg::publish_guide(first, count); });
  // Waiting until the first is inside its write fixes the order: the second can then only come
  // after it.
  in_write.wait();
  // Queued behind the first on the writer lock: it finishes last.
  std::thread p2([&] { epg::publish_guide(second, count); });

  // Should a reader wait on the writer, this frees it after a while so the test fails
  // instead of hanging; a passing run never waits for it.
  std::atomic<bool> reader_late{false};
  std::thread watchdog([&] {
    if (!reader_done.wait_for(std::chrono::seconds(30))) {
      reader_late = true;
      release.open();
    }
  });

  // The GUI thread's side: refresh from the file and the look-ups. No fatal check before the
  // threads are joined.
  int gui_messages = 0;
  // These are EXPECT checks because an ASSERT would leave the body with threads still joinable,
  // and destroying such a std::thread ends the whole program.
  EXPECT_EQ(epg::refresh_programme_guide({}, [&](epg::GuideUpdated) { ++gui_messages; }),
            RefreshOutcome::Installed);
  EXPECT_EQ(gui_messages, 1);
  auto held = epg::guide_store().snapshot();
  EXPECT_TRUE(held && *held == cached);
  EXPECT_EQ(epg::guide_channel_count(), 1u);
  auto on_air = epg::current_programme_for_channel("Cache");
  EXPECT_EQ(on_air ? on_air->current.title : "", "Do arquivo");
  EXPECT_TRUE(epg::guide_store().programmes("Cache"));
  reader_done.open();
  // reader_late is final only once the watchdog has ended, so the join comes before the check.
  watchdog.join();
  EXPECT_FALSE(reader_late) << "a GUI-side read waited on the publication's write";

  release.open();
  p1.join();
  p2.join();
  EXPECT_EQ(published, 2);
  // The last publication to finish holds both the store and the file; the cache installed
  // mid-write didn't outlive it, and the snapshot taken then is unchanged.
  EXPECT_EQ(*epg::guide_store().snapshot(), second);
  auto file = epg::parse_guide_cache(apoio::read_all(epg::guide_cache_path()), INT64_MIN);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->guide, second);
  EXPECT_TRUE(held && *held == cached);
}

TEST_F(GuideCacheTest, ConcurrentPublishersLeaveOneWholeDocument) {
  // Each channel carries a 200-character text, so the documents exceed 60'000 and 100'000 bytes.
  // The different sizes and tags make a mixture of the two, or a cut one, fail to parse or to
  // compare.
  auto guide_of = [](const std::string& tag, int size) {
    GuideMap g;
    for (int c = 0; c < size; ++c)
      g["Canal " + std::to_string(c)] = {{tag, std::string(200, 'd'), "", kNow, kNow + 60}};
    return g;
  };
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, whole{0};
  std::thread reader([&] {
    while (!done) {
      auto text = apoio::read_all(epg::guide_cache_path());
      // Until the first publication there is nothing to read, and such turns must not count as
      // broken documents.
      if (text.empty()) continue;
      ++reads;
      if (epg::parse_guide_cache(text, INT64_MIN)) ++whole;
    }
  });
  std::atomic<int> messages{0};
  auto publisher = [&](std::string tag, int size) {
    for (int i = 0; i < 30; ++i)
      epg::publish_guide(guide_of(tag, size), [&](epg::GuideUpdated) { ++messages; });
  };
  std::thread p1(publisher, "um", 300), p2(publisher, "dois", 500);
  p1.join();
  p2.join();
  done = true;
  reader.join();
  EXPECT_EQ(messages, 60);
  // Without at least one real read the next check would hold trivially as 0 equal to 0.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(whole.load(), reads.load());
  // The file and the store hold the same build.
  auto file = epg::parse_guide_cache(apoio::read_all(epg::guide_cache_path()), INT64_MIN);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->guide, *epg::guide_store().snapshot());
  // No temporary file is left behind.
  int files = 0;
  // Counting the regular files beside the cache finds leftovers under whatever name they were
  // written.
  for (auto& e : std::filesystem::directory_iterator(epg::guide_cache_path().parent_path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // An empty guide is never published.
  EXPECT_FALSE(epg::publish_guide({}, nullptr));
}

}  // namespace

namespace {

// The cache reader is its own JSON reader: it must accept exactly what a standard parser
// accepts. Each value is placed where the reader skips it and where it reads it.
TEST(GuideCacheFile, AcceptsExactlyValidJson) {
  // Besides ordinary values, the list has numbers cut off in each part, stray commas, lone halves
  // of surrogate pairs, a raw tab and broken UTF-8, which a hand-written reader could easily let
  // pass.
  const std::string_view values[] = {
      "0",
      "-0",
      "01",
      "1.",
      ".5",
      "1e5",
      "1E+5",
      "1e",
      "-",
      "+1",
      "1.5e-3",
      "18446744073709551616",
      "true",
      "tru",
      "nul",
      "null",
      "[]",
      "[1,]",
      "[,1]",
      "{}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "\"\"",
      "\"a\\u00e7\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\x\"",
      "\"\\u12G4\"",
      "\"\t\"",
      "\"\xC3\xA7\"",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      "\"\\/\"",
      "[[[[[]]]]]",
      "{\"a\":[{\"b\":null}]}",
      "\"unterminated",
  };
  for (auto v : values) {
    // The value goes under an unknown key, then in the description's place, then in the title's.
    for (const std::string& doc :
         {"{\"x\":" + std::string(v) + ",\"at\":1,\"canais\":{\"C\":[[\"t\",1,2000]]}}",
          "{\"at\":1,\"canais\":{\"C\":[[\"t\",1,2000," + std::string(v) + "]]}}",
          "{\"at\":1,\"canais\":{\"C\":[[" + std::string(v) + ",1,2000]]}}"}) {
      bool standard = nlohmann::json::accept(doc);
      // Only acceptance is compared. A number as title is valid JSON: its entry is dropped, yet
      // the parse still succeeds.
      EXPECT_EQ(epg::parse_guide_cache(doc, 0).has_value(), standard) << doc;
    }
  }
  // Escapes decode to the same text a standard parser gives.
  std::string doc =
      R"({"at":1,"canais":{"C\u00e7":[["\"q\" \\ \/ \b\f\n\r\t \u00e7 \ud83d\ude00",1,2000]]}})";
  auto tree = nlohmann::json::parse(doc);
  auto cached = epg::parse_guide_cache(doc, 0);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->guide.size(), 1u);
  // Keys go through the same decoding as values, so the channel name is compared as well as the
  // title.
  EXPECT_EQ(cached->guide.begin()->first, tree["canais"].begin().key());
  EXPECT_EQ(cached->guide.begin()->second[0].title,
            tree["canais"].begin().value()[0][0].get<std::string>());
  // Deep nesting is refused rather than overflowing the stack.
  std::string deep =
      "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"at\":1,\"canais\":{}}";
  // The nesting sits under an unknown key, so the limit has to hold for skipped values too.
  EXPECT_FALSE(epg::parse_guide_cache(deep, 0));
}

}  // namespace
