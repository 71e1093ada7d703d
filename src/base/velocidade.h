#pragma once
// The text of a playback speed, shared by the player's speed menu and the settings page:
// the shortest decimal that reads back as the same float ("1", "1.25"), then "×".
// Pure; any thread.
#include <charconv>
#include <string>

namespace base {

// "1", "0.75", "1.5": `std::to_chars` gives the shortest round trip, "." and no ".0".
inline std::string speed_number_text(float speed) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, speed);
  return std::string(buf, r.ptr);
}

inline std::string speed_label(float speed) {
  return speed_number_text(speed) + "×";
}

}  // namespace base
