/*
 * Checks how a bar-separated radio list becomes entries, how a radio's name places it in a genre
 * group, and how the saved list is read at start-up. The first two work on plain strings, while
 * the last needs a data folder set up by the test before it loads anything.
 */
#include "catalogo/radio.h"

#include <gtest/gtest.h>

#include "apoio/apoio.h"

namespace {

// A bad name or address drops the whole line, but a bad picture drops only the picture.
TEST(RadioList, LineTable) {
  const struct {
    const char* text;
    const char* expected;  // name|url|logo per radio, ";"-separated
    const char* why;
  } cases[] = {
      {"Rádio A | http://a/stream \n", "Rádio A|http://a/stream|-;", "no picture, parts trimmed"},
      {"A|http://a|http://a/logo.png|lixo|mais\n", "A|http://a|http://a/logo.png;",
       "after a third bar: ignored"},
      {"A|http://a|logo.png\n", "A|http://a|-;", "a file name is not a picture address"},
      {"A|http://a|htt\n", "A|http://a|-;", "too short for an address"},
      {"A|http://1\nA|http://2\na|http://3\n", "A|http://1|-;a|http://3|-;",
       "first of a name wins; case matters"},
      {"sem barra\n|http://x\nB|ftp://x\nC|HTTP://x\nD|htt\n", "", "malformed lines skipped"},
      {"A|http://1\r\nB|http://2", "A|http://1|-;B|http://2|-;", "CRLF and a last line without LF"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& r : catalogo::collect_radio_entries(c.text))
      got += r.name + "|" + r.url + "|" + r.logo.value_or("-") + ";";
    EXPECT_EQ(got, c.expected) << c.why;
  }
}

// The name is folded and given a trailing blank before matching, so "Rádio Fé" ends in "fe " and
// matches, while "feliz fm " does not contain it.
TEST(RadioList, GenreGroups) {
  const struct {
    const char* name;
    const char* group;  // nullptr: none
  } cases[] = {
      {"Rádio Fé", "Gospel e católicas"},  // folded to "fe", then the trailing blank
      {"NEWS Rock FM", "Rock"},            // first group wins
      {"CBN São Paulo", "Notícias e esporte"},
      {"Transamérica Pop", "Pop e hits"},  // "pop"
      {"Forró do Nordeste", "Sertanejo, MPB e samba"},
      {"Cultura FM", "Clássica e jazz"},
      {"Feliz FM", nullptr},  // "fe" must be followed by a blank
      {"Rádio Qualquer", nullptr},
  };
  for (const auto& c : cases) {
    auto g = catalogo::radio_genre_group(c.name);
    if (c.group) {
      EXPECT_EQ(g, std::optional<std::string_view>(c.group)) << c.name;
    } else {
      // The message is built only when the check fails, which means the group has a value, so
      // reading *g is valid there.
      EXPECT_FALSE(g.has_value()) << c.name << " -> " << *g;
    }
  }
}

TEST(RadioList, StartUpCacheTakesAnyCount) {
  // Must exist before the first load, since the loader takes no path and reads from this folder.
  apoio::DataFolderScope scope;
  // A missing file gives an empty list, not an error.
  EXPECT_TRUE(catalogo::load_radio_cache().empty());
  apoio::write_all(scope.data_folder() / "radios.txt", "A|http://a\nB|http://b\n");
  EXPECT_EQ(catalogo::load_radio_cache().size(), 2u);
  // The byte 0xFF cannot occur in UTF-8. The line is otherwise well formed, so only the encoding
  // check can empty the result.
  apoio::write_all(scope.data_folder() / "radios.txt", "A|http://\xff\n");
  EXPECT_TRUE(catalogo::load_radio_cache().empty()) << "not UTF-8";
}

}  // namespace
