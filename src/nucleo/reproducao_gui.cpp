// The playback engine behind the playback port: the App's live records handed to the
// engine's operations as a LiveContext, the App itself as their LiveHost, and the video
// painted through the engine's draw callbacks. On-demand playback is not built yet and
// stays with its placeholder. GUI thread.
#include <imgui.h>

#include "catalogo/lista_canais.h"
#include "mpv/controles.h"
#include "mpv/fonte_preferida.h"
#include "mpv/player.h"
#include "mpv/servidores_desativados.h"
#include "mpv/video_gui.h"
#include "mpv/vigia.h"
#include "nucleo/app.h"
#include "nucleo/configuracao.h"
#include "nucleo/servicos.h"
#include "nucleo/telemetria.h"

namespace nucleo {
namespace {

// The initialiser is positional, so the order here has to follow LiveContext's field order; two
// neighbours of one type, swapped, would still compile. A context is built afresh for each
// operation.
mpv::LiveContext live_context(App& a) {
  return mpv::LiveContext{a.main_player,          a.second_player,
                          a.second_screen,        a.audio_focus,
                          a.live_playback,        a.best_source_wait,
                          a.channel_lists.channels, a.channel_lists.selected_row,
                          a.current_radio,        a.last_channel_autoplayed,
                          a.volume_percent,       a.muted,
                          a.vod_paused,           a.playback_speed,
                          a.fill_screen,          a.overlay_until,
                          a.audio_pass_through,   a.upscaling_mode,
                          a.access_token,         config().data_service};
}

// The App as the live operations see it.
class AppLiveHost final : public mpv::LiveHost {
 public:
  // Borrows the App. A host is made on the stack for a single engine call, so nothing that
  // outlives the call may keep it.
  explicit AppLiveHost(App& a) : a_(a) {}
  // The nucleo:: prefix matters in these forwarders: inside the class the bare name finds the
  // member itself and hides the free function.
  void set_status_line(std::string text) override { nucleo::set_status_line(a_, std::move(text)); }
  void report_play_start(std::string_view kind, const std::string& title, const std::string& url, uint64_t source,
                         bool announce) override {
    nucleo::report_play_start(kind, title, url, source, announce);
  }
  void report_play_ok(std::string_view kind, const std::string& title, const std::string& url, uint64_t source,
                      uint64_t ms) override {
    nucleo::report_play_ok(kind, title, url, source, ms);
  }
  void report_source_fail(std::string_view kind, const std::string& title, const std::string& url, uint64_t source,
                          const std::string& reason) override {
    nucleo::report_source_fail(kind, title, url, source, reason);
  }
  void report_channel_down(std::string_view kind, const std::string& title, uint64_t sources) override {
    nucleo::report_channel_down(kind, title, sources);
  }
  void report_play_stop() override { nucleo::report_play_stop(); }
  void report_error_event(const std::string& text) override { nucleo::report_error_event(text); }
  // Captures a copy of the sender rather than the host, because the answer may arrive after the
  // call that made this host has returned. A send that fails is ignored.
  std::function<void(mpv::BestSourceChosen)> best_source_sink() override {
    return [s = a_.worker_sender](mpv::BestSourceChosen m) { (void)s.send(WorkerMessage(std::move(m))); };
  }
  // Copies the filtered rows into a list the caller owns. When the filter gives no result the
  // engine gets an empty list, so it cannot tell that from a search with no matches.
  std::vector<uint64_t> visible_channel_rows() override {
    auto rows = catalogo::filter_channels_by_search(a_.channel_lists, a_.channel_search_text);
    return rows ? std::vector<uint64_t>(rows->begin(), rows->end()) : std::vector<uint64_t>{};
  }
  // Writes the page directly, without the set_screen call that go_to_live_page makes, and leaves
  // the list open with the guide closed.
  void show_channel_list_for_second_screen() override {
    a_.current_page = Page::Live;
    a_.channel_list_shown = true;
    a_.guide_open = false;
  }
  // The remembered channel name is dropped even when the live page is already showing; only the
  // page change is conditional.
  void go_to_live_page() override {
    a_.remembered_channel_name.reset();
    if (a_.current_page != Page::Live) a_.services.core->set_screen(a_, Page::Live);
  }
  // True both when there is no opening video and when it has played out; any other phase makes the
  // engine wait.
  bool opening_video_done() override {
    return a_.opening_video.phase == kOpeningNone || a_.opening_video.phase == kOpeningFinished;
  }
  bool vod_current() override { return a_.current_vod.has_value(); }
  bool vod_started() override { return a_.current_vod && a_.current_vod->started; }
  // Watch progress is not built yet; the rest of leaving a title is.
  void end_vod_for_live() override {
    a_.current_vod.reset();
    a_.episodes_panel_open = false;
    // Runs without checking that a title was open, so the stop is reported even if current_vod was
    // already empty.
    nucleo::report_play_stop();
  }
  // Clears only the key of the awaited lookup; a worker already running is not stopped from here.
  void clear_vod_requests() override { a_.pending_resolution_key.reset(); }
  // On-demand playback is not built: its player codes and watchdog have nothing to act on.
  void vod_player_event(mpv::PlayerEvent) override {}
  void vod_watchdog(Instant) override {}
  void play_vod_source_index(uint64_t) override {}
  // The reference is to a member of this host, so it is good only for the engine call the host was
  // made for.
  mpv::PhoneLinkHooks& phone_link() override { return no_phone_; }

