#include "janela/lote_teclas.h"

#include <algorithm>

namespace janela {

bool KeyBatch::must_wait(const SDL_Event& e) {
  if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
  const SDL_Scancode key = e.key.keysym.scancode;
  if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return true;
  seen_.push_back(key);
  return false;
}

}  // namespace janela
