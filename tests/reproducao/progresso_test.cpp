// Watch progress: thresholds, the file's exact bytes, the strict reader, resume texts,
// the continue-watching order and the tick with a pinned clock and a scripted player.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "apoio/apoio.h"
#include "nucleo/app_apoio.h"
#include "reproducao/progresso.h"

namespace {

using namespace reproducao;
using namespace std::chrono_literals;

// A fresh data folder and an unloaded map for each test.
class Progress : public ::testing::Test {
 protected:
  // The progress map and the scripted properties outlive a single test. Dropping the map makes the
  // next access read the file in this test's own folder instead of reusing earlier entries.
  void SetUp() override {
    forget_progress_map_for_tests();
    apoio::scripted_properties().clear();
  }
  // Runs while data_ still exists, since members are destroyed after TearDown, so no map loaded
  // from this folder reaches the next test.
  void TearDown() override { forget_progress_map_for_tests(); }
  std::string file() const { return apoio::read_all(progress_file_path()); }

  apoio::DataFolderScope data_;
};

// Both limits are inclusive for storing. 180 - 60 leaves exactly 120 s and is kept, 179.9 - 60
// leaves 119.9 s and is not. With a duration of 0 the end rule cannot apply, so only the first
// minute counts.
TEST_F(Progress, ThresholdsDecideWhetherAnEntryExists) {
  const struct {
    double position, duration;
    bool stored;
    const char* why;
  } cases[] = {
      {59.9, 600, false, "under a minute"},
      {60.0, 180, true, "exactly a minute, and exactly 120 s before the end"},
      {60.0, 179.9, false, "a minute is already inside the last 120 s"},
      {480.0, 600, true, "exactly 120 s before the end"},
      {480.5, 600, false, "inside the last 120 s"},
      {500.0, 0, true, "no duration: any position from a minute on"},
  };
  for (const auto& c : cases) {
    save_progress_now("t");
    record_watch_position("t", c.position, c.duration);
    auto got = progress_of_title("t");
    EXPECT_EQ(got.has_value(), c.stored) << c.why;
    // A failed EXPECT does not stop the test, so the optional is checked again before it is
    // dereferenced.
    if (got && c.stored) {
      EXPECT_EQ(*got, std::make_pair(c.position, c.duration)) << c.why;
    }
  }
}

TEST_F(Progress, WritesOnlyWhenTheMapChangedButTheEndAlwaysWrites) {
  record_watch_position("t", 100, 600);
  ASSERT_EQ(file(), R"({"t":[100.0,600.0]})");
  // The generation is compared relative to this value, since the counter's starting point is not
  // fixed by the test. It is taken after the first write, so g + 1 means exactly one more write.
  uint64_t g = progress_generation();

  // The return value says whether the map changed. Falling below a minute counts as a change here
  // because the entry from 100 s has to go.
  EXPECT_TRUE(record_watch_position("t", 59.9, 600)) << "an existing entry is removed";
  EXPECT_EQ(file(), "{}");
  EXPECT_EQ(progress_generation(), g + 1);

  // These three calls leave the map as it is, for lack of an entry, a key or a finite position, so
  // neither the file nor the generation moves.
  EXPECT_FALSE(record_watch_position("t", 10, 600)) << "nothing to remove: no write";
  EXPECT_FALSE(record_watch_position("", 100, 600)) << "no key";
  EXPECT_FALSE(record_watch_position("t", std::nan(""), 600)) << "no finite position";
  EXPECT_EQ(progress_generation(), g + 1);

  save_progress_now("absent");
  EXPECT_EQ(progress_generation(), g + 2) << "the end of a title always writes";
}

// Numbers use the shortest digits that identify the double and always carry a decimal part, even
// before an exponent: 1e21 becomes 1.0e+21. Negative zero keeps its sign. Infinity has no JSON
// number and becomes null, which the strict reader refuses.
TEST_F(Progress, FileBytesAreExact) {
  const struct {
    double value;
    const char* text;
  } numbers[] = {
      {60, "60.0"},
      {0, "0.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e21, "1.0e+21"},
      {123.456, "123.456"},
      {5e-324, "5.0e-324"},
      {4294967296, "4294967296.0"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& n : numbers) EXPECT_EQ(format_progress_number(n.value), n.text) << n.text;

  EXPECT_EQ(serialize_progress_map({}), "{}");
  EXPECT_EQ(serialize_progress_map({{"a\"b\\c\n\x01 · é", {61.5, 0}}}),
            "{\"a\\\"b\\\\c\\n\\u0001 · é\":[61.5,0.0]}");

  // The player's "inf" duration is stored as an unknown one, never as null.
  record_watch_position("Filme", 70, std::numeric_limits<double>::infinity());
  // A null here would make the strict reader refuse the whole file at the next load, and with it
  // the progress of every other title.
  EXPECT_EQ(file(), R"({"Filme":[70.0,0.0]})");
}

TEST_F(Progress, ShortestNumbersReadBackExactly) {
  ProgressMap map;
  for (int i = 0; i < 200; ++i) {
    // The exponent runs from -5 to 34 and the factor from 1 to about 3.46, so small fractions and
    // large values both occur. Dividing by 3 adds values with long fractions. The comparison below
    // is exact, with no tolerance.
    double x = std::ldexp(1.0 + i * 0.0123456789, i % 40 - 5);
    map["k" + std::to_string(i)] = {x, x / 3};
  }
  auto back = parse_progress_file(serialize_progress_map(map));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, map);
}

// Parsing is all or nothing: the truncated row holds a complete entry for "a", yet nothing of it
// is returned. The entries column is compared only for accepted texts, so its 0 in refused rows
// has no effect.
TEST_F(Progress, StrictReaderTable) {
  const struct {
    std::string_view text;
    bool accepted;
    size_t entries;
    const char* why;
  } cases[] = {
      {R"({"a":[1.5,2]})", true, 1, "integer and decimal numbers"},
      {" \n\t{ \"a\" : [ 1 , 2 ] }\r\n ", true, 1, "any JSON whitespace"},
      {"{}", true, 0, "empty object"},
      {"[]", false, 0, "an array at the top"},
      {R"({"a":[1,2],"b":[3,)", false, 0, "truncated object"},
      {R"({"a":[1,2,3]})", false, 0, "three numbers"},
      {R"({"a":[1]})", false, 0, "one number"},
      {R"({"a":[1,null]})", false, 0, "null is not a number"},
      {R"({"a":["1",2]})", false, 0, "a number as text"},
      {R"({"a":{"p":1}})", false, 0, "an object as value"},
      {R"({"a":[1,2]} x)", false, 0, "something after the object"},
      {R"({"a":[1,2],})", false, 0, "trailing comma"},
      {"", false, 0, "empty file"},
      {"{\"\xff\":[1,2]}", false, 0, "invalid UTF-8"},
      {R"({"a":[1e400,2]})", false, 0, "a number beyond a double's range"},
  };
  for (const auto& c : cases) {
    auto got = parse_progress_file(c.text);
    EXPECT_EQ(got.has_value(), c.accepted) << c.why;
    if (got) {
      EXPECT_EQ(got->size(), c.entries) << c.why;
    }
  }
  // A repeated key is not an error, unlike the malformed texts above. The second pair replaces the
  // first.
  auto dup = parse_progress_file(R"({"a":[1,2],"a":[3,4]})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->at("a"), (WatchProgress{3, 4})) << "a later duplicate key wins";
}

TEST_F(Progress, AFileThatDoesNotParseLoadsEmptyAndIsReplaced) {
  for (std::string bad : {"[]", R"({"a":[70,600],"b":[1,2,3]})", R"({"a":[70,)"}) {
    // The map is loaded once and then kept, so without this each later round would see the empty
    // result of the first one instead of its own file.
    forget_progress_map_for_tests();
    apoio::write_all(progress_file_path(), bad);
    EXPECT_FALSE(progress_of_title("a")) << bad;
    EXPECT_TRUE(continue_watching_list().empty()) << bad;
  }
  // Saving writes the complete map, which is empty after the failed load, so the unreadable text
  // is replaced by this single entry.
  record_watch_position("c", 90, 0);
  EXPECT_EQ(file(), R"({"c":[90.0,0.0]})");

  // The map in memory still holds "c". Only after dropping it does the next lookup read the file
  // written below.
  forget_progress_map_for_tests();
  apoio::write_all(progress_file_path(), R"({"x":[75,3000]})");
  EXPECT_EQ(progress_of_title("x"), std::make_pair(75.0, 3000.0)) << "loaded lazily";
}

// Without a positive duration the text gives the position, otherwise the time left, both cut down
// to whole minutes. For 100 of 3800 s, 3700 s remain, which is 61 minutes or 1 h 01 min. A
// position past the end gives 0 and not a negative time, and NaN counts as 0.
TEST(ProgressText, ResumeTexts) {
  const struct {
    double position, duration;
    const char* text;
  } cases[] = {
      {0, 0, "parou em 0 min"},
      {3599, 0, "parou em 59 min"},
      {3600, 0, "parou em 1 h 00 min"},
      {100, 3800, "faltam 1 h 01 min"},
      {4000, 3800, "faltam 0 min"},
      {61.9, -1, "parou em 1 min"},
      {std::nan(""), 0, "parou em 0 min"},
      {1e300, 0, "parou em 2562047788015215 h 30 min"},  // saturated at the int64 limit
      {600, 36000 + 600 + 5 * 60, "faltam 10 h 05 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_resume_text(c.position, c.duration), c.text);
}

// Entries are added in a different order than they are listed. Byte order puts "B" (0x42) before
// "b" (0x62), and a key before any longer key that starts with it.
TEST_F(Progress, ContinueWatchingIsInKeyByteOrder) {
  EXPECT_TRUE(continue_watching_list().empty());
  record_watch_position("b · T1 E2", 300, 2400);
  record_watch_position("b", 100, 0);
  record_watch_position("B", 200, 5000);
  auto list = continue_watching_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "B");
  EXPECT_EQ(list[1].key, "b");
  EXPECT_EQ(list[2].key, "b · T1 E2");
  EXPECT_EQ(list[2].position, 300);
  EXPECT_EQ(list[2].duration, 2400);
}

// The tick on a playback state with a started title on a scripted player.
class ProgressTick : public Progress {
 protected:
  // last_ is read from the clock that clock_ has already pinned, since members are built before
  // SetUp. The interval therefore starts at zero and moves only through advance().
  void SetUp() override {
    Progress::SetUp();
    playback_.main_player = apoio::scripted_player();
    CurrentVod vod;
    vod.key = "Filme";
    vod.started = true;
    playback_.current_vod = vod;
    last_ = plataforma::monotonic_now();
  }
  // The player hands out its properties as text, so the numbers are stored as strings, for example
  // "100.000000".
  void at(double position, double duration = 600) {
    apoio::scripted_properties()["time-pos"] = std::to_string(position);
    apoio::scripted_properties()["duration"] = std::to_string(duration);
  }
  // The tick updates last_ itself, so successive calls share one interval.
  void tick(bool force = false) { save_watch_progress_tick(playback_, last_, force); }
  std::optional<double> saved() {
    auto p = progress_of_title("Filme");
    return p ? std::optional<double>(p->first) : std::nullopt;
  }

  apoio::ClockScope clock_;
  PlaybackState playback_;
  Instant last_{};
};

// The gate opens at exactly 15 s: 14.9 s is refused and 100 ms more is enough. A forced tick skips
// the gate but also moves its start, so the 14.9 s after it are again too short.
TEST_F(ProgressTick, FifteenSecondGateAndForcedTicks) {
  at(100);
  clock_.advance(14900ms);
  tick();
  EXPECT_FALSE(saved()) << "14.9 s after the last save";
  clock_.advance(100ms);
  tick();
  EXPECT_EQ(saved(), 100.0) << "15 s";
  at(130);
  clock_.advance(14900ms);
  tick();
  EXPECT_EQ(saved(), 100.0);
  tick(true);
  EXPECT_EQ(saved(), 130.0) << "a forced tick saves at once";
  at(160);
  clock_.advance(14900ms);
  tick();
  EXPECT_EQ(saved(), 130.0) << "the forced tick restarted the interval";
}

TEST_F(ProgressTick, NothingToSaveStillRestartsTheInterval) {
  at(100);
  playback_.current_vod->started = false;
  clock_.advance(20s);
  tick();
  EXPECT_EQ(last_, plataforma::monotonic_now());
  EXPECT_FALSE(saved());
  playback_.current_vod->started = true;
  // 34 s have passed since the start but only 14 s since the idle tick. If that tick had left
  // last_ alone, this one would save.
  clock_.advance(14s);
  tick();
  EXPECT_FALSE(saved()) << "the interval started at the tick that saved nothing";

  // Forced ticks rule out the interval as the reason for not saving, so only the unreadable or
  // infinite position can be the cause.
  apoio::scripted_properties().erase("time-pos");
  tick(true);
  EXPECT_FALSE(saved()) << "no readable position";
  apoio::scripted_properties()["time-pos"] = "inf";
  tick(true);
  EXPECT_FALSE(saved()) << "a position that is not finite";
  // at() sets both properties, so the duration is overwritten after it. An infinite duration is
  // stored as 0.
  at(100, 0);
  apoio::scripted_properties()["duration"] = "inf";
  tick(true);
  EXPECT_EQ(progress_of_title("Filme"), std::make_pair(100.0, 0.0));
}

// While a resume seek is pending the player still reports positions near the start. Recorded
// normally, 0.5 s and 4 s would fall under the one-minute rule and delete the entry at 70 s. From
// 65 s, five below the target, the mark is cleared and positions are stored again.
TEST_F(ProgressTick, APendingResumeSeekLeavesTheEntryAlone) {
  record_watch_position("Filme", 70, 200);
  mark_resume_seek(*playback_.current_vod, 70);
  at(0.5, 200);
  tick(true);
  clock_.advance(5s);
  at(4, 200);
  tick(true);
  EXPECT_EQ(saved(), 70.0) << "backing out at once keeps the entry";
  at(65, 200);
  tick(true);
  EXPECT_EQ(saved(), 65.0) << "the seek landed (at the target - 5 s): positions count again";
  EXPECT_FALSE(playback_.current_vod->resume_seek);

  mark_resume_seek(*playback_.current_vod, 70);
  // The clock moves 20 s in each round to show that time alone does not end the pending seek. All
  // three positions are under a minute.
  for (double pos : {3.0, 30.0, 59.0}) {
    clock_.advance(20s);
    at(pos, 200);
    tick(true);
    EXPECT_EQ(saved(), 65.0) << "a seek that never landed: the entry stays at " << pos << " s";
  }
  // 61 s is still below the landing point of 65 s, so here it is passing the first minute that
  // clears the mark.
  at(61, 200);
  tick(true);
  EXPECT_EQ(saved(), 61.0) << "watched from the start past the first minute";
  EXPECT_FALSE(playback_.current_vod->resume_seek);
}

}  // namespace
