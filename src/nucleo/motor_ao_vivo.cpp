// The App as the live playback engine sees it: its records handed over as a LiveContext,
// and the App itself as the engine's LiveHost (status line, telemetry, page changes).
#include "nucleo/motor_ao_vivo.h"

#include <cmath>

#include "base/configuracao.h"
#include "catalogo/lista_canais.h"
#include "nucleo/app.h"
#include "nucleo/telemetria.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/multitela.h"

namespace nucleo {
namespace {

// Values are matched by position, so their order here has to follow LiveContext's own. The first
// eighteen come from the App; the last is the configured data service.
reproducao::LiveContext live_context(App& a) {
  return reproducao::LiveContext{a.playback.main_player,        a.playback.second_player,
                                 a.live.second_screen,          a.live.audio_focus,
                                 a.live.live_playback,          a.live.best_source_wait,
                                 a.live.channel_lists.channels, a.live.channel_lists.selected_row,
                                 a.live.current_radio,          a.live.last_channel_autoplayed,
                                 a.playback.volume_percent,     a.playback.muted,
                                 a.playback.vod_paused,         a.playback.playback_speed,
                                 a.playback.fill_screen,        a.ui.overlay_until,
                                 a.playback.audio_pass_through, a.playback.upscaling_mode,
                                 a.live.access_token,           base::config().data_service};
}

// The App as the live operations see it.
class AppLiveHost final : public reproducao::LiveHost {
 public:
  explicit AppLiveHost(App& a) : a_(a) {}
  void set_status_line(std::string text) override { nucleo::set_status_line(a_, std::move(text)); }
  void set_lasting_status_line(std::string text) override {
    nucleo::set_lasting_status_line(a_, std::move(text));
  }
  // gui is used with no null test, unlike periphery, on_demand and phone, so it must be set before
  // an engine operation asks for a waker.
  std::function<void()> waker() override { return a_.services.gui->waker(); }
  // The report methods pass their arguments straight on to free functions of the same names. The
  // nucleo:: prefix is needed: an unqualified call would find the method itself and recurse
  // without end.
  void report_play_start(std::string_view kind, const std::string& title, const std::string& url,
                         uint64_t source, bool announce) override {
    nucleo::report_play_start(kind, title, url, source, announce);
  }
  void report_play_ok(std::string_view kind, const std::string& title, const std::string& url,
                      uint64_t source, uint64_t ms) override {
    nucleo::report_play_ok(kind, title, url, source, ms);
  }
  void report_source_fail(std::string_view kind, const std::string& title, const std::string& url,
                          uint64_t source, const std::string& reason) override {
    nucleo::report_source_fail(kind, title, url, source, reason);
  }
  void report_channel_down(std::string_view kind, const std::string& title,
                           uint64_t sources) override {
    nucleo::report_channel_down(kind, title, sources);
  }
  void report_play_stop() override { nucleo::report_play_stop(); }
  void report_error_event(const std::string& text) override { nucleo::report_error_event(text); }
  // The returned function holds its own copy of the sender and no pointer to this host or the App,
  // so it can still be called after the engine operation has ended and the host is gone. The
  // result of send is dropped on purpose: a choice that can't be delivered is simply lost.
  std::function<void(reproducao::BestSourceChosen)> best_source_sink() override {
    return [s = a_.worker_sender](reproducao::BestSourceChosen m) {
      (void)s.send(WorkerMessage(std::move(m)));
    };
  }
  // Row numbers under the current search text, widened to 64 bits. When the filter returns nothing
  // to read, the answer is an empty list, which callers can't tell from a search without matches.
  std::vector<uint64_t> visible_channel_rows() override {
    auto rows =
        catalogo::filter_channels_by_search(a_.live.channel_lists, a_.live.channel_search_text);
    return rows ? std::vector<uint64_t>(rows->begin(), rows->end()) : std::vector<uint64_t>{};
  }
  // Writes the page fields directly instead of calling set_screen as go_to_live_page does, so none
  // of the work tied to a page change runs here.
  void show_channel_list_for_second_screen() override {
    a_.ui.current_page = Page::Live;
    a_.ui.channel_list_shown = true;
    a_.ui.guide_open = false;
  }
  // The remembered name is dropped even when the Live page is already showing, and before
  // set_screen runs, so the page change no longer sees it.
  void go_to_live_page() override {
    a_.live.remembered_channel_name.reset();
    if (a_.ui.current_page != Page::Live) a_.services.core->set_screen(a_, Page::Live);
  }
  bool opening_video_done() override {
    return a_.opening_video.phase == kOpeningNone || a_.opening_video.phase == kOpeningFinished;
  }
  bool vod_current() override { return a_.playback.current_vod.has_value(); }
  bool vod_started() override {
    return a_.playback.current_vod && a_.playback.current_vod->started;
  }
  // Progress is saved first because the tick works from the App, and the title's record is gone
  // after the reset.
  void end_vod_for_live() override {
    if (a_.services.periphery) a_.services.periphery->save_watch_progress_tick(a_, true);
    a_.playback.current_vod.reset();
    a_.ui.episodes_panel_open = false;
    nucleo::report_play_stop();
  }
  // Leaves current_vod alone; ending a title that is already playing belongs to end_vod_for_live.
  void clear_vod_requests() override {
    a_.playback.pending_resolution_key.reset();
    a_.playback.preferred_source_memory.reset();
  }
  void vod_player_event(mpv::PlayerEvent e) override {
    if (a_.services.on_demand) a_.services.on_demand->player_event(a_, e);
  }
  // Without the on-demand service the answer is false, and vod_player_event likewise drops its
  // event.
  bool vod_watchdog(Instant now) override {
    return a_.services.on_demand && a_.services.on_demand->start_watchdog(a_, now);
  }
  // Uses the free switch_to_source, which prefers live playback: the index reaches the title only
  // while live_playback is empty.
  void play_vod_source_index(uint64_t index) override { switch_to_source(a_, index); }
  // Callers get a reference, so the fallback is a member rather than a temporary. It is valid only
  // as long as this host.
  reproducao::PhoneLinkHooks& phone_link() override {
    return a_.services.phone ? a_.services.phone->hooks() : no_phone_;
  }

