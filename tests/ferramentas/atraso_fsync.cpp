// Test tool, preloaded into the real player (LD_PRELOAD): an fsync of a file whose path
// holds ATRASO_FSYNC_NOME waits while the file ATRASO_FSYNC_PORTAO exists (at most a
// minute), so an end-to-end test can hold one of the program's own writes on a busy disk.
// Other files, and every file when the variables are unset, go straight through.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Long enough for any test; short enough that a forgotten gate doesn't hang a run.
constexpr int kLongestHoldSteps = 6000;  // of 10 ms
constexpr useconds_t kStep = 10000;

bool held_file(int fd, const char* name) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strstr(target, name) != nullptr;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  const char* name = std::getenv("ATRASO_FSYNC_NOME");
  const char* gate = std::getenv("ATRASO_FSYNC_PORTAO");
  if (name && *name && gate && held_file(fd, name)) {
    struct stat st;
    for (int i = 0; i < kLongestHoldSteps && ::stat(gate, &st) == 0; ++i) ::usleep(kStep);
  }
  return real(fd);
}
