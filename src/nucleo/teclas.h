#pragma once
// The project-wide key code: one byte per key. The keyboard (through SDL), the web remote
// and the phone all speak it, so a key from any of them reaches the same handler.
// Values are fixed: the web remote page and the phones send them as numbers.
#include <cstdint>
#include <optional>
#include <string_view>

namespace nucleo {

enum class Key : uint8_t {
  None = 0,
  ArrowUp = 1,
  ArrowDown = 2,
  ArrowLeft = 3,
  ArrowRight = 4,
  Enter = 5,
  Escape = 6,
  Space = 7,
  Backspace = 8,
  Tab = 9,
  PageUp = 10,
  PageDown = 11,
  Home = 12,
  End = 13,
  Delete = 14,
  Insert = 15,
  Num0 = 16,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  A = 26,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  F1 = 52,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Minus = 64,
  Plus = 65,
  Comma = 66,
  Period = 67,
  Slash = 68,
  // Media keys some keyboards and gamepad mappers produce.
  MediaPlayPause = 69,
  VolumeUp = 70,
  VolumeDown = 71,
  Mute = 72,
};

inline constexpr uint8_t kKeyCount = 73;

// Modifier bits of a key event.
enum KeyModifier : uint8_t { kModShift = 1, kModCtrl = 2, kModAlt = 4 };

// A byte from the web remote or the phone: the key, or nothing when it names none.
std::optional<Key> key_from_byte(uint8_t b);
// Short English name for logs and tests ("ArrowUp", "A", "F5").
std::string_view key_name(Key k);

// SDL keycode → key (implemented with SDL's names in teclas_gui.cpp); None when unmapped.
Key key_from_sdl(int32_t sdl_keycode);
// Key → SDL scancode, for injecting a key into the GUI toolkit; 0 when none.
int sdl_scancode_for(Key k);

}  // namespace nucleo
