/*
 * Reads and writes whole files through POSIX descriptors, retrying reads and writes that a signal
 * interrupts and reporting failure by return value. Both writers share one loop; the atomic one
 * adds a temporary file, a flush and a rename. The name check and the start-up sweep depend on how
 * that temporary is named, so the two must change together.
 */
#include "plataforma/arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace plataforma {
namespace {

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked: 4 of 10 taken leaves 6 to send from offset 4.
    done += static_cast<size_t>(n);
  }
  return true;
}

// mkstemp's six characters.
bool is_random_suffix(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

}  // namespace

bool is_own_temporary_name(std::string_view name,
                           const std::vector<std::string_view>& legacy_targets) {
  // The shortest name that can match is the legacy form with a one-character target: 1 + a dot + 6
  // = 8.
  if (name.size() < 8) return false;
  const std::string_view suffix = name.substr(name.size() - 6);
  if (!is_random_suffix(suffix)) return false;
  const std::string_view head = name.substr(0, name.size() - 6);
  if (head.size() > kTempMark.size() && head.ends_with(kTempMark)) return true;
  if (!head.ends_with('.')) return false;
  const std::string_view target = head.substr(0, head.size() - 1);
  return std::find(legacy_targets.begin(), legacy_targets.end(), target) != legacy_targets.end();
}

size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                const std::vector<std::string_view>& legacy_targets) {
  std::error_code ec;
  size_t removed = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_own_temporary_name(name, legacy_targets)) continue;
    struct stat st {};
    // Never through a link, never another user's file.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
      continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Read straight into a string of the file's size (one more byte shows the end), so a
  // large file is neither copied through a buffer nor grown by doubling.
  struct stat st {};
  // A size of 0 also stands for unknown (fstat failed or not a regular file); the buffer then
  // starts at 4096 bytes.
  const size_t expected =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  std::string out;
  out.resize(expected > 0 ? expected + 1 : 4096);
  size_t used = 0;
  for (;;) {
    // A 100-byte file gets 101 bytes: the first full read leaves one free, the next returns 0
    // there, and nothing grows.
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

bool write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  // The close stands first in the test, so the descriptor is released even after a failed write.
  return ::close(fd) == 0 && ok;
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::string tmpl = path.string();
  tmpl.append(kTempMark).append("XXXXXX");
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Flushed before the rename, so the target's name can't reach the disk ahead of its content.
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmpl.c_str());
  return false;
}

}  // namespace plataforma
