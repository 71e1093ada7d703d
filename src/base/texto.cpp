/*
 * Checks, converts and compares UTF-8 text, and parses the small text formats around it: numbers,
 * ports, lines, percent escapes and XML entities. `decode` is the strict reader under validation,
 * sanitizing, Unicode trimming and case changes; it answers 0 for a bad sequence, and each caller
 * decides whether to refuse, replace or keep that byte. `encode` writes code points back through
 * utf8proc. Functions that return a `string_view` give a part of their input without copying, so
 * the input must outlive the result. No state is kept between calls.
 */
#include "base/texto.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <utf8proc.h>

namespace base {
namespace {

// Decodes one code point at s[i]; returns its length or 0 when the sequence is invalid.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they get
  // length 0, as does a stray continuation byte.
  size_t len = (c >= 0xC2 && c <= 0xDF)   ? 2
               : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4
                                          : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  if (len == 2) cp = ((c & 0x1F) << 6) | (b(1) & 0x3F);
  if (len == 3) {
    cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Refuses overlong forms (E0 80 80 would be U+0000) and surrogates (ED A0 80 would be U+D800),
    // which the byte patterns alone let through.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  if (len == 4) {
    cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return len;
}

void encode(char32_t cp, std::string& out) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool is_cased_letter(char32_t cp) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

// Expects a code point already in lower case; 0 means no plain letter stands for it. The ranges
// have gaps: "ä" folds to "a", but "ñ", "ö" and "ü" are left as they are.
char fold_latin(char32_t cp) {
  if (cp >= 0xE0 && cp <= 0xE4) return 'a';
  if (cp == 0xE7) return 'c';
  if (cp >= 0xE8 && cp <= 0xEA) return 'e';
  if (cp >= 0xEC && cp <= 0xEE) return 'i';
  if (cp >= 0xF2 && cp <= 0xF5) return 'o';
  if (cp >= 0xF9 && cp <= 0xFB) return 'u';
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that aren't continuations, one per character: "não" is 4 bytes and gives 3.
  // Nothing is validated here.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view utf8_last_chars(std::string_view s, size_t n) {
  size_t i = s.size();
  // Walks back and counts a character only at its first byte, so the cut never falls inside a
  // valid one: the last 2 of "não" are "ão". With fewer than `n` characters the whole text comes
  // back.
  while (i > 0 && n > 0) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) --n;
  }
  return s.substr(i);
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string one_decimal_text(double value, bool with_sign) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, with_sign ? "%+.1f" : "%.1f", value);
  // `snprintf` returns the length the full text would have, which for a huge value such as 1e300
  // exceeds the buffer; the clamp keeps the string to the bytes really written.
  std::string s(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The byte must be unsigned: a negative `char` shifted right would index outside `kHex`. "é" (C3
  // A9) becomes "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode_query(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An incomplete or non-hexadecimal escape stays as written: "%4" and "%zz" come out unchanged,
    // while "%41" gives 4 * 16 + 1 = 65, "A".
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Sanitized only after all escapes are decoded, because one character may span several of them,
  // as "%C3%A9" does.
  return utf8_sanitize(bytes);
}

std::string utf8_sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    // Advances a single byte after a failure, so a valid character right behind a bad byte
    // survives. A truncated E2 82 therefore gives two U+FFFD.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  encode(cp, out);
}

bool is_letter_or_number(char32_t cp) {
  if (cp < 128)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so `n` never wraps: with n = 1844674407370955161 a last digit 5
    // gives exactly UINT64_MAX, and 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<uint16_t> parse_port_text(std::string_view text) {
  // Five digits at most keep `value` within 99999, so it can't overflow. Leading zeros count
  // towards the five: "00080" is port 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A final line break adds no empty line: "a\r\nb\n" gives "a" and "b". Empty lines in between
  // are kept, and a CR is removed only before a LF.
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    std::string_view line = s.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_unicode_end(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    // Back to the first byte of the last character; a character has at most 4 bytes.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    // The decoded length must reach exactly to the end; otherwise the tail is malformed, and
    // trimming stops rather than cut into it.
    if (decode(s, start, cp) != s.size() - start || !is_unicode_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view trim_unicode(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    size_t n = decode(s, 0, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  return trim_unicode_end(s);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// Lowers the case but keeps accents, unlike `fold_text`: "É" becomes "é" here and "e" there.
std::string lower_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += ascii_lower(static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t n = decode(s, i, cp);
    if (n == 0) {  // not UTF-8: keep the byte as it is
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    encode(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))), out);
    i += n;
  }
  return out;
}

std::string fold_text(std::string_view s) {
  std::string out;
  append_folded(out, s);
  return out;
}

// Appends a form of `s` for comparing without case or common Latin accents: "Ação" gives "acao".
// `s` must not view `out`, whose buffer may move as it grows. What `out` held before is neither
// changed nor looked at.
void append_folded(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out.reserve(start + s.size());
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // A run of ASCII at once: most names are nothing else.
      size_t end = i + 1;
      while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
      const size_t at = out.size();
      out.resize(at + (end - i));
      for (char* o = out.data() + at; i < end; ++i) *o++ = ascii_lower(s[i]);
      continue;
    }
    size_t n = decode(s, i, cp);
    if (n == 0) {  // not UTF-8: keep the byte as it is
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    i += n;
    if (cp == 0x130) {  // İ: full lower-case mapping is i + combining dot above
      out += "i\xCC\x87";
      continue;
    }
    if (cp == 0x3A3) {  // final sigma: after a cased letter and not before one
      char32_t next = 0;
      bool before_letter = i < s.size() && decode(s, i, next) > 0 && is_cased_letter(next);
      bool after_letter = [&] {
        // Steps back over continuation bytes to the last character written in this call. Reading
        // `out` works because lowering leaves a cased letter cased. "ΟΔΟΣ" thus ends in U+03C2,
        // while a sigma that starts a word gets U+03C3.
        size_t k = out.size();
        while (k > start && (static_cast<unsigned char>(out[k - 1]) & 0xC0) == 0x80) --k;
        if (k == start) return false;
        char32_t prev;
        return decode(out, k - 1, prev) > 0 && is_cased_letter(prev);
      }();
      encode(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
      continue;
    }
    char32_t lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
    if (char f = fold_latin(lower)) {
      out += f;
    } else {
      encode(lower, out);
    }
  }
}

std::string xml_unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'},    {"&gt;", '>'},   {"&quot;", '"'},
      {"&apos;", '\''}, {"&#39;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::string_view rest = text.substr(amp);
    bool decoded = false;
    // Decoded text is not scanned again, so "&amp;lt;" gives "&lt;" and not "<". An entity outside
    // the table keeps its "&" and the rest follows as plain text.
    for (const auto& [entity, ch] : kEntities) {
      if (rest.starts_with(entity)) {
        out += ch;
        i = amp + entity.size();
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

}  // namespace base
