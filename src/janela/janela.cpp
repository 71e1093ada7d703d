#include "janela/janela.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "base/interruptores.h"
#include "janela/lote_teclas.h"
#include "janela/tela_cheia.h"
#include "mpv/video_gui.h"
#include "plataforma/relogio.h"
#include "tela/base/letras.h"

namespace janela {
namespace {

constexpr auto kMaxSleep = std::chrono::milliseconds(250);
// A frame is built at least this often, whatever the polls said: nothing that changed
// stays off screen for longer.
constexpr auto kSafetyNet = std::chrono::seconds(1);
// A built frame that drew something new gets another one this much later: ImGui settles
// some layouts (focus, sizes) a frame late, so the follow-up comes at once; a picture that
// keeps changing is held to about one build per display refresh.
constexpr auto kFollowUp = std::chrono::milliseconds(16);
// Input is answered over the frames after it, whatever they draw: ImGui sees a click's
// release there when press and release came together, what the App changed while drawing
// (a click that opens an editor) shows in the next one, and a focus asked for lands in the
// one after. A frame built for input gets this many follow-ups.
constexpr int kFramesAfterInput = 2;
// Frames in a row that may go unshown while the font sizes they draw are baked: a new
// screen's sizes are all baked after its first frame; a few more cover what that one
// opened in turn.
constexpr int kMaxFontSkips = 3;

// Read by worker threads in repaint_soon(), written by the GUI thread at start and exit.
std::atomic<Uint32> wake_event_type{0};
std::atomic<Uint32> close_event_type{0};
std::atomic<bool> wake_pending{false};
SDL_Window* window_ptr = nullptr;
std::chrono::steady_clock::time_point next_deadline = std::chrono::steady_clock::time_point::max();
// When a frame must be built: the earliest repaint asked for outside the polls.
std::chrono::steady_clock::time_point build_deadline = std::chrono::steady_clock::time_point::max();
bool polling = false;
std::vector<std::function<void(FrameImage)>> capture_requests;
uint64_t presented = 0;
uint64_t built = 0;

FrameImage read_back(int w, int h) {
  FrameImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  // GL rows run bottom-up.
  const size_t row = static_cast<size_t>(w) * 4;
  std::vector<uint8_t> tmp(row);
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = img.rgba.data() + y * row;
    uint8_t* b = img.rgba.data() + (h - 1 - y) * row;
    std::copy(a, a + row, tmp.data());
    std::copy(b, b + row, a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
  return img;
}

// A fingerprint of what a frame would put on screen, or 0 when that can't be known (a
// draw callback paints something of its own). Equal fingerprints mean an identical picture,
// so the frame need not be rendered and presented again, unless `video_changed`: a video
// callback has a new picture (the video callbacks name what they paint, not the picture).
uint64_t frame_fingerprint(const ImDrawData* d, int fw, int fh, const std::array<float, 4>& clear,
                           bool& video_changed) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  auto bulk = [](const void* p, size_t n) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n));
  };
  mix(&fw, sizeof fw);
  mix(&fh, sizeof fh);
  mix(clear.data(), sizeof(float) * clear.size());
  if (!d) return h ? h : 1;
  mix(&d->DisplayPos, sizeof d->DisplayPos);
  mix(&d->DisplaySize, sizeof d->DisplaySize);
  mix(&d->FramebufferScale, sizeof d->FramebufferScale);
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList* l = d->CmdLists[n];
    // The buffers are most of the bytes: hashed a word at a time, then mixed in.
    const size_t vtx = bulk(l->VtxBuffer.Data, sizeof(ImDrawVert) * l->VtxBuffer.Size);
    const size_t idx = bulk(l->IdxBuffer.Data, sizeof(ImDrawIdx) * l->IdxBuffer.Size);
    mix(&vtx, sizeof vtx);
    mix(&idx, sizeof idx);
    for (const ImDrawCmd& cmd : l->CmdBuffer) {
      if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
        mix(&cmd.UserCallback, sizeof cmd.UserCallback);
        continue;
      }
      if (cmd.UserCallback) {
        const uint64_t video = mpv::video_callback_identity(cmd, video_changed);
        if (video == 0) return 0;
        mix(&video, sizeof video);
        continue;
      }
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.TextureId, sizeof cmd.TextureId);
      mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
      mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return h ? h : 1;
}

