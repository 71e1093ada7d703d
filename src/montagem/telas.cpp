/*
 * Implements the ports through which the app draws its screens, runs its per-frame steps and takes
 * remote commands, on top of SDL and ImGui. install_screens builds one Shared and gives it to both
 * the drawing object and the step object, so both attach the same screen services. Drawing areas
 * come from ImGui's main viewport. Pages, guide, channel list and player leave room for the top
 * bar only if show_top_bar has already run in the same ImGui frame, so the bar has to be drawn
 * before them. Windows that ask the user something hand back an answer, which is applied in the
 * same call.
 */
#include "montagem/servicos.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <memory>

#include "base/configuracao.h"
#include "controle/comandos_celular.h"
#include "controle/controle_web/servidor.h"
#include "controle/digitacao.h"
#include "controle/estado_tv.h"
#include "controle/pedido_remoto.h"
#include "controle/teclas_acao.h"
#include "janela/janela.h"
#include "janela/tela_cheia.h"
#include "montagem/telas_mpv.h"
#include "nucleo/ajustes.h"
#include "nucleo/app.h"
#include "nucleo/atualizacao.h"
#include "nucleo/aviso.h"
#include "nucleo/celular.h"
#include "nucleo/foto.h"
#include "nucleo/portas_telas.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/dialogos.h"
#include "tela/base/tema.h"
#include "tela/base/titulo_esqueleto.h"
#include "tela/base/topo.h"
#include "tela/base/vistas_app.h"
#include "tela/paginas/ajustes.h"
#include "tela/paginas/grade.h"
#include "tela/paginas/paginas.h"

namespace montagem {
namespace {

using namespace tela;
using namespace tela::aovivo;

// Space the content leaves for the top bar. The function that draws the bar isn't given this
// number, so changing it moves only what lies below.
constexpr float kTopBar = 68;
// Both the right edge of the channel list and the left edge of the picture beside it; one value
// keeps them from overlapping or leaving a gap.
constexpr float kListWidth = 400;

// The window commands on the SDL window; the engine's parts keep their defaults.
class WindowScreenServices : public EngineScreenServices {
 public:
  // The window is looked up on each call, and without one the command does nothing.
  void set_window_on_top(bool on) override {
    if (auto* w = janela::main_window()) SDL_SetWindowAlwaysOnTop(w, on ? SDL_TRUE : SDL_FALSE);
  }
  void set_window_decorated(bool on) override {
    if (auto* w = janela::main_window()) SDL_SetWindowBordered(w, on ? SDL_TRUE : SDL_FALSE);
  }
  void set_window_inner_size(int w, int h) override {
    if (auto* win = janela::main_window()) SDL_SetWindowSize(win, w, h);
  }
  // No value means there is no window, which callers can tell apart from a window that is not
  // fullscreen.
  std::optional<bool> window_fullscreen() override {
    auto* w = janela::main_window();
    if (!w) return std::nullopt;
    return janela::window_is_fullscreen(w);
  }
  void set_window_fullscreen(bool on) override {
    if (auto* w = janela::main_window()) janela::set_window_fullscreen(w, on);
  }
  void switch_vod_base(nucleo::App& app, std::string key) override {
    // The namespace must be spelled out here and in the forwards below: the bare name would find
    // this member first and call itself without end.
    montagem::switch_vod_base(app, std::move(key));
  }
  void open_series(nucleo::App& app, catalogo::SeriesEntry series) override {
    montagem::open_series(app, std::move(series));
  }
  bool start_highlights_load(nucleo::App& app) override {
    return montagem::start_highlights_load(app);
  }
  bool start_section_list_load(nucleo::App& app, nucleo::Page page) override {
    return montagem::start_section_list_load(app, page);
  }
  void load_section_lists(nucleo::App& app) override { montagem::load_section_lists(app); }
};

struct Shared {
  std::shared_ptr<nucleo::ScreenServices> services = std::make_shared<WindowScreenServices>();
  LiveScreensState state;
  // ImGui counts frames from 0, so -1 matches none and no room is left before the bar is first
  // drawn.
  int top_bar_frame = -1;
  // Fills only an empty slot, so it can be called on every frame and services already in place
  // stay.
  void attach(nucleo::App& app) {
    if (!app.screen_services) app.screen_services = services;
  }
  // Compares frame numbers instead of keeping a flag that someone must clear: a bar stamped in
  // frame 120 gives 68 during frame 120 and 0 in frame 121 until it is drawn again.
  float top(nucleo::App&) const { return top_bar_frame == ImGui::GetFrameCount() ? kTopBar : 0; }
};

class LiveScreens final : public nucleo::ScreensPort {
 public:
  LiveScreens(std::shared_ptr<Shared> shared, ImGuiContext* gui)
      : shared_(std::move(shared)), gui_(gui) {}

