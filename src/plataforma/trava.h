#pragma once
// An exclusive advisory lock on a file (flock), held for the life of the object. The
// kernel drops it when the process ends, however it ends, so a crash leaves no stale lock.
// The descriptor is not inherited by child processes. Any thread; one owner per object.
#include <filesystem>
#include <optional>

namespace plataforma {

struct FileLockAttempt;
FileLockAttempt try_lock_file(const std::filesystem::path& path);

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend FileLockAttempt try_lock_file(const std::filesystem::path& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

enum class LockOutcome {
  Taken,
  HeldElsewhere,  // another open of the file holds it (another process, as a rule)
  Unavailable,    // the file can't be opened or locked for any other reason
};

struct FileLockAttempt {
  LockOutcome outcome = LockOutcome::Unavailable;
  std::optional<FileLock> lock;  // present exactly when taken
};

// Opens (creating it, 0600) and locks `path` without waiting.
FileLockAttempt try_lock_file(const std::filesystem::path& path);

}  // namespace plataforma
