#pragma once
// The window host: one SDL2 window with an OpenGL 3.3 core context and Dear ImGui.
// It owns the loop: the creator runs once after the window and GUI context exist, then
// `poll` at every wake-up and `update` for each frame that is built, `on_exit` when the
// window closes, `clear_color` before each frame is painted. The loop sleeps until an
// event arrives or the earliest repaint asked for is due (never longer than 250 ms). A
// frame is built when input arrived (and twice soon after, as input is answered a frame
// late), `poll` says something changed, a repaint asked for while a frame was built falls
// due, or a second passed; a new video picture alone is shown by painting the last frame
// again. Everything here runs on the GUI thread, except
// `repaint_soon`, which any thread may call.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

struct SDL_Window;
union SDL_Event;
struct ImGuiContext;

namespace janela {

struct WindowOptions {
  std::string title = "Quorvex";
  int width = 1280, height = 720;
  int min_width = 800, min_height = 480;
  bool inactive = false;  // open without taking the keyboard focus
};

struct CreationContext {
  ImGuiContext* gui = nullptr;
  SDL_Window* window = nullptr;
};

// What the host drives; the application's shell implements it.
class Shell {
 public:
  virtual ~Shell() = default;
  // At every wake-up, before any frame is built: true when something changed that a built
  // frame would show (the loop then builds one).
  virtual bool poll() { return true; }
  virtual void update(ImGuiContext* gui) = 0;
  virtual void on_exit() = 0;
  virtual std::array<float, 4> clear_color() const = 0;
  // Between the back ends' new frame and ImGui's: the place to adjust display size,
  // framebuffer scale and fonts for the coming frame.
  virtual void before_frame(ImGuiContext*) {}
  // Every SDL event, after ImGui has seen it. Return true to swallow it.
  virtual bool on_event(const SDL_Event&) { return false; }
};

using Creator = std::function<std::unique_ptr<Shell>(const CreationContext&)>;

// Opens the window and runs until it closes. An error when the window or its OpenGL
// context can't be made (no display, no GL 3.3).
tl::expected<void, std::string> run_native(const WindowOptions& options, const Creator& creator);

// Any thread: wake the loop for a frame as soon as possible.
void repaint_soon();
// GUI thread: make sure the loop wakes within `after` (the earliest request wins). Asked
// while `poll` runs, it wakes only for another poll; asked anywhere else (while a frame is
// built, from an event), a frame is built then: it is what shows a timer or an animation.
void request_repaint_after(std::chrono::milliseconds after);

// GUI thread: read back the next finished frame as RGBA rows, top row first.
struct FrameImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
void capture_next_frame(std::function<void(FrameImage)> done);

// Asks the loop to close the window as if the user had (any thread).
void request_close();

SDL_Window* main_window();

// GUI thread: frames drawn and shown since the loop started, and frames built. A frame
// identical to the one on screen (same draw lists, no new video picture) is built but not
// drawn again; a new video picture alone is drawn without building a frame.
uint64_t frames_presented();
uint64_t frames_built();

}  // namespace janela
