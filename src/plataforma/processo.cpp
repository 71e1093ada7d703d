#include "plataforma/processo.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <thread>

extern char** environ;

namespace plataforma {
namespace {

// posix_spawn has no "close every other descriptor" action on glibc 2.36, so mark all of
// ours close-on-exec first. Descriptors are opened with O_CLOEXEC elsewhere already; this
// catches those opened by libraries.
void mark_descriptors_cloexec() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  int self = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != self) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(d);
}

}  // namespace

bool start_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  mark_descriptors_cloexec();
  pid_t pid = 0;
  if (::posix_spawn(&pid, owned[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool open_in_browser(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  return start_process("/usr/bin/xdg-open", {url});
}

}  // namespace plataforma
