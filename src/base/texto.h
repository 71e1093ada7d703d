#pragma once
// Text helpers shared by every module: UTF-8 checks and counting, the one line splitter,
// the trims, the lower-casers, and `fold_text`, the single normalisation used for searches
// and name matching. Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

bool is_valid_utf8(std::string_view s);
// Number of code points (s must be valid UTF-8).
size_t utf8_length(std::string_view s);
// The last `n` code points of s (s must be valid UTF-8); the cut falls on a boundary.
std::string_view utf8_last_chars(std::string_view s, size_t n);
// Replaces invalid sequences with U+FFFD.
std::string utf8_sanitize(std::string_view s);

// Every byte but the unreserved ones (letters, digits, "-._~") as "%XX", upper-case.
std::string percent_encode(std::string_view text);
// A query value's decoding: "+" is a space, "%XX" its byte, a "%" without two hex digits stays
// as it is; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode_query(std::string_view text);

// Unicode letters (any case, modifier, other) and numbers (decimal, letter, other).
bool is_letter_or_number(char32_t cp);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// A whole text of ASCII digits, optionally after one "+", as a number; nothing when it
// holds anything else, is empty or doesn't fit 64 bits.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);
// A TCP port as text: decimal digits only (no sign, no spaces), 1 to 65535.
std::optional<uint16_t> parse_port_text(std::string_view text);

// A number as the interface writes it: one decimal digit after a comma ("7,4"), with an
// explicit sign when asked ("+1,5", "-0,5"). Never the user's locale.
std::string one_decimal_text(double value, bool with_sign = false);

// XML character data: decodes &lt; &gt; &quot; &apos; &#39; &amp;, each once; nothing else.
std::string xml_unescape(std::string_view text);

// Lines split at "\n", one "\r" before each "\n" removed; a last line without a line end
// counts; an empty input gives no lines. Lines are kept as they are (no trimming).
std::vector<std::string_view> split_lines(std::string_view s);

// Unicode White_Space (the character property, not a locale's idea of it).
bool is_unicode_space(char32_t cp);

// ASCII white space (space, \t, \r, \n, \v, \f) trimmed at both ends.
std::string_view trim(std::string_view s);
// Unicode White_Space (`is_unicode_space`: no-break and ideographic spaces too) trimmed at
// both ends, or at the end only. Only well-formed UTF-8 counts: a stray byte is text.
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);

// A-Z to a-z; every other byte as it is, whatever the locale.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view s);

// Every character in its Unicode lower-case form (locale-independent, accents kept);
// invalid UTF-8 bytes are kept as they are. `fold_text` is the one that drops accents.
std::string lower_text(std::string_view s);

// Unicode lower case, then exactly à á â ã ä, ç, è é ê, ì í î, ò ó ô õ, ù ú û become
// a, c, e, i, o, u; every other character stays. One linear pass; ASCII fast path.
std::string fold_text(std::string_view s);
// The same, appended to `out` (no text of its own: for blocks of many folded texts).
void append_folded(std::string& out, std::string_view s);

}  // namespace base
