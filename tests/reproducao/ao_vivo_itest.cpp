// Live playback operations on real libmpv players (no window: nothing is drawn, the
// player's own codes are not read; the tests hand the frame the codes to react to).
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio_ao_vivo.h"
#include "base/configuracao.h"
#include "base/dados.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"
#include "reproducao/failover.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/multitela.h"
#include "reproducao/vigia.h"

namespace {

using namespace std::chrono_literals;
using namespace teste_ao_vivo;
using mpv::PlayerEvent;
namespace fs = std::filesystem;

// A failed creation is recorded as a non-fatal failure and null is returned, since ASSERT macros
// need a function that returns void. SetUp then goes on with a null main player, so the recorded
// error is the first thing to read.
mpv::PlayerRef new_player() {
  auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false);
  if (!made) ADD_FAILURE() << made.error();
  return made ? *made : nullptr;
}

// Three channels with one, two and three sources let a test pick the case it needs: a lone source,
// a switch with a second pass, or several switches in a row. Player codes are passed in by hand
// through events(), so nothing depends on when a real player would report.
class Live : public ::testing::Test {
 protected:
  // The clock read by the code under test now moves only through advance_test_clock, which is what
  // lets a test stand exactly on a 14 s limit and then pass it by 1 ms.
  void SetUp() override {
    plataforma::set_test_clock(1'800'000'000'000'000'000ull);
    tv.main_player = new_player();
    tv.live_channels = {channel("A", {"http://127.0.0.1:1/a.m3u8"}),
                        channel("B", {"http://127.0.0.1:1/b1.m3u8", "http://127.0.0.1:1/b2.m3u8"}),
                        channel("C", {"http://127.0.0.1:1/c1.m3u8", "http://127.0.0.1:1/c2.m3u8",
                                      "http://127.0.0.1:1/c3.m3u8"})};
    // The host keeps its own row count, so it is set once the list is filled.
    host.rows = tv.live_channels.size();
  }
  // Ends the fixed time, so that the next test doesn't start from the hour this one reached.
  void TearDown() override { plataforma::set_test_clock(std::nullopt); }

  // `row` and `source` count from 0, while status lines and telemetry number sources from 1:
  // open(2, 1, false) is reported as "C 2". `probe` asks for the best source to be looked for
  // first, which makes a difference only when the channel has several.
  void open(uint64_t row, uint64_t source, bool probe) {
    auto c = tv.ctx();
    reproducao::open_live_channel(c, host, row, source, probe);
  }
  void events(std::vector<PlayerEvent> e) {
    auto c = tv.ctx();
    reproducao::handle_main_player_events(c, host, e);
  }
  // The result tells whether something changed that the frame has to draw.
  bool watchdogs() {
    auto c = tv.ctx();
    return reproducao::run_start_watchdogs(c, host);
  }
  // Matching by prefix lets a test count broadly or narrowly: "play_start" takes in every open,
  // "play_start live A" those of one channel, whatever follows on the line.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& t : host.telemetry) n += t.starts_with(prefix);
    return n;
  }

  // Declared first, so it is built before the players and the host and destroyed after them: they
  // have the test's data folder for their whole life.
  apoio::DataFolderScope data;
  TestTv tv;
  TestHost host;
};

// With a single source there is nothing to compare, so the open starts at once even though a probe
// is asked for. It also has to end whatever else was playing, here both a radio and a title.
TEST_F(Live, OneSourceOpensDirectlyAndAnEmptyIndexGivesUp) {
  tv.current_radio =
      reproducao::RadioPlayback{.name = "R", .url = "http://r", .logo = std::nullopt};
  host.vod = true;  // a title playing: opening a channel ends it first
  open(0, 0, true);
  ASSERT_TRUE(tv.live_playback);
  EXPECT_EQ(tv.live_playback->channel_row, 0u);
  EXPECT_EQ(tv.live_playback->channel_name, "A");
  EXPECT_FALSE(tv.live_playback->started);
  EXPECT_FALSE(tv.current_radio);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear_vod_requests", "end_vod_for_live"}));
  EXPECT_EQ(host.telemetry, (std::vector<std::string>{"play_start live A 1 announce"}));
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "pause"), "no");

  // Sources are 0 and 1, so index 2 is one past the end. The open takes the give-up path: status
  // line, channel_down, and no playback record left, not even that of A.
  open(1, 2, false);  // B has two sources
  EXPECT_EQ(host.status.back(), "B: nenhuma fonte abriu");
  EXPECT_EQ(host.telemetry.back(), "channel_down live B 2");
  EXPECT_FALSE(tv.live_playback);

  // Without a main player or with a row past the list nothing opens.
  open(9, 0, false);
  // Still the one play_start and the one channel_down from above: row 9 of a three-row list leaves
  // no trace in the telemetry.
  EXPECT_EQ(host.telemetry.size(), 2u);
}

