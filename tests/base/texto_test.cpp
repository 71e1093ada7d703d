#include "base/texto.h"

#include <gtest/gtest.h>

namespace {

TEST(FoldText, AccentTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"AÇÃO", "acao"},
      {"Música Ümit Åsa Niño", "musica ümit åsa niño"},
      {"ÉÈÊË", "eeeë"},
      {"", ""},
      {"àáâãä ç èéê ìíî òóôõ ùúû", "aaaaa c eee iii oooo uuu"},
      {"åæëïðñö÷ø üýÿ", "åæëïðñö÷ø üýÿ"},  // in the Latin-1 range but not folded
      {"ΟΔΟΣ", "οδος"},                    // final capital sigma lower-cases to ς
      {"ΣΑ", "σα"},
      {"Σ", "σ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::fold_text(c.in), c.out) << c.in;
    // Appended after a letter: the text folds on its own (a leading sigma stays medial).
    std::string block = "x";
    base::append_folded(block, c.in);
    EXPECT_EQ(block, std::string("x") + c.out) << c.in;
  }
}

TEST(Trim, AsciiAndUnicodeWhiteSpace) {
  const struct {
    std::string_view in, ascii, unicode, unicode_end;
  } cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {"  z y  ", "z y", "z y", "  z y"},
      // no-break, ideographic, en and line-separator spaces, and NEL: Unicode only
      {"\xC2\xA0z\xE3\x80\x80", "\xC2\xA0z\xE3\x80\x80", "z", "\xC2\xA0z"},
      {"\xE2\x80\x82z\xE2\x80\xA8\xC2\x85", "\xE2\x80\x82z\xE2\x80\xA8\xC2\x85", "z",
       "\xE2\x80\x82z"},
      {"\xC2\xA0\xE3\x80\x80", "\xC2\xA0\xE3\x80\x80", "", ""},
      // not White_Space: zero-width space and BOM; à ends in the byte of a no-break space
      {"\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF",
       "\xE2\x80\x8Bz\xEF\xBB\xBF"},
      {"z\xC3\xA0", "z\xC3\xA0", "z\xC3\xA0", "z\xC3\xA0"},
      // malformed UTF-8 is text: stray no-break bytes, a cut space, an overlong space
      {"\xA0z\xA0", "\xA0z\xA0", "\xA0z\xA0", "\xA0z\xA0"},
      {"z \xE3\x80", "z \xE3\x80", "z \xE3\x80", "z \xE3\x80"},
      {"\xC0\xA0z\xC0\xA0", "\xC0\xA0z\xC0\xA0", "\xC0\xA0z\xC0\xA0", "\xC0\xA0z\xC0\xA0"},
      {"z\x80\x80\x80\x80 ", "z\x80\x80\x80\x80", "z\x80\x80\x80\x80", "z\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::trim(c.in), c.ascii) << c.in;
    EXPECT_EQ(base::trim_unicode(c.in), c.unicode) << c.in;
    EXPECT_EQ(base::trim_unicode_end(c.in), c.unicode_end) << c.in;
  }
}

TEST(LowerCase, AsciiOnlyAndFullUnicode) {
  const struct {
    std::string_view in, ascii, unicode;
  } cases[] = {
      {"", "", ""},
      {"HTTPS://Host.COM/A?B=Z", "https://host.com/a?b=z", "https://host.com/a?b=z"},
      {"@[`{ 09", "@[`{ 09", "@[`{ 09"},                                         // A-Z's neighbours
      {"\xC3\x89GUA \xC3\x87", "\xC3\x89gua \xC3\x87", "\xC3\xA9gua \xC3\xA7"},  // ÉGUA Ç
      {"\xCE\x91\xCE\xA3", "\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x83"},  // ΑΣ: no final-sigma rule
      {"Q\xFFZ\xC3", "q\xFFz\xC3", "q\xFFz\xC3"},                    // invalid bytes kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::ascii_lower(c.in), c.ascii) << c.in;
    EXPECT_EQ(base::lower_text(c.in), c.unicode) << c.in;
  }
  static_assert(base::ascii_lower('Q') == 'q' && base::ascii_lower('\xC3') == '\xC3');
}

TEST(SplitLines, KeepsBlanksDropsCarriageReturns) {
  auto lines = base::split_lines("A\r\n\r\nB\n \n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "A");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "B");
  EXPECT_EQ(lines[3], " ");
  EXPECT_TRUE(base::split_lines("").empty());
  EXPECT_EQ(base::split_lines("x").size(), 1u);
}

TEST(OneDecimal, CommaAndRounding) {
  const struct {
    double value;
    bool sign;
    const char* text;
  } cases[] = {
      {7.34, false, "7,3"}, {8, false, "8,0"},    {9.96, false, "10,0"},  // rounds up a digit
      {1.5, true, "+1,5"},  {-0.5, true, "-0,5"}, {0.04, true, "+0,0"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::one_decimal_text(c.value, c.sign), c.text) << c.value;
}

TEST(Utf8, ValidityAndCounting) {
  EXPECT_TRUE(base::is_valid_utf8("ação — ok"));
  EXPECT_FALSE(base::is_valid_utf8("\xC3"));
  EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(base::utf8_length("ação—"), 5u);
  EXPECT_EQ(base::utf8_last_chars("aãb—c", 3), "b—c");
  EXPECT_EQ(base::utf8_sanitize("a\xFF"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
}

// Ports of the local servers' switches and of a proxy's authority: digits only, 1-65535.
TEST(PortText, DigitsOnlyInRange) {
  EXPECT_EQ(base::parse_port_text("8899"), 8899);
  EXPECT_EQ(base::parse_port_text("65535"), 65535);
  for (const char* bad : {"", "0", "65536", "+80", " 80", "80 ", "8o", "123456"})
    EXPECT_EQ(base::parse_port_text(bad), std::nullopt) << bad;
}

}  // namespace