 private:
  App& a_;
  mpv::NoPhoneLink no_phone_;
};

// Live operations share one shape: build a context and a host from the App, run a single mpv
// operation, let both go. On-demand requests are passed unchanged to the wrapped port, and plain
// player commands go straight to mpv.
class PlaybackService final : public PlaybackPort {
 public:
  // Takes ownership of the on-demand port. The render error reporter captures nothing, so it does
  // not depend on this object's lifetime.
  explicit PlaybackService(std::unique_ptr<PlaybackPort> on_demand_placeholder)
      : vod_(std::move(on_demand_placeholder)) {
    mpv::set_render_error_reporter([](const std::string& e) { nucleo::report_error_event(e); });
  }

  std::string resolve_libmpv_path() override { return mpv::resolve_libmpv_path().string(); }
  // A failure comes back as the error string inside the expected value, for the caller to show or
  // log.
  tl::expected<PlayerRef, std::string> create_player(const std::string& path, UpscalingMode mode, bool pt) override {
    return mpv::create_mpv_player(path, mode, pt);
  }
  // A null player turns this call and the next three into no-ops, with no error reported, so
  // callers need not check first.
  void set_property_string(const PlayerRef& p, const std::string& n, const std::string& v) override {
    if (p) mpv::set_property_string(*p, n, v);
  }
  void loadfile(const PlayerRef& p, const std::string& path) override {
    if (p) mpv::load_trusted_file(*p, path);
  }
  void run_command(const PlayerRef& p, const std::vector<std::string>& args) override {
    if (p) mpv::run_command(*p, args);
  }
  void set_sub_delay(const PlayerRef& p, double s) override {
    if (p) mpv::set_sub_delay(*p, s);
  }
  void start_disabled_server_poller(WorkerSender s) override {
    // The message carries no data: it only says that the set of disabled servers changed, and the
    // receiver has to look the set up.
    mpv::start_disabled_server_poller([s = std::move(s)] { (void)s.send(DisabledServersChanged{}); });
  }
  void open_live_channel(App& a, uint64_t row, uint64_t source, bool probe) override {
    auto c = live_context(a);
    AppLiveHost h(a);
    mpv::open_live_channel(c, h, row, source, probe);
  }
  void take_best_source_answer(App& a, const BestSourceChosen& m) override {
    auto c = live_context(a);
    AppLiveHost h(a);
    mpv::take_best_source_answer(c, h, m);
  }
  void autoplay_last_channel(App& a) override {
    auto c = live_context(a);
    AppLiveHost h(a);
    mpv::autoplay_last_channel(c, h);
  }
  void toggle_pause(App& a) override {
    auto c = live_context(a);
    AppLiveHost h(a);
    mpv::toggle_pause(c, h);
  }
  void player_events_and_watchdogs(App& a) override {
    // Lets go of last frame's video callbacks and finishes players released elsewhere.
    mpv::begin_video_frame();
    auto c = live_context(a);
    AppLiveHost h(a);
    mpv::watch_players(c, h);
  }
  void paint_video(App& a) override {
    // The main player decides whether anything is painted: without it a second screen's picture is
    // not drawn either.
    if (!a.main_player) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // VideoRect takes corners, not a size: a viewport at (100, 50) measuring 1280 by 720 gives
    // 100, 50, 1380, 770. The position is added because with several viewports ImGui uses desktop
    // coordinates, whose origin need not be the window's corner.
    mpv::VideoRect screen{vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
    // ImGui draws the background list beneath its windows, which keeps the controls visible over
    // the picture.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // A second screen that has no player yet is painted as a single screen. The last argument is
    // true when audio_focus is 1.
    if (a.second_screen && a.second_screen->player)
      mpv::add_two_screen_video(dl, screen, a.main_player, a.second_screen->player, a.audio_focus == 1);
    else
      mpv::add_single_screen_video(dl, a.main_player, screen);
  }

  // On-demand playback: not built yet.
  void play_pending_vod_request(App& a) override { vod_->play_pending_vod_request(a); }
  void play_vod_source(App& a, const std::string& k, std::vector<std::string> s, size_t i, bool an) override {
    vod_->play_vod_source(a, k, std::move(s), i, an);
  }
  void start_resolved_film(App& a, const std::string& n, std::vector<std::string> s) override {
    vod_->start_resolved_film(a, n, std::move(s));
  }
  void play_series_episode(App& a, const std::string& n, const SeasonEpisodeEntry& e,
                           const std::vector<SeasonEpisodeEntry>& season, std::vector<std::string> s) override {
    vod_->play_series_episode(a, n, e, season, std::move(s));
  }
  void report_vod_sources_exhausted(App& a, const std::string& k, size_t n) override {
    vod_->report_vod_sources_exhausted(a, k, n);
  }
  void start_subtitle_download(App& a, const SubtitleOffer& o) override { vod_->start_subtitle_download(a, o); }

 private:
  // Used without a null check by the on-demand methods, so the factory must be given a real port.
  std::unique_ptr<PlaybackPort> vod_;
};

}  // namespace

// Runs the operation at once, on this thread. Context and host are locals that end with the call,
// so the operation must not store references to them or hand them to a worker.
void with_live_engine(App& app, const std::function<void(mpv::LiveContext&, mpv::LiveHost&)>& operation) {
  auto c = live_context(app);
  AppLiveHost h(app);
  operation(c, h);
}

std::unique_ptr<PlaybackPort> make_playback_service(std::unique_ptr<PlaybackPort> on_demand_placeholder) {
  return std::make_unique<PlaybackService>(std::move(on_demand_placeholder));
}

}  // namespace nucleo