TEST_F(Live, ProbingOpenWaitsForTheAnswerOfItsChannelOnly) {
  apoio::TempDir root;
  apoio::write_all(root.path() / "b2.ts", "bytes");
  apoio::FixtureService svc(root.path());
  // Only b2.ts exists in the served folder, so the probe has a single possible winner, index 1,
  // and the test doesn't depend on which source answers faster.
  tv.live_channels[1] = channel("B", {svc.url("/b1.ts"), svc.url("/b2.ts")});  // b1 is missing

  open(0, 0, false);
  open(1, 0, true);
  EXPECT_EQ(host.status.back(), "B: procurando a melhor fonte…");
  ASSERT_TRUE(tv.best_source_wait);
  EXPECT_EQ(tv.best_source_wait->channel_name, "B");
  EXPECT_EQ(tv.live_playback->channel_name, "A") << "the old channel plays until the answer";

  // The probe runs in real time, which the test clock can't hurry. The loop gives it up to 300 ×
  // 20 ms = 6 s and ends as soon as an answer is there.
  for (int i = 0; i < 300 && host.answer_count() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(host.answer_count(), 1u);
  const auto answer = host.answer(0);
  EXPECT_EQ(answer.source_index, 1u);

  auto c = tv.ctx();
  // An answer for another channel must leave the wait in place as well as being refused, or the
  // right answer on the next line would find nothing waiting for it.
  EXPECT_FALSE(reproducao::take_best_source_answer(c, host, {0, "A", 0})) << "not awaited";
  EXPECT_TRUE(reproducao::take_best_source_answer(c, host, answer));
  EXPECT_EQ(host.status.back(), "B: fonte 2 (a mais rápida)");
  ASSERT_TRUE(tv.live_playback);
  EXPECT_EQ(tv.live_playback->channel_name, "B");
  EXPECT_EQ(tv.live_playback->source_index, 1u);
  EXPECT_FALSE(tv.best_source_wait);
  EXPECT_EQ(host.telemetry.back(), "play_start live B 2");
  EXPECT_FALSE(reproducao::take_best_source_answer(c, host, answer)) << "taken once";
}

// Rows are only positions, so after a rebuild each record is found again by channel name. The list
// goes from A, B, C to N, C, B: the awaited B moves from row 1 to 2 and the second screen's C from
// 2 to 1.
TEST_F(Live, ListRebuildKeepsTheAwaitedChannelAndTheScreens) {
  open(0, 0, false);
  tv.best_source_wait = reproducao::BestSourceWait{1, "B"};
  tv.second_screen = reproducao::SecondScreen{
      reproducao::LivePlayback{.channel_row = 2, .channel_name = "C"}, nullptr};
  // A rebuild puts a new channel first and drops A.
  tv.live_channels = {channel("N", {"http://127.0.0.1:1/n"}), tv.live_channels[2],
                      tv.live_channels[1]};
  auto c = tv.ctx();
  reproducao::relocate_live_rows(c);
  EXPECT_EQ(tv.best_source_wait->row, 2u);
  EXPECT_EQ(tv.second_screen->live->channel_row, 1u);
  // A row at or past the end marks a channel that is gone, so it can't be taken for the one now
  // standing in its old place. The playback record itself stays.
  EXPECT_GE(tv.live_playback->channel_row, tv.live_channels.size()) << "A left the list";

  // The answer names the row B had when it was asked for: B opens at its new row.
  EXPECT_TRUE(reproducao::take_best_source_answer(c, host, {1, "B", 0}));
  // Row 1 holds C by now, so opening by the row in the answer alone would have tuned the wrong
  // channel.
  EXPECT_EQ(tv.live_playback->channel_row, 2u);
  EXPECT_EQ(tv.live_playback->channel_name, "B");

  // A channel that left the list is no longer awaited.
  tv.best_source_wait = reproducao::BestSourceWait{0, "N"};
  // Removes N, the awaited channel, from the front. B and C move up one row, and the wait has no
  // name left to match.
  tv.live_channels.erase(tv.live_channels.begin());
  auto after = tv.ctx();
  reproducao::relocate_live_rows(after);
  EXPECT_FALSE(tv.best_source_wait);
}

// Both paths open a channel, but only a direct open replaces the choice being waited for. If a
// reconnect ended the wait too, a drop of the old channel during the probe would lose the channel
// just asked for.
TEST_F(Live, DirectOpensEndTheWaitButFailoverReopensKeepIt) {
  open(0, 0, false);
  tv.best_source_wait = reproducao::BestSourceWait{2, "C"};
  events({PlayerEvent::Failed});  // a reconnect of A
  EXPECT_TRUE(tv.best_source_wait);
  open(0, 0, false);  // the user picked A again
  EXPECT_FALSE(tv.best_source_wait);
}

// Each source gets its first open and three reconnects, and its fourth failure moves on. Two
// sources over two passes make 4 × 2 × 2 = 16 opens, and the sixteenth failure gives up.
TEST_F(Live, FailoverScriptOverTwoPasses) {
  open(1, 0, false);
  // The script needs 16 failures; the cap of 40 only keeps a failover that never gives up from
  // hanging the test.
  for (int i = 0; i < 40 && tv.live_playback; ++i) events({PlayerEvent::Failed});
  const std::string r1 = "B: reconectando a fonte 1 (mpv: erro na fonte)";
  const std::string r2 = "B: reconectando a fonte 2 (mpv: erro na fonte)";
  // Seven lines for eight opens: the first open of the pass writes no status line of its own, and
  // the switch line covers the first open of source 2.
  const std::vector<std::string> pass = {r1, r1, r1, "B: trocando para a fonte 2", r2, r2, r2};
  std::vector<std::string> want = pass;
  want.push_back("B: recomeçando da fonte 1 (segunda rodada)");
  want.insert(want.end(), pass.begin(), pass.end());
  want.push_back("B: nenhuma das 2 fontes abriu");
  EXPECT_EQ(host.status, want);
  EXPECT_EQ(count("play_start"), 16u) << "8 opens per source";
  EXPECT_EQ(count("source_fail live B 1 mpv: erro na fonte"), 2u);
  EXPECT_EQ(count("source_fail live B 2 mpv: erro na fonte"), 2u);
  EXPECT_EQ(host.telemetry.back(), "play_stop");
  EXPECT_EQ(host.telemetry[host.telemetry.size() - 2], "channel_down live B 2");
  EXPECT_FALSE(tv.live_playback);

  // Opening it again by hand starts afresh.
  open(1, 0, false);
  // Both the reconnect count and the second-pass mark start over. Were either kept, a channel
  // picked again by hand would give up sooner than on its first try.
  EXPECT_EQ(tv.live_playback->reconnect_count, 0u);
  EXPECT_FALSE(tv.live_playback->second_pass);
}

// Four breaks end it: three reconnects, then the give-up, with no second round when there is no
// other source to try in between. Ended follows the same path as Failed and differs in the reason
// shown.
TEST_F(Live, OneSourceChannelGivesUpWithoutSecondPass) {
  open(0, 0, false);
  for (int i = 0; i < 10 && tv.live_playback; ++i) events({PlayerEvent::Ended});
  const std::string r = "A: reconectando a fonte 1 (a transmissão caiu)";
  EXPECT_EQ(host.status, (std::vector<std::string>{r, r, r, "A: nenhuma das 1 fontes abriu"}));
  EXPECT_EQ(count("play_start"), 4u);
  EXPECT_EQ(count("source_fail live A 1 a transmissão caiu"), 1u);
}

// Neither a successful start nor an hour between breaks clears the count. If a start did, a source
// that opens and drops each time would be reconnected for ever and the failover would never move
// on.
TEST_F(Live, PlayingDoesNotResetTheReconnects) {
  open(0, 0, false);
  for (int i = 0; i < 3; ++i) {
    events({PlayerEvent::Started, PlayerEvent::Ended});  // played, then broke off
    plataforma::advance_test_clock(1h);
  }
  EXPECT_EQ(tv.live_playback->reconnect_count, 3u);
  events({PlayerEvent::Started, PlayerEvent::Ended});
  EXPECT_FALSE(tv.live_playback) << "the fourth break of the only source gives up";
}

// The second Started code of the same frame finds the playback already started, so play_ok is
// written once.
TEST_F(Live, StartIsRecordedOnceAndWritesTheLastChannel) {
  open(2, 1, false);
  plataforma::advance_test_clock(1500ms);
  events({PlayerEvent::Started, PlayerEvent::Started});
  EXPECT_TRUE(tv.live_playback->started);
  EXPECT_TRUE(tv.last_channel_autoplayed);
  // The last channel is written in the background, so the pending writes have to be finished
  // before the file is read.
  base::finish_data_file_writes();
  EXPECT_EQ(base::read_data_file("ultimo-canal.txt"), (std::vector<std::string>{"C"}));
  EXPECT_EQ(count("play_ok live C 2"), 1u);
}

// A disk that holds the last channel's writes (up to 3 s each) until released; counts them.
class HeldLastChannelWrites {
 public:
  HeldLastChannelWrites() {
    // Runs for each data file about to be written; other files return at once, so only the last
    // channel's write is held and counted.
    base::set_data_file_write_hook([this](const fs::path& path) {
      if (path.filename() != "ultimo-canal.txt") return;
      std::unique_lock lock(m_);
      ++writes_;
      // The wait is bounded so that code writing on the caller's own thread, which could never
      // reach release(), shows up as a slow step instead of a deadlock.
      cv_.wait_for(lock, 3s, [&] { return open_; });
    });
  }
  // The order matters: releasing first spares the finish a wait of up to 3 s, and the hook, which
  // captures `this`, is removed only when no write can still be inside it.
  ~HeldLastChannelWrites() {
    release();
    base::finish_data_file_writes();
    base::set_data_file_write_hook(nullptr);
  }
  // The gate stays open from here on, so later writes are counted but no longer held.
  void release() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // The lock is needed because the hook may be counting on another thread.
  int writes() {
    std::lock_guard lock(m_);
    return writes_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int writes_ = 0;
};

TEST_F(Live, TheStartDoesNotWaitForTheLastChannelsWrite) {
  HeldLastChannelWrites disk;
  open(2, 1, false);
  // Measured on the real clock: the test clock stands still during the step and would show no time
  // at all.
  const auto start = std::chrono::steady_clock::now();
  events({PlayerEvent::Started});
  const auto took = std::chrono::steady_clock::now() - start;
  disk.release();
  base::finish_data_file_writes();
  // A step that waited for the disk takes the whole 3 s hold.
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms with the write held";
  EXPECT_EQ(disk.writes(), 1);
  EXPECT_EQ(base::read_data_file("ultimo-canal.txt"), (std::vector<std::string>{"C"}));
}

TEST_F(Live, ABurstOfStartsEndsWithTheLastChannelOnDisk) {
  HeldLastChannelWrites disk;  // the first write held while the others come
  // The last round is i = 29, and 29 % 3 = 2, so the burst ends on C. The 28 starts between the
  // first and the last may not each cost a write.
  for (uint64_t i = 0; i < 30; ++i) {
    open(i % 3, 0, false);
    events({PlayerEvent::Started});
  }
  disk.release();
  base::finish_data_file_writes();
  // The one in hand when the burst came, then the newest; never an older name after it.
  EXPECT_LE(disk.writes(), 2);
  EXPECT_EQ(base::read_data_file("ultimo-canal.txt"), (std::vector<std::string>{"C"}));
}

// The limit is strict: at 14 s the source is still waited for, at 14.001 s it is left.
TEST_F(Live, StartWatchdogFiresAfterMoreThan14Seconds) {
  open(1, 0, false);
  plataforma::advance_test_clock(14s);
  EXPECT_FALSE(watchdogs()) << "nothing changed: the frame needs no drawing";
  EXPECT_EQ(tv.live_playback->source_index, 0u) << "exactly 14 s is still in time";
  plataforma::advance_test_clock(1ms);
  EXPECT_TRUE(watchdogs()) << "the switch must reach the screen";
  // A start that times out moves straight to the next source, without the three reconnects that a
  // Failed or Ended code would get first.
  EXPECT_EQ(tv.live_playback->source_index, 1u);
  EXPECT_EQ(host.status.back(), "B: trocando para a fonte 2");
  EXPECT_EQ(count("source_fail live B 1 a fonte não abriu em 14 s"), 1u);
  watchdogs();  // the new source has its own 14 s
  EXPECT_EQ(tv.live_playback->source_index, 1u);

  // A started source is never switched by the watchdog.
  events({PlayerEvent::Started});
  plataforma::advance_test_clock(60s);
  watchdogs();
  EXPECT_EQ(tv.live_playback->source_index, 1u);
}

// A radio has the same 14 s to start but no other source to turn to, so a late start or a break
// after playing ends it at once, with a different message for each.
TEST_F(Live, RadioEventsAndWatchdog) {
  const auto now = plataforma::monotonic_now();
  tv.current_radio = reproducao::RadioPlayback{
      .name = "Rádio X", .url = "http://r", .logo = std::nullopt, .opened_at = now};
  plataforma::advance_test_clock(14001ms);
  EXPECT_TRUE(watchdogs());
  EXPECT_EQ(host.status.back(), "Rádio X: a rádio não abriu");
  EXPECT_FALSE(tv.current_radio);

  // The record is built by hand, so its opening time must be given too; the watchdog counts from
  // it.
  tv.current_radio = reproducao::RadioPlayback{.name = "Rádio Y",
                                               .url = "http://r",
                                               .logo = std::nullopt,
                                               .opened_at = plataforma::monotonic_now()};
  events({PlayerEvent::Started});
  EXPECT_TRUE(tv.current_radio->started);
  plataforma::advance_test_clock(30s);
  watchdogs();
  EXPECT_TRUE(tv.current_radio);
  events({PlayerEvent::Ended,
          PlayerEvent::Failed});  // the second code finds no radio: live path, no channel
  EXPECT_EQ(host.status.back(), "Rádio Y: a rádio está fora do ar");
  EXPECT_FALSE(tv.current_radio);
}

// While a title plays, the codes and the start watchdog belong to the on-demand side, even though
// a live record still exists here. Otherwise a title's failure would use up the channel's
// reconnects.
TEST_F(Live, TitleEventsGoToTheOnDemandSide) {
  open(0, 0, false);
  host.vod = true;
  events({PlayerEvent::Failed, PlayerEvent::Started});
  watchdogs();
  EXPECT_EQ(host.calls.back(), "vod_watchdog");
  // Counted back from the watchdog call at the end: the Started code comes just before it, and the
  // Failed code third from last.
  EXPECT_EQ(host.calls[host.calls.size() - 3], "vod_event 1");
  EXPECT_EQ(tv.live_playback->reconnect_count, 0u) << "live failover left alone";
}

TEST_F(Live, ZappingWrapsOverTheVisibleRows) {
  const struct {
    std::optional<uint64_t> playing;
    // List rows left by the search, in order; empty means that no search is on and the whole list
    // is used.
    std::vector<uint64_t> visible;
    int step;
    // A row of the full list, not a position among the visible ones: from A with {0, 2} visible, a
    // step of +1 goes to position 1, which is row 2.
    uint64_t opened;
  } cases[] = {
      {2, {}, +1, 0},  // last → first
      {0, {}, -1, 2},  // first → last
      {std::nullopt, {}, +1, 1},
      {0, {0, 2}, +1, 2},  // the search hides B
      {1, {0, 2}, +1, 2},  // the playing row is hidden: counted from position 0
  };
  for (const auto& k : cases) {
    // Each case starts without a channel. A wait left by the case before may still be there when
    // nothing is opened first, as in the third case; the zap replaces it.
    tv.live_playback.reset();
    if (k.playing) open(*k.playing, 0, false);
    host.visible = k.visible;
    auto c = tv.ctx();
    reproducao::zap_channel(c, host, k.step);
    EXPECT_EQ(tv.selected_channel_row, k.opened);
    // B and C have several sources: the zap asks for the best one.
    if (k.opened == 0)
      EXPECT_EQ(tv.live_playback->channel_row, 0u);
    else
      EXPECT_EQ(tv.best_source_wait->row, k.opened);
  }
}

TEST_F(Live, NextSourceAndSourcesMenu) {
  open(2, 2, false);
  auto c = tv.ctx();
  // Goes from index 2 of C's three sources back to 0.
  reproducao::next_live_source(c, host);
  EXPECT_EQ(tv.live_playback->source_index, 0u) << "wraps to the first source";
  reproducao::switch_to_source(c, host, 1);
  EXPECT_EQ(tv.live_playback->source_index, 1u);
  open(0, 0, false);
  reproducao::next_live_source(c, host);  // one source: nothing
  EXPECT_EQ(count("play_start live A"), 1u);
  tv.live_playback.reset();
  host.vod = true;
  // With a title playing, the same menu call is handed to the on-demand side with its index
  // unchanged.
  reproducao::switch_to_source(c, host, 3);
  EXPECT_EQ(host.calls.back(), "play_vod_source 3");
}

// The mark means that no more tries are needed, not that something played: it is set when there is
// no saved name and when the channel opens, but not while the name is missing from the list or the
// opening video runs.
TEST_F(Live, AutoplayOfTheLastChannel) {
  auto c = tv.ctx();
  reproducao::autoplay_last_channel(c, host);  // no file: done for good
  EXPECT_TRUE(tv.last_channel_autoplayed);
  EXPECT_FALSE(tv.live_playback);

  tv.last_channel_autoplayed = false;
  base::write_data_file("ultimo-canal.txt", {"Z"});
  reproducao::autoplay_last_channel(c, host);
  EXPECT_FALSE(tv.last_channel_autoplayed) << "not in this list: a later list may bring it";
  tv.live_channels.push_back(channel("Z", {"http://127.0.0.1:1/z"}));
  auto with_z = tv.ctx();
  host.opening_done = false;
  reproducao::autoplay_last_channel(with_z, host);
  EXPECT_FALSE(tv.live_playback) << "waits for the opening video";
  host.opening_done = true;
  reproducao::autoplay_last_channel(with_z, host);
  EXPECT_TRUE(tv.last_channel_autoplayed);
  // Z was added after A, B and C, so it is row 3, and the selection follows it.
  EXPECT_EQ(tv.selected_channel_row, 3u);
  EXPECT_EQ(tv.live_playback->channel_name, "Z");
}

TEST_F(Live, PlayerControlsSetTheProperties) {
  open(0, 0, false);
  auto c = tv.ctx();
  // Set beforehand to show that the toggle on a live channel clears a leftover pause mark as well
  // as leaving the player running.
  tv.vod_paused = true;
  reproducao::toggle_pause(c, host);  // live: never paused
  EXPECT_FALSE(tv.vod_paused);
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "pause"), "no");
  EXPECT_GT(tv.overlay_until, plataforma::monotonic_now());
  host.vod = true;
  reproducao::toggle_pause(c, host);
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "pause"), "yes");

  reproducao::toggle_mute(c, host);
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "mute"), "yes");
  reproducao::toggle_mute(c, host);
  EXPECT_EQ(mpv::get_property_string(*tv.main_player, "mute"), "no");
  reproducao::change_volume(c, host, -5);
  // Properties come back as text, so they are compared as numbers, whatever decimals libmpv
  // prints. A missing property falls back to "0" and fails the comparison instead of throwing.
  EXPECT_EQ(std::stod(mpv::get_property_string(*tv.main_player, "volume").value_or("0")), 95.0);

  reproducao::toggle_fill_screen(c);
  EXPECT_EQ(std::stod(mpv::get_property_string(*tv.main_player, "panscan").value_or("0")), 1.0);
  reproducao::set_playback_speed(c, host, 1.25f);
  EXPECT_EQ(std::stod(mpv::get_property_string(*tv.main_player, "speed").value_or("0")), 1.25);
}

