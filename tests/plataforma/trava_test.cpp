#include "plataforma/trava.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apoio/apoio.h"

namespace {

using plataforma::LockOutcome;
using plataforma::try_lock_file;

TEST(FileLock, OneHolderAtATimeUntilItIsGone) {
  apoio::TempDir dir;
  const auto path = dir.path() / "quorvex.lock";
  auto first = try_lock_file(path);
  ASSERT_EQ(first.outcome, LockOutcome::Taken);
  ASSERT_TRUE(first.lock);

  auto second = try_lock_file(path);
  EXPECT_EQ(second.outcome, LockOutcome::HeldElsewhere);
  EXPECT_FALSE(second.lock);

  // Another process is refused as well; flock locks belong to the open file, not the pid.
  const pid_t child = fork();
  if (child == 0) _exit(try_lock_file(path).outcome == LockOutcome::HeldElsewhere ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A moved lock still holds; the last owner's end releases it.
  auto moved = std::move(*first.lock);
  first.lock.reset();
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldElsewhere);
  { auto gone = std::move(moved); }
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Taken);
}

TEST(FileLock, AFolderThatIsMissingIsNotMistakenForAnotherHolder) {
  apoio::TempDir dir;
  auto attempt = try_lock_file(dir.path() / "nao-existe" / "quorvex.lock");
  EXPECT_EQ(attempt.outcome, LockOutcome::Unavailable);
  EXPECT_FALSE(attempt.lock);
}

}  // namespace
