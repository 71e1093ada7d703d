#include "catalogo/titulo.h"

#include <gtest/gtest.h>

#include <ctime>

#include "plataforma/relogio.h"

namespace {

TEST(TitleText, HasNameText) {
  const struct {
    const char* title;
    bool expected;
  } cases[] = {
      {"", false},    {"(2019)", false}, {" (2019)", false},     {"?!... -", false},
      {"Élan", true}, {"É", true},       {"Filme (2019)", true}, {"(sem nome", true},
      {"(((", false}, {"7", true},       {"東京", true},         {"Nome (extra) (2019)", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogo::title_has_name_text(c.title), c.expected) << c.title;
}

TEST(TitleText, StripYearSuffix) {
  const struct {
    const char* title;
    const char* expected;
  } cases[] = {
      {"Filme  (2019) ", "Filme"},
      {"(2019)", "(2019)"},  // six bytes: unchanged
      {"Filme (19)", "Filme (19)"},
      {"   ", ""},
      {"Filme (abcd)", "Filme (abcd)"},
      {"X(2019)", "X"},
      {" (2019)", ""},                  // all-blank rest
      {"Filme (2019)\u00a0", "Filme"},  // a no-break space counts as white space
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogo::strip_year_suffix(c.title), c.expected) << c.title;
}

TEST(TitleText, ParseYear) {
  // Pin the clock to 2026-06-15 12:00 UTC (a mid-year date, so every zone agrees on the year).
  plataforma::set_test_clock(uint64_t{1781524800} * 1'000'000'000ULL);
  const struct {
    const char* title;
    const char* date;
    uint32_t expected;
  } cases[] = {
      {"Qualquer (1999)", "2019-05-01", 2019},  // the date wins
      {"Qualquer (1999)", "1850-01-01", 0},     // date below 1900: the title is not looked at
      {"Qualquer (1999)", "", 1999},
      {"Qualquer 1999)", "", 1999},        // without the opening parenthesis
      {"Qualquer (1999)  ", "abc", 1999},  // a short date is not a number
      {"Qualquer (1999)", "+201", 0},      // "+" then three digits: 201
      {"Futuro (2027)", "", 2027},         // this year + 1
      {"Futuro (2028)", "", 0},            // two above
      {"(1999)", "", 1999},
      {"1999)", "", 0},  // not longer than 5 bytes
      {"Sem ano", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogo::parse_year_from_title(c.title, c.date), c.expected)
        << c.title << " / " << c.date;
  plataforma::set_test_clock(std::nullopt);
}

}  // namespace
