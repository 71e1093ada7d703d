#pragma once
// The input of one frame, gathered by the shell from the window's events before the
// frame runs and owned by the App. The message pump may append to it (keys and text from
// the web remote and the phone), so the frame's handlers see injected input exactly as
// if it had been typed. GUI thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/teclas.h"

namespace nucleo {

struct KeyPress {
  Key key = Key::None;
  uint8_t modifiers = 0;  // KeyModifier bits
  bool repeat = false;
  bool injected = false;  // from the web remote or the phone, not the keyboard
};

struct CapturedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top first
};

struct FrameInput {
  std::vector<KeyPress> keys;                      // presses of this frame, in order
  std::string text;                                // typed text of this frame (UTF-8)
  std::optional<std::pair<float, float>> pointer;  // pointer position in points, when known
  bool primary_down = false;                       // primary mouse button held
  bool clicked = false;                            // a click completed in this frame
  // When the window system took this frame's primary press: on a busy computer the frame
  // that takes a press can come well after it was made.
  std::optional<std::chrono::steady_clock::time_point> primary_pressed_at;
  std::shared_ptr<const CapturedImage> screenshot;  // a frame capture delivered to this frame

  bool has_events() const { return !keys.empty() || !text.empty() || clicked || screenshot; }
  void clear_events() {
    keys.clear();
    text.clear();
    clicked = false;
    primary_pressed_at.reset();
    screenshot.reset();
  }
};

}  // namespace nucleo
