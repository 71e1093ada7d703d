#include "janela/lote_teclas.h"

#include <algorithm>

namespace janela {
namespace {

constexpr Uint16 kModifiers = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;

bool is_modifier(SDL_Scancode key) {
  return key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI;
}

}  // namespace

bool KeyBatch::must_wait(const SDL_Event& e) {
  if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
  const SDL_Scancode key = e.key.keysym.scancode;
  const Uint16 mods = e.key.keysym.mod & kModifiers;
  if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return true;
  if (pressed_with_ && *pressed_with_ != mods) return true;
  seen_.push_back(key);
  if (e.type == SDL_KEYDOWN && !is_modifier(key)) pressed_with_ = mods;
  return false;
}

}  // namespace janela
