/*
 * Checks how crash records are built, trimmed and written. The first two tests call the text
 * function directly, with no file; the last two write through worker threads and read falhas.txt
 * back from a scoped data folder. Threads are joined before the file is read, so the records are
 * complete by then. The expected text spells out the version, so these strings must change along
 * with it.
 */
#include "base/falhas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "apoio/apoio.h"
#include "base/texto.h"

namespace {

TEST(CrashLog, KeepsLastTwentyThousandCharactersOnABoundary) {
  // 25,000 characters mixing one-, two- and three-byte characters.
  std::string old;
  // Each repeat is 5 characters in 8 bytes, so a limit counted in bytes would keep fewer than
  // 20,000 characters.
  for (int i = 0; i < 5000; ++i) old += "aã—bc";
  ASSERT_EQ(base::utf8_length(old), 25000u);
  std::string out = base::crash_log_after(old, "2026-03-07 21:04:55", "boom");
  std::string record = "[2026-03-07 21:04:55] versão 2.5.4 — boom\n";
  ASSERT_TRUE(out.ends_with(record));
  std::string kept = out.substr(0, out.size() - record.size());
  EXPECT_TRUE(base::is_valid_utf8(kept));
  EXPECT_EQ(base::utf8_length(kept), 20000u);
  EXPECT_TRUE(old.ends_with(kept));
}

TEST(CrashLog, InvalidOrShortOldTextCases) {
  // Old text that isn't valid UTF-8 is dropped whole, not repaired.
  EXPECT_EQ(base::crash_log_after("\xFF\xFE", "T", "x"), "[T] versão 2.5.4 — x\n");
  EXPECT_EQ(base::crash_log_after("antes\n", "T", "x"), "antes\n[T] versão 2.5.4 — x\n");
}

TEST(CrashLog, WorkerFailureIsRecordedAndOnlyEndsThatTask) {
  apoio::DataFolderScope scope;
  testing::internal::CaptureStderr();
  std::thread t =
      base::start_worker("teste-falha", [] { throw std::runtime_error("quebrou\naqui"); });
  t.join();
  // An int carries no message, so the fixed text stands in for it.
  std::thread u = base::start_worker("teste-falha-2", [] { throw 42; });
  u.join();
  // After the record the earlier hook reports each failure on one line of standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "thread 'teste-falha': quebrou aqui\nthread 'teste-falha-2': falha desconhecida\n");
  std::string log = apoio::read_all(scope.data_folder() / "falhas.txt");
  EXPECT_NE(log.find("versão 2.5.4 — thread 'teste-falha': quebrou\naqui\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("thread 'teste-falha-2': falha desconhecida\n"), std::string::npos) << log;
  // The order is certain because the first worker is joined before the second starts.
  EXPECT_LT(log.find("quebrou"), log.find("falha desconhecida"));
}

TEST(CrashLog, ConcurrentRecordsDoNotInterleave) {
  apoio::DataFolderScope scope;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { base::append_crash_record("registro " + std::to_string(i)); });
  for (auto& t : threads) t.join();
  // The lines are views: the text they point into must outlive them.
  const std::string log = apoio::read_all(scope.data_folder() / "falhas.txt");
  auto lines = base::split_lines(log);
  // Eight appends must give exactly eight lines; a lost or split record would change the count or
  // fail the search below.
  ASSERT_EQ(lines.size(), 8u);
  for (auto line : lines)
    EXPECT_NE(line.find("] versão 2.5.4 — registro "), std::string_view::npos);
}

}  // namespace
