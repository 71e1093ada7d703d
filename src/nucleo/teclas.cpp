/*
 * Turns raw bytes into key codes and key codes into names, with kKeyCount as the limit in both
 * directions.
 */
#include "nucleo/teclas.h"

#include <array>

namespace nucleo {

std::optional<Key> key_from_byte(uint8_t b) {
  // Zero is refused because None is not a key. With 73 codes, 26 gives A, 72 gives Mute and 73
  // gives nothing.
  if (b == 0 || b >= kKeyCount) return std::nullopt;
  return static_cast<Key>(b);
}

std::string_view key_name(Key k) {
  // Indexed by the enum's value, so the order must match Key exactly; a missing entry would shift
  // every later name.
  static constexpr std::array<std::string_view, kKeyCount> names = {
      "None",     "ArrowUp",    "ArrowDown", "ArrowLeft", "ArrowRight", "Enter", "Escape",
      "Space",    "Backspace",  "Tab",       "PageUp",    "PageDown",   "Home",  "End",
      "Delete",   "Insert",     "0",         "1",         "2",          "3",     "4",
      "5",        "6",          "7",         "8",         "9",          "A",     "B",
      "C",        "D",          "E",         "F",         "G",          "H",     "I",
      "J",        "K",          "L",         "M",         "N",          "O",     "P",
      "Q",        "R",          "S",         "T",         "U",          "V",     "W",
      "X",        "Y",          "Z",         "F1",        "F2",         "F3",    "F4",
      "F5",       "F6",         "F7",        "F8",        "F9",         "F10",   "F11",
      "F12",      "Minus",      "Plus",      "Comma",     "Period",     "Slash", "MediaPlayPause",
      "VolumeUp", "VolumeDown", "Mute"};
  auto i = static_cast<uint8_t>(k);
  // A Key cast from an out-of-range number must not index past the table.
  return i < kKeyCount ? names[i] : "None";
}

}  // namespace nucleo
