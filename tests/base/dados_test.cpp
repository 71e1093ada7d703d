#include "base/dados.h"

#include <gtest/gtest.h>

#include "apoio/apoio.h"

namespace {

using apoio::read_all;
using apoio::write_all;

TEST(DataFiles, LineListsRoundTripAndTolerateCrLf) {
  apoio::DataFolderScope scope;
  auto file = scope.data_folder() / "favoritos.txt";

  base::write_data_file("favoritos.txt", {});
  EXPECT_EQ(read_all(file), "");
  base::write_data_file("favoritos.txt", {"X"});
  EXPECT_EQ(read_all(file), "X");  // no line end after the last entry
  base::write_data_file("favoritos.txt", {"Globo", "SBT"});
  EXPECT_EQ(read_all(file), "Globo\nSBT");

  write_all(file, "A\r\n\r\nB\n \n");
  EXPECT_EQ(base::read_data_file("favoritos.txt"), (std::vector<std::string>{"A", "B", " "}));

  write_all(file, "ok\n\xFF\xFE");  // not UTF-8: the whole file counts as empty
  EXPECT_TRUE(base::read_data_file("favoritos.txt").empty());
  EXPECT_TRUE(base::read_data_file("nao-existe.txt").empty());
}

TEST(DataFiles, ToggleRemovesFirstCopyOrAppends) {
  std::vector<std::string> favs{"A", "B", "A"};
  EXPECT_FALSE(base::toggle_entry(favs, "A"));
  EXPECT_EQ(favs, (std::vector<std::string>{"B", "A"}));
  EXPECT_TRUE(base::toggle_entry(favs, "C"));
  EXPECT_EQ(favs, (std::vector<std::string>{"B", "A", "C"}));
  // Toggling a present name twice moves it to the end.
  base::toggle_entry(favs, "B");
  base::toggle_entry(favs, "B");
  EXPECT_EQ(favs, (std::vector<std::string>{"A", "C", "B"}));
}

TEST(DataFiles, SettingsAreTrimmedWholeFiles) {
  apoio::DataFolderScope scope;
  EXPECT_EQ(base::load_subtitle_language(), "");
  write_all(scope.data_folder() / "legenda-idioma.txt", "  eng\r\n");
  EXPECT_EQ(base::load_subtitle_language(), "eng");
  base::save_subtitle_language("pob");
  EXPECT_EQ(read_all(scope.data_folder() / "legenda-idioma.txt"), "pob");
  base::save_subtitle_language("");
  EXPECT_EQ(read_all(scope.data_folder() / "legenda-idioma.txt"), "");
}

TEST(DataFiles, RecentRadiosNewestFirstUniqueAtMostTwelve) {
  apoio::DataFolderScope scope;
  auto file = scope.data_folder() / "radios-recentes.txt";
  write_all(file, " Band FM \n   \nJovem Pan");
  EXPECT_EQ(base::load_recent_radios(), (std::vector<std::string>{" Band FM ", "Jovem Pan"}));

  for (int i = 0; i < 14; ++i) base::push_recent_radio("R" + std::to_string(i));
  base::push_recent_radio("R5");
  auto list = base::load_recent_radios();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[0], "R5");
  EXPECT_EQ(list[1], "R13");
  EXPECT_EQ(std::count(list.begin(), list.end(), "R5"), 1);
}

TEST(DataFolder, FilesAndFoldersArePrivate) {
  apoio::DataFolderScope scope;
  base::write_data_file("favoritos.txt", {"A"});
  auto perms = std::filesystem::status(scope.data_folder() / "favoritos.txt").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::group_all, std::filesystem::perms::none);
  EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
  auto dir = std::filesystem::status(scope.data_folder()).permissions();
  EXPECT_EQ(dir & std::filesystem::perms::others_all, std::filesystem::perms::none);
}

}  // namespace