// A picture libmpv holds back until its display time is painted then. The loop only wakes
// for it: the paint goes around the last frame, so no GUI frame is built for it.
void wake_for_held_picture() {
  if (auto due = mpv::take_next_picture_due()) next_deadline = std::min(next_deadline, *due);
}

// The back end reads the modifiers from SDL's state, which already holds every event SDL
// has queued: Ctrl+A taken in the same wake-up as Ctrl's release would reach ImGui as a
// plain A. The modifiers the key event was made with are the ones ImGui gets. (SDL's own
// state is left alone: it is the base of the events it has yet to queue.)
void keep_event_modifiers(Uint16 mod) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = (mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = (mod & KMOD_CTRL) != 0;
  io.KeyAlt = (mod & KMOD_ALT) != 0;
  io.KeySuper = (mod & KMOD_GUI) != 0;
}

// A key SDL reports pressed again while ImGui holds it down (an auto-repeat, or a release
// and press so close that SDL took them for one) is a new press for ImGui too: its held
// time starts over. The system's repeats are the only ones: ImGui's own would add a second,
// differently paced stream to a held key.
class PressesAgain {
 public:
  static void install() { ImGui::GetIO().KeyRepeatDelay = FLT_MAX; }
  // Before the back end sees `e`.
  void note(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN) return;
    const int code = e.key.keysym.scancode;
    if (code >= 0 && code < IM_ARRAYSIZE(ImGuiIO::KeysDown) && ImGui::GetIO().KeysDown[code])
      again_.push_back(code);
  }
  // Just before ImGui's new frame, which takes a key whose held time is -1 as just pressed.
  void apply() {
    for (int code : again_) ImGui::GetIO().KeysDownDuration[code] = -1.0f;
    again_.clear();
  }

 private:
  std::vector<int> again_;
};

// Where the pointer is, from SDL's motion and button events. The back end reads SDL's global
// pointer state instead, which on X11 only device motion and buttons refresh: a pointer moved
// by an absolute warp (remote-control tools, xdotool) would leave the hover where it was.
// Whether the pointer is over the window at all stays the back end's answer (a window
// manager's grab around a click sends the window a leave of its own).
class PointerFromEvents {
 public:
  void note(const SDL_Event& e, Uint32 window_id) {
    if (e.type == SDL_MOUSEMOTION && e.motion.windowID == window_id)
      at_ = ImVec2(float(e.motion.x), float(e.motion.y));
    else if ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) &&
             e.button.windowID == window_id)
      at_ = ImVec2(float(e.button.x), float(e.button.y));
  }
  // After the back end's new frame, in window points.
  void apply() const {
    ImGuiIO& io = ImGui::GetIO();
    if (at_ && io.MousePos.x > -FLT_MAX / 2) io.MousePos = *at_;
  }

 private:
  std::optional<ImVec2> at_;
};

struct SdlSession {
  bool ok = false;
  static constexpr Uint32 kOurs = SDL_INIT_VIDEO | SDL_INIT_EVENTS;
  SdlSession() { ok = SDL_Init(kOurs) == 0; }
  // Only what we started: libmpv's SDL audio output owns the audio subsystem, and tearing
  // it down from here raced its own shut-down (a join on an already joined thread).
  ~SdlSession() {
    if (ok) SDL_QuitSubSystem(kOurs);
  }
};

}  // namespace

