/*
 * Checks that ending a child's process group also ends what the child started, both on request and
 * when the test process aborts. Each test has a shell start a background sleep and write its id to
 * a file, reads the id back, then polls until that process is gone.
 */
#include "apoio/grupo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "apoio/apoio.h"

extern char** environ;

namespace {

// Alive and not a zombie waiting for a reaper that may never come in a container.
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name sits in parentheses and may itself hold one, so the last is taken. In "42
  // (sleep) Z 1" it is at 9 and the state letter at 11.
  auto close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A shell that starts a grandchild, writes its id and waits on it.
pid_t spawn_shell_with_grandchild(const std::string& pid_file) {
  std::string sh = "sh", c = "-c", script = "sleep 60 & echo $! > '" + pid_file + "'; wait";
  char* argv[] = {sh.data(), c.data(), script.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  apoio::lead_own_group(attr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "sh", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return 0;
  // Reached only after a successful spawn, so a pid of 0 is never tracked.
  apoio::track_group(pid);
  return pid;
}

// The redirection creates the file before echo fills it, so an empty read is retried: 250 tries 20
// ms apart, about five seconds, then 0.
pid_t read_pid(const std::string& file) {
  for (int i = 0; i < 250; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

TEST(ChildGroups, EndingAChildEndsWhatItStarted) {
  apoio::TempDir dir;
  std::string file = (dir.path() / "neto").string();
  pid_t child = spawn_shell_with_grandchild(file);
  ASSERT_GT(child, 0);
  pid_t grandchild = read_pid(file);
  ASSERT_GT(grandchild, 0);
  apoio::end_group(child);
  EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(5)));
}

TEST(ChildGroupsDeathTest, AnAbortedTestLeavesNoChildBehind) {
  // "fast" forks without re-running the test, so the child writes where this test reads.
  GTEST_FLAG_SET(death_test_style, "fast");
  apoio::TempDir dir;
  std::string file = (dir.path() / "neto").string();
  EXPECT_DEATH(
      {
        pid_t child = spawn_shell_with_grandchild(file);
        if (child > 0 && read_pid(file) > 0) std::abort();
      },
      "");
  pid_t grandchild = read_pid(file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(5)));
}

}  // namespace
