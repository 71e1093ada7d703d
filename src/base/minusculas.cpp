/*
 * Lowers text one code point at a time: ASCII by arithmetic, the rest decoded, mapped and encoded
 * again through utf8proc.
 */
#include "base/minusculas.h"

#include <utf8proc.h>

namespace base {

std::string lower_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  const auto size = static_cast<utf8proc_ssize_t>(s.size());
  for (utf8proc_ssize_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &cp);
    // Copying one byte and moving on by one keeps the loop advancing through broken input.
    if (n <= 0) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_uint8_t buf[4];
    const auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    // Advances by the bytes read, which may differ from those written: the Kelvin sign takes three
    // bytes and its lower case, k, takes one.
    i += n;
  }
  return out;
}

}  // namespace base