// --- two screens ---------------------------------------------------------------------------

std::string mute_of(const mpv::PlayerRef& p) {
  // "?" equals neither "yes" nor "no", so a property that can't be read fails whichever state was
  // expected.
  return mpv::get_property_string(*p, "mute").value_or("?");
}

// The main player and live_playback are always the half in focus; second_screen holds the other
// one, and audio_focus tells which side, 0 or 1, the main half is on. Opening and swapping
// exchange whole halves, so players keep their streams and nothing is reopened.
TEST_F(Live, TwoScreensOpenSwapSwapClose) {
  open(0, 0, false);  // A plays
  const auto player_a = tv.main_player;
  host.phone.tv_audio = "0";
  auto c = tv.ctx();
  reproducao::open_second_screen(c, host);
  ASSERT_TRUE(tv.second_screen);
  const auto player_b = tv.main_player;
  EXPECT_NE(player_b, player_a);
  EXPECT_EQ(tv.second_screen->player, player_a);
  EXPECT_EQ(tv.second_screen->live->channel_name, "A");
  EXPECT_FALSE(tv.live_playback);
  EXPECT_EQ(tv.audio_focus, 1);
  EXPECT_EQ(host.status.back(), "Multi tela: escolha o canal da segunda tela");
  EXPECT_EQ(host.calls.back(), "show_channel_list");
  EXPECT_EQ(mute_of(player_a), "yes") << "A keeps playing, silent";
  EXPECT_EQ(mute_of(player_b), "no");

  open(2, 0, false);  // C on the new side
  EXPECT_EQ(tv.live_playback->channel_name, "C");
  // A copy, since the swap moves the record out of second_screen.
  const auto a_state = *tv.second_screen->live;

  reproducao::swap_screens(c, host);
  EXPECT_EQ(tv.main_player, player_a);
  EXPECT_EQ(tv.live_playback->channel_name, "A");
  EXPECT_EQ(tv.live_playback->opened_at, a_state.opened_at) << "whole records move";
  EXPECT_EQ(tv.selected_channel_row, 0u);
  EXPECT_EQ(tv.audio_focus, 0);
  EXPECT_EQ(host.phone.tv_audio, "0");
  EXPECT_EQ(mute_of(player_a), "no");
  EXPECT_EQ(mute_of(player_b), "yes");
  // Listed by side and not by focus: A's player stays first both here, with the focus, and after
  // the next swap, without it.
  auto screens = reproducao::list_live_screens(c);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].player, player_a);  // left side first
  EXPECT_EQ(screens[1].live->channel_name, "C");

  reproducao::swap_screens(c, host);
  EXPECT_EQ(tv.main_player, player_b);
  EXPECT_EQ(tv.live_playback->channel_name, "C");
  EXPECT_EQ(tv.audio_focus, 1);
  EXPECT_EQ(host.phone.tv_audio, "1");
  EXPECT_EQ(mute_of(player_b), "no");
  EXPECT_EQ(mute_of(player_a), "yes");
  screens = reproducao::list_live_screens(c);
  EXPECT_EQ(screens[0].player, player_a);
  EXPECT_EQ(screens[1].side, 1u);
  EXPECT_EQ(reproducao::list_playing_players(c, host).size(), 2u);

  reproducao::close_second_screen(c, host);
  EXPECT_FALSE(tv.second_screen);
  EXPECT_EQ(tv.main_player, player_b);
  EXPECT_EQ(tv.live_playback->channel_name, "C") << "the focused half stays";
  EXPECT_EQ(tv.second_player, player_a) << "kept as the spare";
  // The half that stayed was side 1; alone on the screen it becomes side 0, and the TV's sound has
  // to follow or it would point at a side that no longer exists.
  EXPECT_EQ(tv.audio_focus, 0);
  EXPECT_EQ(host.phone.tv_audio, "0");
  EXPECT_EQ(mute_of(player_b), "no");

  reproducao::open_second_screen(c, host);
  EXPECT_EQ(tv.main_player, player_a) << "the spare is reused";
  EXPECT_FALSE(tv.second_player);
}

