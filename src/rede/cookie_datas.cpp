#include "rede/cookie_datas.h"

#include <array>
#include <limits>

namespace rede {

namespace {

bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_date_digit(char c) {
  return c >= '0' && c <= '9';
}

// 1 to `most` digits at `at`, the value and where they end; nothing for none or too many.
std::optional<int> date_digits(std::string_view token, size_t& at, size_t least, size_t most) {
  size_t end = at;
  while (end < token.size() && is_date_digit(token[end])) ++end;
  if (end - at < least || end - at > most) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < end; ++i) value = value * 10 + (token[i] - '0');
  at = end;
  return value;
}

// "hh:mm:ss", each field one or two digits, then anything not a digit.
std::optional<std::array<int, 3>> date_time_token(std::string_view token) {
  std::array<int, 3> hms{};
  size_t at = 0;
  for (size_t field = 0; field < 3; ++field) {
    if (field > 0) {
      if (at >= token.size() || token[at] != ':') return std::nullopt;
      ++at;
    }
    const auto value = date_digits(token, at, 1, 2);
    if (!value) return std::nullopt;
    hms[field] = *value;
  }
  return hms;
}

// Digits (between `least` and `most` of them) that end the token or are followed by
// anything not a digit, which is ignored.
std::optional<int> date_number_token(std::string_view token, size_t least, size_t most) {
  size_t at = 0;
  return date_digits(token, at, least, most);
}

// Only a month's first three letters count: "Jan", "JANUARY" and "janvier" are January.
std::optional<int> date_month_token(std::string_view token) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return std::nullopt;
  char lower[3];
  for (size_t i = 0; i < 3; ++i)
    lower[i] = token[i] >= 'A' && token[i] <= 'Z' ? static_cast<char>(token[i] + 32) : token[i];
  for (int m = 0; m < 12; ++m)
    if (std::string_view(lower, 3) == kMonths[m]) return m + 1;
  return std::nullopt;
}

bool is_leap_year(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_since_epoch(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t of_era = y - era * 400;
  const int64_t of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t of_the_era = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_the_era - 719468;
}

}  // namespace

std::optional<int64_t> parse_cookie_date(std::string_view text) {
  std::optional<std::array<int, 3>> time;
  std::optional<int> day, month, year;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_date_delimiter(static_cast<unsigned char>(text[at]))) ++at;
    const size_t start = at;
    while (at < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[at]))) ++at;
    const std::string_view token = text.substr(start, at - start);
    if (token.empty()) break;
    // Each token is the first kind it can be that is still missing, in this order.
    if (!time && (time = date_time_token(token))) continue;
    if (!day && (day = date_number_token(token, 1, 2))) continue;
    if (!month && (month = date_month_token(token))) continue;
    if (!year) year = date_number_token(token, 2, 4);
  }
  if (!time || !day || !month || !year) return std::nullopt;
  int64_t y = *year;
  if (y >= 70 && y <= 99) {
    y += 1900;
  } else if (y <= 69) {
    y += 2000;
  }
  const auto [hour, minute, second] = *time;
  if (y < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (*day < 1 || *day > days_in_month(y, *month)) return std::nullopt;
  return days_since_epoch(y, *month, *day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<int64_t> parse_max_age(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (!is_date_digit(c)) return std::nullopt;
    if (value <= (std::numeric_limits<int64_t>::max() - 9) / 10)
      value = value * 10 + (c - '0');
    else
      value = std::numeric_limits<int64_t>::max();
  }
  return negative ? -value : value;
}

}  // namespace rede
