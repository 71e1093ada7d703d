/*
 * Stands in for the App when live playback operations run in a test. TestTv owns the playback
 * values, and its ctx() passes them to an operation as a LiveContext, so a test reads the outcome
 * from the TestTv fields afterwards. TestHost takes the operation's outward calls and turns them
 * into strings in vectors, which a test compares in order. Answers from workers come in by another
 * way: a sink appends them to a locked box shared with the host, and answer_count() and answer()
 * read them back under the same lock.
 */
#pragma once
// Support for the live playback tests: the App fields the operations work on, held by
// value, and a host that records what the operations asked of the rest of the App.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogo/canal.h"
#include "reproducao/ao_vivo.h"

namespace teste_ao_vivo {

// A phone link whose sound routing the test sets.
struct RoutingPhoneLink : reproducao::PhoneLinkHooks {
  // Answers both phone_link_active() and relay_active(), so a test can't have a phone link without
  // its relay.
  bool active = false;
  bool phone_takes = false;
  std::string tv_audio = "0";
  std::vector<std::string> relayed;  // addresses given to relay_url
  bool phone_link_active() const override { return active; }
  bool relay_active() const override { return active; }
  uint16_t phone_link_port() const override { return 8765; }
  std::string relay_url(const std::string& host, const std::string& url,
                        const std::optional<std::string>&, const std::optional<std::string>&,
                        uint64_t player_id) const override {
    // The hook is const in the interface, but the call has to be recorded. Casting const away is
    // defined only while the link object itself is not declared const.
    const_cast<RoutingPhoneLink*>(this)->relayed.push_back(url);
    return "http://" + host + "/relay?tv=" + std::to_string(player_id);
  }
  std::string tv_audio_state() const override { return tv_audio; }
  void set_tv_audio_state(const std::string& s) override { tv_audio = s; }
  bool any_phone_takes_audio() const override { return phone_takes; }
};

struct TestHost : reproducao::LiveHost {
  std::vector<std::string> status;     // every status line, in order
  std::vector<std::string> lasting;    // the lasting ones among them
  std::vector<std::string> telemetry;  // "play_start live A 1", "source_fail live A 1 why", ...
  // Written by workers, which may outlive the host: they hold the box, not the host.
  struct Answers {
    std::mutex lock;
    std::vector<reproducao::BestSourceChosen> list;
  };
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  std::vector<uint64_t> visible;  // empty: every row of `rows` is visible
  uint64_t rows = 0;
  // vod_has_started counts only while vod is true, because vod_started() requires both.
  bool vod = false, vod_has_started = false, opening_done = true;
  std::vector<std::string> calls;  // the other host calls, by name
  RoutingPhoneLink phone;

  void set_status_line(std::string text) override { status.push_back(std::move(text)); }
  // A lasting line goes into both vectors, so `status` stays the full sequence. The copy into
  // `lasting` must come first, since the move leaves `text` without a dependable value.
  void set_lasting_status_line(std::string text) override {
    lasting.push_back(text);
    status.push_back(std::move(text));
  }
  // The third argument is left unnamed and out of the record, so a test comparing telemetry
  // doesn't notice its value. " announce" is added at the end only when the flag is set.
  void report_play_start(std::string_view kind, const std::string& title, const std::string&,
                         uint64_t number, bool announce) override {
    telemetry.push_back("play_start " + std::string(kind) + " " + title + " " +
                        std::to_string(number) + (announce ? " announce" : ""));
  }
  // The last number is dropped as well, so the text stays the same from run to run whatever its
  // value.
  void report_play_ok(std::string_view kind, const std::string& title, const std::string&,
                      uint64_t number, uint64_t) override {
    telemetry.push_back("play_ok " + std::string(kind) + " " + title + " " +
                        std::to_string(number));
  }
  void report_source_fail(std::string_view kind, const std::string& title, const std::string&,
                          uint64_t number, const std::string& reason) override {
    telemetry.push_back("source_fail " + std::string(kind) + " " + title + " " +
                        std::to_string(number) + " " + reason);
  }
  void report_channel_down(std::string_view kind, const std::string& title, uint64_t n) override {
    telemetry.push_back("channel_down " + std::string(kind) + " " + title + " " +
                        std::to_string(n));
  }
  void report_play_stop() override { telemetry.push_back("play_stop"); }
  void report_error_event(const std::string& text) override {
    telemetry.push_back("error " + text);
  }
  // The lambda copies the shared pointer and does not capture `this`. A worker that answers after
  // the host is gone still writes into a live box.
  std::function<void(reproducao::BestSourceChosen)> best_source_sink() override {
    return [box = answers](reproducao::BestSourceChosen a) {
      std::lock_guard lock(box->lock);
      box->list.push_back(std::move(a));
    };
  }
  // With rows = 3 and `visible` empty the result is 0, 1, 2. To say that no row is visible, a test
  // leaves `visible` empty and rows at 0.
  std::vector<uint64_t> visible_channel_rows() override {
    if (!visible.empty()) return visible;
    std::vector<uint64_t> all;
    for (uint64_t i = 0; i < rows; ++i) all.push_back(i);
    return all;
  }
  void show_channel_list_for_second_screen() override { calls.push_back("show_channel_list"); }
  void go_to_live_page() override { calls.push_back("go_to_live_page"); }
  bool opening_video_done() override { return opening_done; }
  bool vod_current() override { return vod; }
  bool vod_started() override { return vod && vod_has_started; }
  // Clears `vod` as well as recording the call, so vod_current() and vod_started() answer false
  // for the rest of the operation.
  void end_vod_for_live() override {
    calls.push_back("end_vod_for_live");
    vod = false;
  }
  void clear_vod_requests() override { calls.push_back("clear_vod_requests"); }
  void vod_player_event(mpv::PlayerEvent e) override {
    calls.push_back("vod_event " + std::to_string(static_cast<int>(e)));
  }
  bool vod_watchdog(reproducao::Instant) override {
    calls.push_back("vod_watchdog");
    return false;
  }
  void play_vod_source_index(uint64_t i) override {
    calls.push_back("play_vod_source " + std::to_string(i));
  }
  reproducao::PhoneLinkHooks& phone_link() override { return phone; }