// Each refusal leaves the TV with one screen and says why. They are tried one at a time, the
// earlier obstacle removed before the next, so that each message has a single possible cause.
TEST_F(Live, SecondScreenRefusals) {
  tv.audio_pass_through = true;
  {
    auto c = tv.ctx();
    reproducao::open_second_screen(c, host);
  }
  EXPECT_EQ(host.status.back(),
            "Multi tela fica indisponivel com audio pass-through: o receiver usa um unico "
            "dispositivo HDMI exclusivo.");
  tv.audio_pass_through = false;
  auto c = tv.ctx();
  host.vod = true;
  reproducao::open_second_screen(c, host);
  EXPECT_EQ(host.status.back(), "A multi tela é para os canais ao vivo");
  host.vod = false;
  {
    // Points the library path at a file that doesn't exist, so creating the second player fails.
    // There is no spare player yet, which would have made creating one unnecessary.
    apoio::EnvScope env{{"QUORV_MPV", "/nonexistent/libmpv.so.2"}};
    reproducao::open_second_screen(c, host);
  }
  EXPECT_EQ(host.status.back(), "Não deu para abrir a segunda tela");
  EXPECT_TRUE(host.telemetry.back().starts_with("error ")) << host.telemetry.back();
  EXPECT_FALSE(tv.second_screen);
}

