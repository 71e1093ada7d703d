/*
 * Tests, trims and dates title strings, keeping no state between calls. The name test and the
 * suffix removal narrow a view of the caller's text. The year lookup prefers the date text and
 * falls back to the title; either candidate passes the same range check, whose upper bound comes
 * from the local clock or from the caller.
 */
#include "catalogo/titulo.h"

#include <utf8proc.h>

#include <ctime>
#include <optional>

#include "base/texto.h"
#include "plataforma/relogio.h"

namespace catalogo {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Four bytes read as an unsigned decimal number; one leading "+" is allowed.
std::optional<uint32_t> four_byte_number(std::string_view s) {
  if (s.size() != 4) return std::nullopt;
  // The sign counts as one of the four bytes, so "+201" gives 201, which the year range then
  // rejects.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

int current_local_year() {
  const auto now = static_cast<std::time_t>(plataforma::now_unix_seconds());
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

bool title_has_name_text(std::string_view title) {
  if (title.empty()) return false;
  // "Up (2009)" is cut to "Up" at the last " (" before letters are looked for.
  if (title.ends_with(')') && title.find(" (") != std::string_view::npos) {
    title = title.substr(0, title.rfind(" ("));
    if (title.empty()) return false;
  } else if (title.starts_with('(') && title.ends_with(')')) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(title.data());
  const auto size = static_cast<utf8proc_ssize_t>(title.size());
  for (utf8proc_ssize_t i = 0; i < size;) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(bytes + i, size - i, &cp);
    if (n <= 0) {
      // A malformed byte is stepped over alone, so it doesn't hide the letters after it.
      ++i;
      continue;
    }
    if (base::is_letter_or_number(static_cast<char32_t>(cp))) return true;
    i += n;
  }
  return false;
}

std::string strip_year_suffix(std::string_view title) {
  // Titles come from many lists and end in no-break and ideographic spaces too.
  std::string_view s = base::trim_unicode_end(title);
  // Longer than the six bytes of "(2019)", so a title that is just a year keeps it.
  if (s.size() > 6) {
    const std::string_view tail = s.substr(s.size() - 6);
    if (tail.front() == '(' && tail.back() == ')' && is_ascii_digit(tail[1]) &&
        is_ascii_digit(tail[2]) && is_ascii_digit(tail[3]) && is_ascii_digit(tail[4])) {
      s = base::trim_unicode_end(s.substr(0, s.size() - 6));
    }
  }
  return std::string(s);
}

uint32_t parse_year_from_title(std::string_view title, std::string_view date) {
  return parse_year_from_title(title, date, current_local_year() + 1);
}

uint32_t parse_year_from_title(std::string_view title, std::string_view date, int32_t max_year) {
  std::optional<uint32_t> candidate;
  if (date.size() >= 4) candidate = four_byte_number(date.substr(0, 4));
  if (!candidate) {
    const std::string_view t = base::trim_unicode_end(title);
    // In "Up (2009)", nine bytes, the four from offset 4 are "2009".
    if (t.size() > 5 && t.ends_with(')')) candidate = four_byte_number(t.substr(t.size() - 5, 4));
  }
  if (!candidate) return 0;
  const auto year = static_cast<int64_t>(*candidate);
  if (year < 1900 || year > max_year) return 0;
  return *candidate;
}

}  // namespace catalogo
