#include "janela/lote_teclas.h"

#include <algorithm>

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
  }
  return false;
}

}  // namespace janela
