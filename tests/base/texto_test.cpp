#include "base/texto.h"

#include <gtest/gtest.h>

namespace {

TEST(FoldText, AccentTable) {
  const struct { const char* in; const char* out; } cases[] = {
      {"AÇÃO", "acao"},
      {"Música Ümit Åsa Niño", "musica ümit åsa niño"},
      {"ÉÈÊË", "eeeë"},
      {"", ""},
      {"àáâãä ç èéê ìíî òóôõ ùúû", "aaaaa c eee iii oooo uuu"},
      {"åæëïðñö÷ø üýÿ", "åæëïðñö÷ø üýÿ"},  // in the Latin-1 range but not folded
      {"ΟΔΟΣ", "οδος"},                   // final capital sigma lower-cases to ς
      {"ΣΑ", "σα"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::fold_text(c.in), c.out) << c.in;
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

TEST(Utf8, ValidityAndCounting) {
  EXPECT_TRUE(base::is_valid_utf8("ação — ok"));
  EXPECT_FALSE(base::is_valid_utf8("\xC3"));
  EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(base::utf8_length("ação—"), 5u);
  EXPECT_EQ(base::utf8_last_chars("aãb—c", 3), "b—c");
  EXPECT_EQ(base::utf8_sanitize("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