// With a phone taking the sound, tv_audio decides which side the TV plays, whatever the focus;
// without one, the focused half is heard. The user's mute silences both halves in either case.
TEST_F(Live, PhoneRoutingAndTheUsersMute) {
  open(0, 0, false);
  auto c = tv.ctx();
  reproducao::open_second_screen(c, host);
  host.phone.active = true;
  host.phone.phone_takes = true;
  host.phone.tv_audio = "1";
  reproducao::swap_screens(c,
                           host);  // focus to side 0; a phone takes the sound: the state stays "1"
  EXPECT_EQ(host.phone.tv_audio, "1");
  EXPECT_EQ(mute_of(tv.main_player), "yes");
  EXPECT_EQ(mute_of(tv.second_screen->player), "no")
      << "side 1 is heard whichever half has the focus";
  host.phone.tv_audio = "mute";
  reproducao::apply_volume_and_mute(c, host);
  EXPECT_EQ(mute_of(tv.main_player), "yes");
  EXPECT_EQ(mute_of(tv.second_screen->player), "yes");
  // The phone link goes back to its defaults, so the silence that follows can come only from the
  // user's mute.
  host.phone = RoutingPhoneLink{};
  tv.muted = true;
  reproducao::apply_volume_and_mute(c, host);
  EXPECT_EQ(mute_of(tv.main_player), "yes");
  EXPECT_EQ(mute_of(tv.second_screen->player), "yes");
}