 private:
  App& a_;
  reproducao::NoPhoneLink no_phone_;
};

}  // namespace

// Context and host are built anew for each call and live on this stack frame. An operation must
// not keep references to either of them past its return.
void with_live_engine(
    App& app,
    const std::function<void(reproducao::LiveContext&, reproducao::LiveHost&)>& operation) {
  auto c = live_context(app);
  AppLiveHost h(app);
  operation(c, h);
}

void swap_screens(App& app) {
  with_live_engine(app, [](reproducao::LiveContext& c, reproducao::LiveHost& h) {
    reproducao::swap_screens(c, h);
  });
}

void close_second_screen(App& app) {
  with_live_engine(app, [](reproducao::LiveContext& c, reproducao::LiveHost& h) {
    reproducao::close_second_screen(c, h);
  });
}

// Live playback wins when a title is also recorded. Only the title path checks the index here; one
// past the end, or a missing on-demand service, does nothing.
void switch_to_source(App& app, uint64_t index) {
  if (app.live.live_playback) {
    with_live_engine(app, [index](reproducao::LiveContext& c, reproducao::LiveHost& h) {
      reproducao::switch_to_source(c, h, index);
    });
  } else if (app.playback.current_vod && index < app.playback.current_vod->sources.size() &&
             app.services.on_demand) {
    app.services.on_demand->play_vod_source(app, app.playback.current_vod->key,
                                            app.playback.current_vod->sources, index, true);
  }
}

void adjust_subtitle_delay(App& app, double step) {
  if (!app.playback.current_vod) return;
  // Rounding after each step stops floating-point error from building up: 0.1 + 0.2 gives
  // 0.30000000000000004, which becomes 30 after scaling and rounding, then 0.3.
  double d = std::round((app.playback.current_vod->subtitle_delay + step) * 100.0) / 100.0;
  app.playback.current_vod->subtitle_delay = d;
  // The delay is recorded above even with no player open.
  if (app.playback.main_player) app.services.playback->set_sub_delay(app.playback.main_player, d);
}

}  // namespace nucleo
