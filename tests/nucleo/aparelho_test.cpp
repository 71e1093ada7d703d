/*
 * Runs the device id, the unclean-exit marker and the cleanup of leftover temporary files against
 * real files in a data folder made for each case. Apart from the id format test, each test
 * prepares the folder first, calls the function, then reads the folder back, because the files
 * left behind matter as much as the returned value. The marker test depends on call order: the
 * first check plants the marker that the second one finds.
 */
#include "nucleo/aparelho.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "apoio/apoio.h"

namespace {

TEST(DeviceId, FormIsAVersionFourUuid) {
  // The fixed 4 is the UUID version digit and [89ab] the variant digit; the other digits come from
  // the seed.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  // All-zero and all-one seeds show that the fixed digits hold whichever bits the seed carries. 0
  // and 1 differ only in the lowest bit, so three distinct ids mean that bit survives.
  for (unsigned __int128 seed :
       {(unsigned __int128)0, (unsigned __int128)1, ~(unsigned __int128)0}) {
    std::string id = nucleo::device_id_from_seed(seed);
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(std::regex_match(nucleo::new_device_id(), form));
  EXPECT_EQ(nucleo::device_id_from_seed(7), nucleo::device_id_from_seed(7));
}

TEST(DeviceId, FileCases) {
  const struct {
    const char* content;  // nullptr: no file
    const char* kept_id;  // the id taken from the file, which stays as it was; nullptr: a new id
    const char* why;
  } cases[] = {
      {nullptr, nullptr, "missing file"},
      {"  0f0e7a52-1c53-4d7e-9b1e-8c2f4a6b5d3e \r\n", "0f0e7a52-1c53-4d7e-9b1e-8c2f4a6b5d3e",
       "id between blanks"},
      {"0123456789012345678901234567890", nullptr, "31 characters"},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "any 32 characters"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
       "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
       nullptr, "not UTF-8"},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps an id written by one row from being found by the next.
    apoio::DataFolderScope scope;
    auto file = scope.data_folder() / "aparelho.txt";
    if (c.content) apoio::write_all(file, c.content);
    std::string id = nucleo::load_or_create_device_id();
    if (c.kept_id) {
      EXPECT_EQ(id, c.kept_id) << c.why;
      // The blanks are trimmed from the returned id only; the file keeps them.
      EXPECT_EQ(apoio::read_all(file), c.content) << c.why;
    } else {
      EXPECT_EQ(id.size(), 36u) << c.why;
      // The new id must be stored exactly as returned, or the next start would report another
      // device.
      EXPECT_EQ(apoio::read_all(file), id) << c.why;
    }
  }
}

TEST(UncleanExit, MarkerCases) {
  {
    apoio::DataFolderScope scope;
    apoio::write_all(scope.data_folder() / "crash.log", "antigo\n");
    EXPECT_FALSE(nucleo::unclean_exit_check());
    EXPECT_EQ(apoio::read_all(scope.data_folder() / "crash.log"), "antigo\n");  // untouched
    EXPECT_EQ(apoio::read_all(scope.data_folder() / "app-rodando.flag"), "1");

    EXPECT_TRUE(nucleo::unclean_exit_check());  // marker left by the "previous run"
    std::string log = apoio::read_all(scope.data_folder() / "crash.log");
    // regex_match covers the whole text, so this also proves that the old "antigo" line was
    // replaced, not appended to.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\[\d\d/\d\d \d\d:\d\d:\d\d\] fechamento inesperado detectado\n)")))
        << log;

    nucleo::remove_running_marker();
    EXPECT_FALSE(std::filesystem::exists(scope.data_folder() / "app-rodando.flag"));
  }
  {
    apoio::DataFolderScope scope;  // a folder in the marker's place counts as found
    std::filesystem::create_directories(scope.data_folder() / "app-rodando.flag");
    EXPECT_TRUE(nucleo::unclean_exit_check());
    EXPECT_TRUE(std::filesystem::is_directory(scope.data_folder() / "app-rodando.flag"));
  }
}

}  // namespace

TEST(StaleTemporaries, OnlyTheProgramsOwnGo) {
  namespace fs = std::filesystem;
  apoio::DataFolderScope scope;
  const fs::path data = scope.data_folder();
  fs::create_directories(data / "vod");
  // "backup" has six letters like a real suffix, so only the unknown base name saves that file.
  const struct {
    fs::path name;
    bool removed;
    const char* why;
  } cases[] = {
      {"ultimo-canal.txt.G8Ze6W", true, "an earlier version's temporary of a file of ours"},
      {"progresso.json.quorvex-temp-a1B2c3", true, "the marked form"},
      {"vod/filmes-A.txt.quorvex-temp-Zz9900", true, "the marked form in the on-demand cache"},
      {"notas.txt.backup", false, "a user's file with a six-letter suffix"},
      {"ultimo-canal.txt.G8Ze6", false, "five characters"},
      {"ultimo-canal.txt.G8Ze6W7", false, "seven characters"},
      {"progresso.json.quorvex-temp-a1B2c_", false, "not mkstemp's alphabet"},
      {"vod/filmes-A.txt.G8Ze6W", false, "an unmarked name in the on-demand cache"},
      {"ultimo-canal.txt", false, "the file itself"},
  };
  for (const auto& c : cases) apoio::write_all(data / c.name, "x");
  fs::create_directory(data / "favoritos.txt.Ab12Cd");  // a folder is never removed
  // The link has a removable name and points to a regular file, so a check that follows links
  // would take it for a temporary.
  fs::create_symlink(data / "ultimo-canal.txt", data / "falhas.txt.Ab12Cd");

  nucleo::remove_stale_temporaries();
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(data / c.name), c.removed) << c.why;
  EXPECT_TRUE(fs::is_directory(data / "favoritos.txt.Ab12Cd"));
  EXPECT_TRUE(fs::is_symlink(data / "falhas.txt.Ab12Cd"));
}
