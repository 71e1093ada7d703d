#include "janela/casca.h"

#include "janela/gui_imgui.h"
#include "mpv/video_gui.h"
#include "nucleo/telemetria.h"

namespace nucleo {

constexpr auto kShellRepaint = std::chrono::milliseconds(250);

AppShell::AppShell(std::unique_ptr<ImGuiPort> gui, ServicesMaker make_services)
    : gui_owned_(std::move(gui)),
      gui_(gui_owned_.get()),
      make_services_(std::move(make_services)) {}

// The App goes first: its textures need the port's GL context, which outlives the shell.
AppShell::~AppShell() {
  app_.reset();
  // The last frame's video callbacks still hold players; libmpv's audio output may share
  // this process's SDL, so every core ends here, before the window's SDL shuts down.
  mpv::end_video();
}

// The gathered input of this frame; the pump may add injected keys and text to it.
void AppShell::take_input() {
  FrameInput& in = app_->input;
  in.keys = std::move(pending_.keys);
  in.text = std::move(pending_.text);
  in.pointer = pending_.pointer;
  in.primary_down = pending_.primary_down;
  in.clicked = pending_.clicked;
  in.primary_pressed_at = pending_.primary_pressed_at;
  in.screenshot = std::move(pending_.screenshot);
  pending_.clear_events();
}

// Input that waits always makes the poll true, so what it moved into the App is drawn
// (and cleared) by the frame built right after.
bool AppShell::poll() {
  if (!app_) return true;  // the first frame builds the App
  janela::request_repaint_after(kShellRepaint);
  take_input();
  const bool changed = poll_frame(*app_);
  return changed || (gui_ && gui_->key_pending());
}

void AppShell::update(ImGuiContext*) {
  if (!app_) {
    app_ = create_app_state(make_services_(std::move(gui_owned_)));
    take_input();
    poll_frame(*app_);
  }
  draw_frame(*app_);
  app_->input.clear_events();
  // A focused text field's caret blinks.
  if (gui_ && gui_->text_field_focused()) janela::request_repaint_after(kShellRepaint);
}

void app_shell_on_exit(App& app) {
  if (app.services.periphery) app.services.periphery->save_watch_progress_tick(app, true);
  bool on = false, session = false;
  {
    std::lock_guard lock(telemetry_mutex());
    on = telemetry_state().device_id.has_value();
    session = telemetry_state().session.has_value();
  }
  if (!on) return;
  send_heartbeat();
  if (session) report_play_stop();
}

void AppShell::on_exit() {
  if (app_) app_shell_on_exit(*app_);
}

std::array<float, 4> AppShell::clear_color() const {
  if (!app_) return {0.04f, 0.04f, 0.04f, 1.0f};
  if (app_->opening_video.phase == kOpeningNone) return {0.0f, 0.0f, 0.0f, 1.0f};
  return {11 / 255.0f, 15 / 255.0f, 42 / 255.0f, 1.0f};
}

void AppShell::before_frame(ImGuiContext*) {
  if (gui_) gui_->before_frame();
}

}  // namespace nucleo
