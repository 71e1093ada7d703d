#pragma once
// The headless harness: an ImGui context with the program's fonts and theme built and no
// window, driven frame by frame with synthetic input, for tests and benchmarks of screens.
// Textures get fake names (no GL). Each frame runs `draw` between `begin_gui_frame` and
// `end_gui_frame` and keeps the ids of the widgets drawn in it. One harness at a time, on
// the thread that made it.
#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tela {

class Harness {
 public:
  explicit Harness(ImVec2 display = {1280, 720});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // What each frame draws.
  std::function<void()> draw;

  // One frame of `seconds` (the GUI clock advances by it).
  void frame(float seconds = 1.0f / 60);
  // Input, each followed by the frames it needs. Positions are in points.
  void move_to(ImVec2 p);
  void click(ImVec2 p);
  void right_click(ImVec2 p);
  void double_click(ImVec2 p);
  // Presses at `p`, keeps the button down for `seconds` (frames of 50 ms), releases.
  void long_press(ImVec2 p, float seconds);
  void drag(ImVec2 from, ImVec2 to);
  void type(std::string_view utf8);
  void key(ImGuiKey key);

  // Ids drawn in the last frame, in order.
  const std::vector<std::string>& ids() const;
  bool drew(std::string_view id) const;
  // The centre of the first widget sensed under `id` in the last frame ({-1, -1} if none).
  ImVec2 centre_of(std::string_view id) const;
  ImDrawData* draw_data() const;
  ImGuiContext* context() const { return gui_; }
  int frames() const { return frames_; }

 private:
  ImGuiContext* gui_ = nullptr;
  int frames_ = 0;
};

}  // namespace tela