// The other screen has a simpler failover than the main one: no reconnects, no return to the first
// source and no second pass. Each failure or late start moves one source on, and after the last
// one the half is left without a channel.
TEST_F(Live, SecondScreenFailsOverOneSourcePerFrame) {
  open(2, 0, false);  // C, three sources
  auto c = tv.ctx();
  reproducao::open_second_screen(c, host);
  // Two codes in one frame still move a single source, from 0 to 1. Moving once per code would
  // skip source 1 without ever trying it.
  reproducao::handle_second_screen_events(c, host, {PlayerEvent::Failed, PlayerEvent::Ended});
  EXPECT_EQ(tv.second_screen->live->source_index, 1u);
  EXPECT_EQ(tv.second_screen->live->reconnect_count, 0u);

  plataforma::advance_test_clock(14s);
  reproducao::handle_second_screen_events(c, host, {});
  EXPECT_EQ(tv.second_screen->live->source_index, 1u);
  plataforma::advance_test_clock(1ms);
  reproducao::handle_second_screen_events(c, host, {});
  EXPECT_EQ(tv.second_screen->live->source_index, 2u);

  reproducao::handle_second_screen_events(c, host, {PlayerEvent::Started});
  plataforma::advance_test_clock(1min);
  reproducao::handle_second_screen_events(c, host, {});
  EXPECT_EQ(tv.second_screen->live->source_index, 2u) << "started: only a failure moves it";

  reproducao::handle_second_screen_events(c, host, {PlayerEvent::Ended});
  EXPECT_FALSE(tv.second_screen->live);
  EXPECT_EQ(host.status.back(), "C: nenhuma fonte abriu na outra tela");
  EXPECT_TRUE(tv.second_screen) << "the half stays, without a channel";
}

}  // namespace

