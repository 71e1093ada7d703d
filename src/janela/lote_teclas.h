#pragma once
// Where a frame's batch of SDL events must end so that no key is lost. ImGui's SDL back end
// keeps only the last state of each key, and one set of modifiers, per frame. So a press and
// its release drained into one frame (or a release and the next press) never reach a text
// field, and neither does a Ctrl+A whose Ctrl is released in the same frame (a key tool
// releases Ctrl before A). The batch ends before a key's second event, and before a key
// event whose modifiers differ from those a key pressed in the batch was made with; that
// event opens the next frame's batch instead. GUI thread only.
#include <SDL_events.h>

#include <optional>
#include <vector>

namespace janela {

class KeyBatch {
 public:
  // A new frame's batch begins: no key changed in it yet.
  void begin() {
    seen_.clear();
    pressed_with_.reset();
  }
  // Whether `e` must wait for the next frame. An event that may stay is counted into the batch.
  bool must_wait(const SDL_Event& e);

 private:
  std::vector<SDL_Scancode> seen_;
  std::optional<Uint16> pressed_with_;  // the modifiers of the batch's key presses
};

}  // namespace janela