void repaint_soon() {
  const Uint32 type = wake_event_type.load();
  if (type == 0) return;
  // One pending wake-up is enough; the frame drains everything.
  if (wake_pending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  SDL_PushEvent(&e);
}

void request_close() {
  const Uint32 close_type = close_event_type.load();
  if (close_type == 0) return;
  SDL_Event e{};
  e.type = close_type;
  SDL_PushEvent(&e);
}

void request_repaint_after(std::chrono::milliseconds after) {
  const auto at = std::chrono::steady_clock::now() + after;
  next_deadline = std::min(next_deadline, at);
  if (!polling) build_deadline = std::min(build_deadline, at);
}

void capture_next_frame(std::function<void(FrameImage)> done) {
  capture_requests.push_back(std::move(done));
}

SDL_Window* main_window() {
  return window_ptr;
}

uint64_t frames_presented() {
  return presented;
}

uint64_t frames_built() {
  return built;
}

tl::expected<void, std::string> run_native(const WindowOptions& options, const Creator& creator) {
  // A player needs a real screen: without a display SDL would fall back to its offscreen
  // driver and run invisibly. SDL_VIDEODRIVER still chooses explicitly.
  if (!SDL_getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  SdlSession sdl;
  if (!sdl.ok) return tl::unexpected(std::string(SDL_GetError()));
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  if (options.inactive) SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  SDL_Window* window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       options.width, options.height, flags);
  if (!window) return tl::unexpected(std::string(SDL_GetError()));
  SDL_SetWindowMinimumSize(window, options.min_width, options.min_height);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    std::string err = SDL_GetError();
    SDL_DestroyWindow(window);
    return tl::unexpected(err);
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(0);  // the loop paces itself; vsync would block the GUI thread
  window_ptr = window;
  wake_event_type = SDL_RegisterEvents(2);
  close_event_type = wake_event_type + 1;

  IMGUI_CHECKVERSION();
  ImGuiContext* gui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // nothing written beside the working folder
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  PressesAgain::install();

  std::unique_ptr<Shell> shell = creator(CreationContext{gui, window});

  bool running = true;
  uint64_t shown_fingerprint = 0;  // of the picture on screen; 0: must render
  uint64_t built_fingerprint = 0;  // of the last frame built
  bool have_frame = false;         // ImGui holds the draw data of a built frame
  int after_input = 0;             // follow-ups still owed to the last input
  int skipped_for_fonts = 0;       // frames in a row not shown for their fonts (see below)
  auto last_build = std::chrono::steady_clock::time_point{};
  ImGuiMouseCursor shown_cursor = ImGuiMouseCursor_COUNT;  // none set yet
  // Draws `d` (a frame just built, or the last one again for a new video picture) and shows it.
  auto present = [&](ImDrawData* d) {
    int fw = 0, fh = 0;
    SDL_GL_GetDrawableSize(window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    // A picture that covers the whole window first makes the clear a wasted pass.
    if (!mpv::video_covers_window(d)) {
      auto c = shell ? shell->clear_color() : std::array<float, 4>{0.04f, 0.04f, 0.04f, 1.0f};
      glClearColor(c[0], c[1], c[2], c[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(d);
    // A capture waits for a frame drawn with every size baked.
    if (!capture_requests.empty() && !tela::fonts_missed()) {
      auto requests = std::move(capture_requests);
      capture_requests.clear();
      FrameImage img = read_back(fw, fh);
      for (auto& r : requests) r(img);
    }
    SDL_GL_SwapWindow(window);
    wake_for_held_picture();
    ++presented;
    // The start-up benchmark times launch -> first picture -> exit; glFinish makes sure
    // the picture was really drawn before the loop leaves.
    if (base::switches().exit_after_first_frame) {
      glFinish();
      running = false;
    }
  };
  KeyBatch keys;
  std::optional<SDL_Event> carried;  // an event held back for the next frame
  PressesAgain presses_again;
  PointerFromEvents pointer;
  const Uint32 window_id = SDL_GetWindowID(window);
  while (running) {
    // Sleep until an event or the earliest repaint due; an event held back runs at once. A
    // frame asked for while building is due too: a wake-up that comes before it (or a poll
    // that asks for nothing sooner) must not leave it to the next one.
    auto now = std::chrono::steady_clock::now();
    auto deadline = std::min({next_deadline, build_deadline, now + kMaxSleep});
    int wait_ms = static_cast<int>(
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
    SDL_Event event;
    bool got = true;
    if (carried)
      event = *std::exchange(carried, std::nullopt);
    else
      got = wait_ms > 0 ? SDL_WaitEventTimeout(&event, wait_ms) : SDL_PollEvent(&event);
    next_deadline = std::chrono::steady_clock::time_point::max();
    bool input = false;
    keys.begin(text_field_has_keyboard());
    while (got) {
      if (keys.must_wait(event)) {
        carried = event;
        break;
      }
      if (event.type == wake_event_type) {
        wake_pending.store(false);
      } else if (event.type == close_event_type || event.type == SDL_QUIT ||
                 (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                  event.window.windowID == window_id)) {
        running = false;
      } else {
        // The window was shown, exposed, resized...: its picture must be drawn again.
        if (event.type == SDL_WINDOWEVENT) shown_fingerprint = 0;
        input = true;
        presses_again.note(event);
        pointer.note(event, window_id);
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
          keep_event_modifiers(event.key.keysym.mod);
        if (shell) shell->on_event(event);
      }
      got = SDL_PollEvent(&event);
    }
    if (!running) break;

    polling = true;
    const bool changed = shell ? shell->poll() : true;
    polling = false;
    now = std::chrono::steady_clock::now();
    const bool build = !have_frame || changed || input || now >= build_deadline ||
                       now - last_build >= kSafetyNet || !capture_requests.empty() ||
                       keys.owes_frames();
    if (!build) {
      // Only the video may have moved: the last frame is painted again around the new
      // picture, without building it.
      if (mpv::video_has_new_picture())
        present(ImGui::GetDrawData());
      else
        wake_for_held_picture();
      continue;
    }
    build_deadline = std::chrono::steady_clock::time_point::max();
    last_build = now;
    ++built;

    ImGui_ImplOpenGL3_NewFrame();
    // The backend sets the system cursor on every frame, and each setting costs a round trip
    // to the X server; it is let do so only when the cursor the last frame chose changed.
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    if (cursor != shown_cursor) ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    ImGui_ImplSDL2_NewFrame();
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    shown_cursor = cursor;
    pointer.apply();
    if (shell) shell->before_frame(gui);
    presses_again.apply();
    ImGui::NewFrame();
    if (shell) shell->update(gui);
    ImGui::Render();
    keys.frame_built();
    // Input owes its follow-up frames also when the frame that took it is not shown.
    if (input) after_input = kFramesAfterInput;
    // A frame that drew text at a size not baked yet (scaled) is not shown: the next one,
    // built at once, has it baked. A few in a row at most, so a screen always appears.
    if (tela::fonts_missed() && skipped_for_fonts < kMaxFontSkips) {
      ++skipped_for_fonts;
      request_repaint_after(std::chrono::milliseconds(0));
      continue;
    }
    skipped_for_fonts = 0;
    have_frame = true;
    int fw = 0, fh = 0;
    SDL_GL_GetDrawableSize(window, &fw, &fh);
    auto c = shell ? shell->clear_color() : std::array<float, 4>{0.04f, 0.04f, 0.04f, 1.0f};
    // A frame that draws exactly what is on screen is not rendered again: this keeps the
    // safety-net frames cheap, above all with a software renderer.
    bool video_changed = false;
    const uint64_t fingerprint = frame_fingerprint(ImGui::GetDrawData(), fw, fh, c, video_changed);
    const bool owed = after_input > 0;
    if (owed) --after_input;
    // A frame shown with a stand-in size asks for the one with it baked.
    if (owed || fingerprint == 0 || fingerprint != built_fingerprint || tela::fonts_missed())
      request_repaint_after(kFollowUp);
    built_fingerprint = fingerprint;
    if (fingerprint != 0 && fingerprint == shown_fingerprint && !video_changed &&
        capture_requests.empty()) {
      wake_for_held_picture();
      continue;
    }
    shown_fingerprint = fingerprint;
    present(ImGui::GetDrawData());
  }

  if (shell) shell->on_exit();
  shell.reset();
  wake_event_type = 0;
  close_event_type = 0;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(gui);
  SDL_GL_DeleteContext(gl);
  forget_window_fullscreen(window);
  SDL_DestroyWindow(window);
  window_ptr = nullptr;
  return {};
}

}  // namespace janela