// Starved means that no data is coming: a pause for the cache, an underrun, zero bytes ahead, or a
// state that is missing or not JSON. Fields of the wrong type count as absent, and an absent byte
// count is not zero, so "odd types" isn't starved.
TEST(LiveReading, CacheStateTellsWhetherDataIsComing) {
  struct Case {
    const char* what;
    // Empty when the player has no such property to give, as when idle.
    std::optional<std::string_view> paused, state;
    bool starved;
    double ahead;
  };
  const Case cases[] = {
      {"playing, cache filled", "no",
       R"({"cache-duration": 11.8, "underrun": false, "fw-bytes": 1092560, "eof": false})", false,
       11.8},
      {"decoder found the cache empty", "no",
       R"({"cache-duration": 0.0, "underrun": true, "fw-bytes": 0})", true, 0.0},
      {"nothing ahead", std::nullopt, R"({"underrun": false, "fw-bytes": 0})", true, 0.0},
      // Across a timeline break libmpv has data but no duration for it.
      {"data without a duration", "no", R"({"underrun": false, "fw-bytes": 750464})", false, 0.0},
      {"paused for the cache", "yes", R"({"cache-duration": 3.0, "fw-bytes": 9})", true, 3.0},
      {"no state (idle player)", std::nullopt, std::nullopt, true, 0.0},
      {"not JSON", "no", "{underrun", true, 0.0},
      {"odd types", "no", R"({"cache-duration": "9", "underrun": 1, "fw-bytes": null})", false,
       0.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = reproducao::parse_live_reading("42.5", k.paused, k.state);
    EXPECT_EQ(r.position, 42.5);
    EXPECT_EQ(r.starved, k.starved);
    EXPECT_DOUBLE_EQ(r.cached_ahead, k.ahead);
  }
  // No position is kept apart from position 0, so an idle player isn't taken for one at the start
  // of its stream.
  EXPECT_FALSE(reproducao::parse_live_reading(std::nullopt, "no", "{}").position);
}

// What the pace rule does with each kind of trouble, read every 100 ms. A source at fault
// is left: a picture that stands still or loops is reconnected (a skip ahead first when
// data is cached), a source slower than real time gives way to the next. A computer that
// draws slower than real time only skips ahead, whatever its cache holds.
TEST_F(Live, LivePaceRuleLeavesSourcesAtFaultAndKeepsSlowDrawing) {
  using Reading = reproducao::LiveReading;
  // A reading `s` seconds after the start.
  const auto steady = [](double rate, bool starved, double cached) {
    // Captured by copy, because the returned function outlives the call that made it.
    return [=](double s) { return Reading{100.0 + s * rate, starved, cached}; };
  };
  // What a live window at a third of real time gives libmpv: two seconds played in every
  // six, the cache dry for the rest, then a jump over the segments that expired meanwhile.
  const auto stutters = [](double s) {
    // At s = 8.5 the cycle is 1 and `in` is 2.5, giving position 100 + 6 + 2 = 108, starved. At s
    // = 12 it is 112, level with real time again: the jumps hide the slowness from anything that
    // only compares positions over whole cycles.
    const double cycle = std::floor(s / 6.0), in = s - 6.0 * cycle;
    return Reading{100.0 + 6.0 * cycle + std::min(in, 2.0), in > 2.0, in > 2.0 ? 0.0 : 1.5};
  };
  const std::string fell = "A: reconectando a fonte 1 (a transmissão caiu)";
  const std::string next = "B: trocando para a fonte 2";
  struct Case {
    const char* what;
    uint64_t row;  // A has one source, B two
    std::function<Reading(double)> read;
    std::optional<double> at;  // seconds after the start when it leaves the source (none: never)
    std::string status;        // the status line then
    int skips;                 // skips ahead seen before that, or in 30 minutes
  };
  // With 60 s cached a frozen picture gets one skip and is left at 19.1 s; with 1 s cached there
  // is nothing to skip into and it is left at 14.1 s, like a source whose data stopped. The clock
  // at 0.995 falls 9 s behind in half an hour and is still left alone.
  const Case cases[] = {
      {"keeps pace", 0, steady(1.0, false, 8.0), std::nullopt, "", 0},
      {"slow clock over hours", 0, steady(0.995, false, 8.0), std::nullopt, "", 0},
      {"slow pictures, data cached", 0, steady(1.0 / 3, false, 60.0), std::nullopt, "", 84},
      {"slow pictures, little cached", 0, steady(0.5, false, 1.5), std::nullopt, "", 0},
      {"frozen picture, data cached", 0, steady(0.0, false, 60.0), 19.1, fell, 1},
      {"frozen picture, a second cached", 0, steady(0.0, false, 1.0), 14.1, fell, 0},
      {"picture loops over two seconds", 0,
       [](double s) {
         return Reading{100.0 + std::fmod(s, 2.0), false, 1.3};
       },
       15.9, fell, 0},
      {"data stopped", 0, steady(0.0, true, 0.0), 14.1, fell, 0},
      {"player went idle", 0,
       [](double) {
         return Reading{std::nullopt, true, 0.0};
       },
       14.1, fell, 0},
      {"data trickles in, picture crawls", 1, steady(1.0 / 3, true, 0.0), 45.1, next, 0},
      {"a third of real time, in stutters", 1, stutters, 46.1, next, 0},
      // Nothing better to play: the only source stays, however slow.
      {"slow only source", 0, stutters, std::nullopt, "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Opening a channel doesn't clear old status lines, and the checks below need only this
    // case's.
    host.status.clear();
    open(k.row, 0, false);
    events({PlayerEvent::Started});
    const auto t0 = plataforma::monotonic_now();
    auto c = tv.ctx();
    std::optional<double> fired;
    int skips = 0;
    const int steps = k.at ? 600 : 30 * 60 * 10;  // a minute, or half an hour
    for (int tenth = 0; tenth <= steps && !fired; ++tenth) {
      const double s = tenth / 10.0;
      // The time is passed in, so half an hour is 18,000 calls with no waiting. The readings
      // depend on the time alone: a skip doesn't cure the simulated fault.
      const auto now = t0 + std::chrono::milliseconds(tenth * 100);
      const bool acted = reproducao::check_live_pace(c, host, k.read(s), now);
      // Both actions return true. Leaving a source opens one anew, which hasn't started yet; a
      // skip ahead keeps the same playback, still started.
      if (acted && !tv.live_playback->started)
        fired = s;
      else if (acted)
        ++skips;
    }
    EXPECT_EQ(skips, k.skips);
    if (!k.at) {
      EXPECT_FALSE(fired) << "left the source at " << *fired;
      // Also shows that skips ahead happen without a status line.
      EXPECT_TRUE(host.status.empty()) << host.status.front();
      continue;
    }
    if (!fired) {
      ADD_FAILURE() << "never left the source; status: "
                    << (host.status.empty() ? "none" : host.status.back());
      continue;
    }
    // Readings are 0.1 s apart, so the margin allows one step either way but not two.
    EXPECT_NEAR(*fired, *k.at, 0.15);
    EXPECT_EQ(host.status.back(), k.status);
  }
}

TEST_F(Live, LivePaceRuleLeavesSeeksAndUnstartedSourcesAlone) {
  open(0, 0, false);
  auto c = tv.ctx();
  const auto t0 = plataforma::monotonic_now();
  const auto at = [](double pos) {
    return reproducao::LiveReading{.position = pos, .starved = false, .cached_ahead = 60.0};
  };
  EXPECT_FALSE(reproducao::check_live_pace(c, host, {}, t0 + 1h)) << "not started";
  // No reference is taken before the start, so even an hour spent opening doesn't count as lag.
  EXPECT_FALSE(tv.live_playback->pace.lag_mark);
  events({PlayerEvent::Started});
  EXPECT_FALSE(reproducao::check_live_pace(c, host, at(500.0), t0));
  // A seek back of a minute, then normal play: a new reference, nothing done.
  EXPECT_FALSE(reproducao::check_live_pace(c, host, at(440.0), t0 + 1s));
  // 19 s of picture in 19 s, measured from the seek. Against the first reference, 500 at t0,
  // position 459 would be 61 s behind and look like a source far too slow.
  EXPECT_FALSE(reproducao::check_live_pace(c, host, at(459.0), t0 + 20s));
  EXPECT_TRUE(host.status.empty());
}
