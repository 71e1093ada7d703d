#pragma once
// Where a frame's batch of SDL events must end so that no key is lost or goes to the wrong
// place. ImGui's SDL back end keeps only the last state of each key, and one set of
// modifiers, per frame. So a press and its release drained into one frame (or a release and
// the next press) never reach a text field, and neither does a Ctrl+A whose Ctrl is released
// in the same frame (a key tool releases Ctrl before A). The batch ends before a key's second
// event, and before a key event whose modifiers differ from those a key pressed in the batch
// was made with; that event opens the next frame's batch instead.
// Keys also wait for a text field that is about to take them. A click counts on its release,
// which ImGui may take a frame late, and what it opens (an editor) is drawn, with its field
// taking the keyboard, in the frame after: the batch ends after a click, and keys, text and
// the pointer wait until those frames are built (a pointer moved, or a second click, before
// ImGui took the first click's release would lose that click or the next). A batch takes one key
// press (not a modifier): the page may answer it by opening a field (a shortcut) that the next keys
// belong to, and a field takes a frame's typed text before its other keys, so a letter pressed over
// a held Backspace or arrow would act before it. For the same reason text that comes without a
// key press of its own (an input method's commit) ends a batch that holds a key press; the text a
// typing key makes comes right after its press and stays with it.
// While a text field holds the keyboard, the characters typed into it go in together: their
// presses act on no page and ImGui queues their text, so a run of them shares a frame however
// fast it comes (a slow computer would otherwise show it one character per frame). A key that
// acts (Enter, Backspace, an arrow, a Ctrl shortcut) still gets its own frame, after the run
// before it, so the text is in the field before that key acts on it. GUI thread only.
#include <SDL_events.h>

#include <optional>
#include <vector>

namespace janela {

class KeyBatch {
 public:
  // A new frame's batch begins: no event taken in it yet. `field_has_keyboard`: a text field
  // held the keyboard in the frame built last.
  void begin(bool field_has_keyboard = false) {
    seen_.clear();
    pressed_with_.reset();
    typing_ = field_has_keyboard;
    pressed_ = false;
    acting_ = false;
    text_owed_ = false;
    clicked_ = false;
  }
  // Whether `e` must wait for the next frame. An event that may stay is counted into the batch.
  bool must_wait(const SDL_Event& e);
  // A frame was built from the batch taken so far.
  void frame_built() {
    if (frames_owed_ > 0) --frames_owed_;
  }
  // Keys wait for frames still to be built: build them now.
  bool owes_frames() const { return frames_owed_ > 0; }

 private:
  std::vector<SDL_Scancode> seen_;
  std::optional<Uint16> pressed_with_;  // the modifiers of the batch's key presses
  bool typing_ = false;                 // a text field takes the batch's typed characters
  bool pressed_ = false;                // the batch holds a key press (not a modifier)
  bool acting_ = false;                 // ...one that is not a typed character for the field
  bool text_owed_ = false;              // that press types: its text is still to come
  bool clicked_ = false;                // the batch holds a click's release: it ends there
  int frames_owed_ = 0;                 // frames to build before keys and text are taken again
};

// Whether a text field holds the keyboard now, between frames (ImGui's current context).
bool text_field_has_keyboard();

}  // namespace janela