  size_t answer_count() {
    std::lock_guard lock(answers->lock);
    return answers->list.size();
  }
  // Returns a copy made under the lock, since a worker may append and move the list's storage
  // meanwhile. An index past the end throws std::out_of_range, so check answer_count() first.
  reproducao::BestSourceChosen answer(size_t i) {
    std::lock_guard lock(answers->lock);
    return answers->list.at(i);
  }
};

// The App's playback fields, by value.
struct TestTv {
  // Both are left empty by default, so operations on a fresh TestTv run without a player unless
  // the test sets one.
  mpv::PlayerRef main_player, second_player;
  std::optional<reproducao::SecondScreen> second_screen;
  uint8_t audio_focus = 0;
  std::optional<reproducao::LivePlayback> live_playback;
  std::optional<reproducao::BestSourceWait> best_source_wait;
  std::vector<catalogo::ChannelEntry> live_channels;
  uint64_t selected_channel_row = 0;
  std::optional<reproducao::RadioPlayback> current_radio;
  bool last_channel_autoplayed = false;
  uint32_t volume_percent = 100;
  bool muted = false, vod_paused = false;
  float playback_speed = 1.0f;
  bool fill_screen = false;
  reproducao::Instant overlay_until{};
  bool audio_pass_through = false;
  std::optional<std::string> access_token, data_service;
  // What the context reads: rows over `live_channels`, made again by `ctx()` when the test
  // changed it (take a new context after changing the list).
  catalogo::ChannelRows live_rows;

  reproducao::LiveContext ctx() {
    // The rows are rebuilt only when they differ from the list, so repeated calls with an
    // unchanged list leave live_rows untouched.
    if (!(live_rows == live_channels)) live_rows = live_channels;
    // The values are matched by position, so their order must follow LiveContext. Operations write
    // through the context into these fields, which means the TestTv must outlive it.
    return reproducao::LiveContext{
        main_player,        second_player,           second_screen,  audio_focus,
        live_playback,      best_source_wait,        live_rows,      selected_channel_row,
        current_radio,      last_channel_autoplayed, volume_percent, muted,
        vod_paused,         playback_speed,          fill_screen,    overlay_until,
        audio_pass_through, mpv::UpscalingMode::Off, access_token,   data_service};
  }
};

// Source i of the channel is urls[i], which lets tests name sources by their index. An empty list
// gives a channel without sources.
inline catalogo::ChannelEntry channel(std::string name, std::vector<std::string> urls) {
  catalogo::ChannelEntry c;
  c.set_name(name);
  for (auto& u : urls) {
    catalogo::ChannelSource s;
    s.url = std::move(u);
    c.sources.push_back(std::move(s));
  }
  return c;
}

}  // namespace teste_ao_vivo
