#include "janela/lote_teclas.h"

#include <algorithm>
#include <utility>

namespace janela {
namespace {

constexpr Uint16 kModifiers = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;
// The click's own frame; the next, where ImGui takes a release that came with its press (the
// back end holds the button down for the press's frame) and the page answers it; and the one
// after, where what it opened is drawn and its field takes the keyboard.
constexpr int kFramesAfterClick = 3;

bool is_modifier(SDL_Scancode key) {
  return key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI;
}

// Whether a press makes text: a printable character, or the keypad's. With Ctrl or the
// logo key held SDL sends none; the keypad's Enter never does, nor its digits and point
// with Num Lock off (they are arrows and Delete then).
bool types_text(const SDL_Keysym& k) {
  if (k.mod & (KMOD_CTRL | KMOD_GUI)) return false;
  if (k.scancode == SDL_SCANCODE_KP_ENTER) return false;
  if (k.scancode >= SDL_SCANCODE_KP_1 && k.scancode <= SDL_SCANCODE_KP_PERIOD)
    return (k.mod & KMOD_NUM) != 0;
  if (k.scancode >= SDL_SCANCODE_KP_DIVIDE && k.scancode <= SDL_SCANCODE_KP_PERIOD) return true;
  if (k.sym & SDLK_SCANCODE_MASK) return false;
  return k.sym >= SDLK_SPACE && k.sym != SDLK_DELETE;
}

}  // namespace

bool KeyBatch::must_wait(const SDL_Event& e) {
  if (clicked_) return true;
  const bool text = e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING;
  const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
  const bool pointer = e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN ||
                       e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEWHEEL;
  if ((key || text || pointer) && frames_owed_ > 0) return true;
  if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
    clicked_ = true;
    frames_owed_ = kFramesAfterClick;
    return false;
  }
  if (e.type == SDL_TEXTINPUT) {
    if (std::exchange(text_owed_, false)) return false;
    return pressed_;
  }
  if (!key) return false;
  const SDL_Scancode code = e.key.keysym.scancode;
  const Uint16 mods = e.key.keysym.mod & kModifiers;
  if (std::find(seen_.begin(), seen_.end(), code) != seen_.end()) return true;
  if (pressed_with_ && *pressed_with_ != mods) return true;
  const bool press = e.type == SDL_KEYDOWN && !is_modifier(code);
  if (press && pressed_) return true;
  seen_.push_back(code);
  if (press) {
    pressed_with_ = mods;
    pressed_ = true;
    text_owed_ = types_text(e.key.keysym);
  }
  return false;
}

}  // namespace janela
