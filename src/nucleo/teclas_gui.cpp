// SDL ↔ the project's key byte. Lives beside the GUI code because it speaks SDL's names.
#include <SDL.h>

#include "nucleo/teclas.h"

namespace nucleo {
namespace {

// One row links a keycode, which follows the keyboard layout, and a scancode, which is a physical
// position, to one project key.
struct Pair {
  SDL_Keycode sdl;
  SDL_Scancode scan;
  Key key;
};

// Several rows may share a key. Lookup by keycode finds each of them, but lookup by key stops at
// the first, so the main Enter and Minus rows must stay above their keypad twins. Both '+' and '='
// give Plus, whose scancode is the '=' key.
constexpr Pair kNamed[] = {
    {SDLK_UP, SDL_SCANCODE_UP, Key::ArrowUp},
    {SDLK_DOWN, SDL_SCANCODE_DOWN, Key::ArrowDown},
    {SDLK_LEFT, SDL_SCANCODE_LEFT, Key::ArrowLeft},
    {SDLK_RIGHT, SDL_SCANCODE_RIGHT, Key::ArrowRight},
    {SDLK_RETURN, SDL_SCANCODE_RETURN, Key::Enter},
    {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, Key::Enter},
    {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, Key::Escape},
    {SDLK_SPACE, SDL_SCANCODE_SPACE, Key::Space},
    {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, Key::Backspace},
    {SDLK_TAB, SDL_SCANCODE_TAB, Key::Tab},
    {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, Key::PageUp},
    {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, Key::PageDown},
    {SDLK_HOME, SDL_SCANCODE_HOME, Key::Home},
    {SDLK_END, SDL_SCANCODE_END, Key::End},
    {SDLK_DELETE, SDL_SCANCODE_DELETE, Key::Delete},
    {SDLK_INSERT, SDL_SCANCODE_INSERT, Key::Insert},
    {SDLK_MINUS, SDL_SCANCODE_MINUS, Key::Minus},
    {SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, Key::Minus},
    {SDLK_PLUS, SDL_SCANCODE_EQUALS, Key::Plus},
    {SDLK_EQUALS, SDL_SCANCODE_EQUALS, Key::Plus},
    {SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, Key::Plus},
    {SDLK_COMMA, SDL_SCANCODE_COMMA, Key::Comma},
    {SDLK_PERIOD, SDL_SCANCODE_PERIOD, Key::Period},
    {SDLK_SLASH, SDL_SCANCODE_SLASH, Key::Slash},
    {SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, Key::MediaPlayPause},
    {SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP, Key::VolumeUp},
    {SDLK_VOLUMEDOWN, SDL_SCANCODE_VOLUMEDOWN, Key::VolumeDown},
    {SDLK_AUDIOMUTE, SDL_SCANCODE_AUDIOMUTE, Key::Mute},
};

}  // namespace

Key key_from_sdl(int32_t code) {
  // Letters are consecutive in both sets, so the offset carries over: SDLK_c is 2 past SDLK_a, and
  // 26 + 2 is Key::C.
  if (code >= SDLK_a && code <= SDLK_z)
    return static_cast<Key>(static_cast<int>(Key::A) + (code - SDLK_a));
  if (code >= SDLK_0 && code <= SDLK_9)
    return static_cast<Key>(static_cast<int>(Key::Num0) + (code - SDLK_0));
  // SDL puts keypad 0 after keypad 9, so it can't join this range and is tested on its own.
  if (code >= SDLK_KP_1 && code <= SDLK_KP_9)
    return static_cast<Key>(static_cast<int>(Key::Num1) + (code - SDLK_KP_1));
  if (code == SDLK_KP_0) return Key::Num0;
  if (code >= SDLK_F1 && code <= SDLK_F12)
    return static_cast<Key>(static_cast<int>(Key::F1) + (code - SDLK_F1));
  for (const auto& p : kNamed)
    if (p.sdl == code) return p.key;
  return Key::None;
}

int sdl_scancode_for(Key k) {
  auto v = static_cast<int>(k);
  if (k >= Key::A && k <= Key::Z) return SDL_SCANCODE_A + (v - static_cast<int>(Key::A));
  // Scancodes run 1 to 9 and then 0, unlike Key, where Num0 comes first; hence the separate case
  // for zero.
  if (k >= Key::Num1 && k <= Key::Num9) return SDL_SCANCODE_1 + (v - static_cast<int>(Key::Num1));
  if (k == Key::Num0) return SDL_SCANCODE_0;
  if (k >= Key::F1 && k <= Key::F12) return SDL_SCANCODE_F1 + (v - static_cast<int>(Key::F1));
  // The first matching row wins, so Enter injects the main Return key.
  for (const auto& p : kNamed)
    if (p.key == k) return p.scan;
  return 0;
}

}  // namespace nucleo