  void paint_app_background(nucleo::App&) override {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // ImGui positions are absolute and the main viewport need not start at zero, so its Pos goes
    // into both corners.
    tela::paint_app_background(vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y});
  }
  void show_top_bar(nucleo::App& app, bool over_video) override {
    shared_->attach(app);
    shared_->top_bar_frame = ImGui::GetFrameCount();
    TopBarIntent intent = tela::show_top_bar(
        top_bar_view(app, static_cast<int64_t>(plataforma::now_unix_seconds())), over_video);
    // A stop counts only while a radio is current, so it can't end a video. The radio is cleared
    // even when there is no player to send the command to.
    if (intent.stop_radio && app.live.current_radio) {
      app.live.current_radio.reset();
      if (app.playback.main_player)
        app.services.playback->run_command(app.playback.main_player, {"stop"});
    }
    // Comes after the stop, so the page change already sees the radio cleared.
    if (intent.chosen_page) apply_page_choice(app, *intent.chosen_page);
  }
  void draw_page_content(nucleo::App& app) override {
    shared_->attach(app);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The drawers live only for this call. Of the three, just the settings one captures this,
    // because draw_settings needs the stored ImGui context.
    paginas::PageDrawers drawers;
    drawers.rows = [](nucleo::App& a, ImVec2 min, ImVec2 max) {
      paginas::draw_rows_page(a, min, max);
    };
    drawers.grid = [](nucleo::App& a, ImVec2 min, ImVec2 max) {
      paginas::draw_grid_page(a, min, max);
    };
    drawers.settings = [this](nucleo::App& a, ImVec2 min, ImVec2 max) {
      draw_settings(a, min, max);
    };
    paginas::draw_page_content(app, {vp->Pos.x, vp->Pos.y + shared_->top(app)},
                               {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, drawers);
  }
  void draw_guide_window(nucleo::App& app) override {
    shared_->attach(app);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    aovivo::draw_guide_window(app, shared_->state, {vp->Pos.x, vp->Pos.y + shared_->top(app)},
                              {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y});
  }
  void draw_channel_list_panel(nucleo::App& app) override {
    shared_->attach(app);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    aovivo::draw_channel_list_panel(app, shared_->state, {vp->Pos.x, vp->Pos.y + shared_->top(app)},
                                    {vp->Pos.x + kListWidth, vp->Pos.y + vp->Size.y});
  }
  void show_player_screen(nucleo::App& app) override {
    shared_->attach(app);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The list takes its width from the picture only on live TV in the normal window with the
    // guide closed. In a viewport 1280 wide starting at 0, the picture then runs from 400 to 1280;
    // otherwise it has the full width.
    const bool list = app.ui.channel_list_shown && !app.playback.current_vod &&
                      !app.ui.compact_window && !app.ui.guide_open;
    const ImVec2 smin = vp->Pos, smax{vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
    // Two rectangles go in: first the area left beside the list and under the bar, then the whole
    // viewport.
    aovivo::draw_player_screen(app, shared_->state, *shared_->services,
                               {smin.x + (list ? kListWidth : 0), smin.y + shared_->top(app)}, smax,
                               smin, smax);
  }

 private:
  // The settings page, with its answer applied in the same frame.
  void draw_settings(nucleo::App& app, ImVec2 min, ImVec2 max) {
    // ImGui keeps its current context in a global, so the one given at installation is selected
    // before the page is drawn.
    ImGui::SetCurrentContext(gui_);
    // One Escape among this frame's keys is enough, whatever modifiers came with it.
    const bool escape = std::any_of(app.input.keys.begin(), app.input.keys.end(),
                                    [](const auto& k) { return k.key == nucleo::Key::Escape; });
    const auto answer = tela::draw_settings_page(
        nucleo::settings_page(app, app.services.remote->web_remote_summary()),
        app.ui.m3u_editor_text, min, max, escape);
    nucleo::apply_settings_answer(app, answer);
  }

  std::shared_ptr<Shared> shared_;
  // Not owned: the context must outlive this object.
  ImGuiContext* gui_;
};

class LiveCoreSteps final : public nucleo::CoreStepsPort {
 public:
  // Hooks the photo mode up to the window. The callbacks capture nothing from this object, so they
  // stay valid after it is gone.
  explicit LiveCoreSteps(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    auto& mode = nucleo::photo_mode();
    mode.request_capture = [] {
      // The picture arrives later, through the callback, and is left in photo_mode(), the same
      // object screenshot_step works on. The repaint gives that step another frame to find it in,
      // even when nothing else is moving.
      janela::capture_next_frame([](janela::FrameImage img) {
        auto shot = std::make_shared<nucleo::CapturedImage>();
        shot->width = img.width;
        shot->height = img.height;
        shot->rgba = std::move(img.rgba);
        nucleo::photo_mode().delivered = std::move(shot);
        janela::repaint_soon();
      });
    };
    mode.close_window = [] { janela::request_close(); };
  }

  void set_screen(nucleo::App& app, nucleo::Page page) override {
    shared_->attach(app);
    nucleo::set_screen(app, page);
  }
  void channel_number_commit(nucleo::App& app) override {
    shared_->attach(app);
    controle::commit_typeahead(app);
  }
  void screenshot_step(nucleo::App& app) override {
    shared_->attach(app);
    nucleo::screenshot_step(app, nucleo::photo_mode(), plataforma::monotonic_now());
  }
  void draw_status_line(nucleo::App& app) override {
    // Gives the line's opacity, or nothing when there is no line to draw; the text below is read
    // only after that check.
    auto a = nucleo::status_line_step(app, plataforma::monotonic_now());
    if (!a) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const std::string& text = app.ui.status_line->text;
    const ImVec2 ts = text_size(bold(15), text);
    // Padding of 22 at each side and 11 above and below: a text of 200 by 18 gets a box of 244 by
    // 40.
    const float w = ts.x + 44, h = ts.y + 22;
    const float cx = vp->Pos.x + vp->Size.x / 2;
    // The box moves down as it grows more opaque: its lower edge is 46 above the window's bottom
    // at opacity 0.5 and 40 at full opacity.
    const float bottom = vp->Pos.y + vp->Size.y - (40 + 12 * (1 - *a));
    const ImVec2 min{cx - w / 2, bottom - h}, max{cx + w / 2, bottom};
    if (begin_area("aviso", min, max, Layer::Notice, false)) {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      fill_rect(dl, min, max, fade({9, 12, 17, 217}, *a), 22);
      stroke_rect(dl, min, max, fade(white_alpha(26), *a), 22, 1);
      draw_text(dl, bold(15), {min.x + 22, min.y + 11}, fade(cores::white, *a), text);
    }
    // Stands outside the condition because the area is ended even when begin_area returned false,
    // as with ImGui's Begin and End.
    end_area();
  }
  void draw_shortcuts_window(nucleo::App& app) override {
    if (show_shortcuts_window(shortcut_table())) app.ui.shortcuts_open = false;
  }
  void draw_update_notice(nucleo::App& app) override {
    if (!app.ui.update_info) return;
    nucleo::UpdateInfo info = *app.ui.update_info;
    // An expired notice draws no window and keeps this value; apply_update_answer then decides
    // from the expired flag.
    uint8_t answer = kNoAnswer;
    if (!info.expired) {
      answer = show_update_notice(update_notice_view(info));
    }
    UpdateAnswerEffect e = apply_update_answer(answer, info.expired, info.download_address,
                                               base::config().data_service, system_launcher());
    if (e.status_line) nucleo::set_status_line(app, *e.status_line);
    // Without a dismissal the info stays in place and the notice is drawn again next frame.
    if (!e.dismiss) return;
    // Either answer, and an expired window, silence this version for the rest of the run.
    nucleo::store_update_info(info.version);
    app.ui.update_info.reset();
  }
  // Both servers' requests go through the one window, which arms each request anew.
  void draw_phone_permission_window(nucleo::App& app) override {
    const auto view = nucleo::pairing_window_view(app);
    if (!view.request) return;
    const auto& first = *view.request;
    // The timed repaint makes sure the request is looked at again once the set-aside period ends,
    // even if the user touches nothing.
    if (phone_set_aside_.hides(first.connection_id)) {
      app.services.gui->request_repaint_after(std::chrono::milliseconds(500));
      return;
    }
    // A negative time is raised to 0 before the unsigned cast, where -1 would turn into an
    // enormous elapsed time.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        plataforma::monotonic_now() - first.arrived);
    const auto answer = show_permission(
        app, phone_permission_view(
                 first.phone_name, first.address,
                 pairing_seconds_left(static_cast<uint64_t>(std::max<int64_t>(elapsed.count(), 0))),
                 first.connection_id));
    if (answer.answer == kAnswerPairNew) {
      // The link withdraws it within a second (its address can't take the opening); until
      // then it is not drawn, so nothing can answer it.
      phone_set_aside_ = {answer.request, plataforma::monotonic_now()};
      nucleo::open_pairing_for_new_device(app);
    } else if (answer.answer != kNoAnswer) {
      // Answers carry the id of the request they were given for, and that id is used here. Only 1
      // accepts; what remains at this point is a refusal.
      nucleo::answer_shown_pairing_request(app, answer.request, answer.answer == 1);
    }
  }
  void draw_web_remote_permission_window(nucleo::App& app) override {
    auto prompt = controle::web_remote_permission_prompt();
    if (!prompt) return;
    // Checked before the call for attention, so a request that was set aside doesn't ask for it
    // again.
    if (web_set_aside_.hides(prompt->id)) {
      app.services.gui->request_repaint_after(std::chrono::milliseconds(500));
      return;
    }
    // Attention is requested once per request, not on every frame it stays open.
    if (prompt->id != web_request_shown_) {
      web_request_shown_ = prompt->id;
      app.services.gui->request_attention();
    }
    app.services.gui->request_repaint_after(std::chrono::milliseconds(500));  // the countdown
    const auto answer = show_permission(
        app, web_remote_permission_view(prompt->address, pairing_seconds_left(prompt->elapsed_ms),
                                        prompt->id));
    if (answer.answer == kAnswerPairNew) {
      web_set_aside_ = {answer.request, plataforma::monotonic_now()};  // as for a phone's
      nucleo::open_pairing_for_new_device(app);
    } else if (answer.answer != kNoAnswer) {
      controle::answer_web_remote_permission(answer.request, answer.answer == 1);
    }
  }

 private:
  // Draws the request and schedules the frames its buttons depend on: one after the arming delay,
  // then one at once, so they become clickable without the mouse having to move.
  PermissionAnswer show_permission(nucleo::App& app, const PermissionRequestView& v) {
    const auto answer =
        permission_window_.show(v, plataforma::monotonic_now(), app.input.primary_pressed_at);
    // A frame when the delay is up shows the buttons armed, and the next takes clicks.
    if (!permission_window_.armed())
      app.services.gui->request_repaint_after(kPermissionArmDelay);
    else if (!permission_window_.clickable())
      app.services.gui->request_repaint_after(std::chrono::milliseconds(0));
    return answer;
  }

  std::shared_ptr<Shared> shared_;
  // The last request that asked for attention; 0 stands for none yet.
  uint64_t web_request_shown_ = 0;  // GUI thread
  // A request the owner set aside with "Parear novo aparelho" is not drawn while its server
  // withdraws it; one still there after a while (it held the opening itself) comes back.
  struct SetAside {
    uint64_t request = 0;
    std::chrono::steady_clock::time_point at{};
    // Hides just the one request, and for under 3 seconds: set aside at 10.0 s, it may show again
    // from 13.0 s. A different request shows at once.
    bool hides(uint64_t r) const {
      return r == request && plataforma::monotonic_now() - at < std::chrono::seconds(3);
    }
  };
  // Kept apart from the browser's, since the ids come from different servers and could coincide.
  SetAside phone_set_aside_;            // GUI thread
  SetAside web_set_aside_;              // GUI thread
  PermissionWindow permission_window_;  // GUI thread
};

// Keys go to the key handler; digits typed on live TV to the type-ahead buffer; the web
// remote server feeds both through worker messages.
class KeyRemote final : public nucleo::RemotePort {
 public:
  void typeahead_push_char(nucleo::App& app, char c) override {
    // Going through unsigned char keeps bytes above 127 small: where char is signed, 0xE9 is -23
    // and would otherwise become 0xFFFFFFE9.
    controle::typeahead_push_char(app, static_cast<char32_t>(static_cast<unsigned char>(c)));
  }
  void handle_key_action(nucleo::App& app, nucleo::Key k, uint8_t m) override {
    controle::handle_key_action(app, k, m);
  }
  void start_web_remote_server_once(nucleo::WorkerSender s) override {
    controle::start_web_remote_server_once(std::move(s));
  }
  void execute_phone_command(nucleo::App& app, const std::string& type,
                             const nlohmann::json& message) override {
    controle::execute_phone_command(app, type, message);
  }
  void resolve_pending_remote_play(nucleo::App& app) override {
    controle::resolve_pending_remote_play(app);
  }
  nlohmann::json build_tv_state(nucleo::App& app) override {
    return controle::build_tv_state(app, controle::relay_behind_live_edge());
  }
  nucleo::WebRemoteSummary web_remote_summary() override {
    nucleo::WebRemoteSummary summary;
    summary.address = controle::web_remote_address();
    summary.approved_browsers = controle::web_remote_approved_browsers();
    // Port and reason are filled in only after a failure to listen; otherwise they keep their
    // defaults.
    if (auto failure = controle::web_remote_listen_failure()) {
      summary.unavailable_port = failure->port;
      summary.unavailable_reason = std::move(failure->reason);
    }
    return summary;
  }
  void forget_web_remote_browsers() override { controle::forget_web_remote_browsers(); }
};

}  // namespace

// Replaces the three ports in the services. The Shared lives on through the two objects that hold
// it, while the ImGui context stays the caller's.
void install_screens(nucleo::Services& s, ImGuiContext* gui) {
  auto shared = std::make_shared<Shared>();
  s.screens = std::make_unique<LiveScreens>(shared, gui);
  s.core = std::make_unique<LiveCoreSteps>(shared);
  s.remote = std::make_unique<KeyRemote>();
}

}  // namespace montagem
