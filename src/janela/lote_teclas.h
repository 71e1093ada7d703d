#pragma once
// Where a frame's batch of SDL events must end so that no key is lost. ImGui's SDL back end
// keeps only the last state of each key per frame, so a press and its release drained into
// one frame (or a release and the next press) never reach a text field. The batch ends
// before a key's second event, which opens the next frame's batch instead. GUI thread only.
#include <SDL_events.h>

#include <vector>

namespace janela {

class KeyBatch {
 public:
  // A new frame's batch begins: no key changed in it yet.
  void begin() { seen_.clear(); }
  // Whether `e` must wait for the next frame: it is a press or release of a key this batch
  // already pressed or released. An event that may stay is counted into the batch.
  bool must_wait(const SDL_Event& e);

 private:
  std::vector<SDL_Scancode> seen_;
};

}  // namespace janela
