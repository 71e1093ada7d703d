/*
 * Checks how small text files in the data folder are read and written, and how a background writer
 * merges and orders its writes. The file tests write raw bytes or call the base functions, then
 * compare from the other side. Most writer tests hand LatestFileWriter a fake disk with a gate:
 * they wait until one write has entered, queue newer values behind it, open the gate, then read
 * the recorded order once the writer has finished or been destroyed.
 */
#include "base/dados.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoio/apoio.h"
#include "base/escrita_adiada.h"

namespace {

using namespace std::chrono_literals;
using apoio::read_all;
using apoio::write_all;
namespace fs = std::filesystem;

TEST(DataFiles, LineListsRoundTripAndTolerateCrLf) {
  apoio::DataFolderScope scope;
  auto file = scope.data_folder() / "favoritos.txt";

  base::write_data_file("favoritos.txt", {});
  EXPECT_EQ(read_all(file), "");
  base::write_data_file("favoritos.txt", {"X"});
  EXPECT_EQ(read_all(file), "X");  // no line end after the last entry
  base::write_data_file("favoritos.txt", {"Globo", "SBT"});
  EXPECT_EQ(read_all(file), "Globo\nSBT");

  // The carriage return goes with its line end and the empty line is dropped, but a line holding
  // one space counts as an entry.
  write_all(file, "A\r\n\r\nB\n \n");
  EXPECT_EQ(base::read_data_file("favoritos.txt"), (std::vector<std::string>{"A", "B", " "}));

  write_all(file, "ok\n\xFF\xFE");  // not UTF-8: the whole file counts as empty
  EXPECT_TRUE(base::read_data_file("favoritos.txt").empty());
  EXPECT_TRUE(base::read_data_file("nao-existe.txt").empty());
}

TEST(DataFiles, ToggleRemovesFirstCopyOrAppends) {
  std::vector<std::string> favs{"A", "B", "A"};
  // The result tells whether the name is in the list afterwards: false once removed, true once
  // appended. Only the copy at the front goes here; the later "A" stays.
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
  // With no file yet the setting reads as empty, the same as after saving an empty one.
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
  // Unlike read_data_file, a line of blanks is dropped here, while the spaces around a name are
  // kept.
  write_all(file, " Band FM \n   \nJovem Pan");
  EXPECT_EQ(base::load_recent_radios(), (std::vector<std::string>{" Band FM ", "Jovem Pan"}));

  // Fourteen pushes leave R13 down to R2, so both names from the file have fallen off. Pushing R5
  // again moves it from ninth place to the front, and R13 becomes second.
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

// A disk whose writes can be held: every write waits while the gate is shut, and the
// writes done are recorded in their order.
struct HeldDisk {
  // Guards the fields below, which the writing thread and the test thread both use.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;  // writes that reached the disk, held or not
  std::vector<std::pair<std::string, std::string>> written;

  // The returned function keeps a pointer to this disk, so the disk must outlive the writer that
  // calls it.
  base::LatestFileWriter::Write write() {
    return [this](const fs::path& path, const std::string& bytes) {
      std::unique_lock lock(m);
      // Counted before the wait, so a test can see that a write is in progress while the gate
      // still holds it.
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      written.emplace_back(path.string(), bytes);
    };
  }
  bool wait_entered(int n) {
    std::unique_lock lock(m);
    // The time limit turns a write that never comes into a failed assertion instead of a hang.
    return cv.wait_for(lock, 5s, [&] { return entered >= n; });
  }
  void release() {
    {
      std::lock_guard lock(m);
      // The gate never shuts again, so later writes pass straight through.
      open = true;
    }
    cv.notify_all();
  }
};

TEST(LatestFileWriter, ABurstEndsWithEachFilesNewestValueWrittenLast) {
  HeldDisk disk;
  base::LatestFileWriter writer(disk.write());
  writer.put("a", "0");
  // Without this wait the loop could replace "0" before the writer took it, and the expected first
  // write would be missing.
  ASSERT_TRUE(disk.wait_entered(1));  // "a" = 0 is being written, held
  for (int i = 1; i < 100; ++i) {
    writer.put("a", std::to_string(i));
    writer.put("b", std::to_string(i));
  }
  disk.release();
  writer.finish();
  // The one in hand, then only the newest of each file: never an older value after a newer.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", "0"}, {"a", "99"}, {"b", "99"}};
  std::lock_guard lock(disk.m);
  EXPECT_EQ(disk.written, want);
  EXPECT_EQ(writer.writes(), 3u);
}

TEST(LatestFileWriter, FinishAndTheDestructorWaitForWhatIsHeldAndWhatWaits) {
  HeldDisk disk;
  auto writer = std::make_unique<base::LatestFileWriter>(disk.write());
  writer->put("a", "1");
  ASSERT_TRUE(disk.wait_entered(1));
  writer->put("a", "2");
  // Runs on another thread because finish is expected to block until the gate opens.
  auto finished = std::async(std::launch::async, [&] { writer->finish(); });
  EXPECT_EQ(finished.wait_for(200ms), std::future_status::timeout) << "finish left a held write";
  disk.release();
  ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
  // The first value was already being written when the second came, so it was not replaced and
  // both count.
  EXPECT_EQ(writer->writes(), 2u);

  // Stopping with a value waiting behind a held write: both are written before it returns.
  HeldDisk slow;
  // The assignment destroys the first writer, whose disk is still alive and already open.
  writer = std::make_unique<base::LatestFileWriter>(slow.write());
  writer->put("b", "1");
  ASSERT_TRUE(slow.wait_entered(1));
  writer->put("b", "2");
  auto stopped = std::async(std::launch::async, [&] { writer.reset(); });
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  slow.release();
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  std::lock_guard lock(slow.m);
  EXPECT_EQ(slow.written,
            (std::vector<std::pair<std::string, std::string>>{{"b", "1"}, {"b", "2"}}));
}

TEST(LatestFileWriter, AWriteThatThrowsEndsTheWriterWithoutHangingFinish) {
  apoio::DataFolderScope data;  // the crash record lands here
  base::LatestFileWriter writer(
      [](const fs::path&, const std::string&) { throw std::runtime_error("disco"); });
  writer.put("a", "1");
  auto finished = std::async(std::launch::async, [&] { writer.finish(); });
  EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
  writer.put("a", "2");  // after the writer ended: kept, never written, and nothing waits on it
  writer.finish();
  // A write that throws is not counted, nor is the value put after it.
  EXPECT_EQ(writer.writes(), 0u);
}

}  // namespace
