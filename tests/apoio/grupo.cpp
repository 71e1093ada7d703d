#include "apoio/grupo.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace apoio {
namespace {

// A fixed table read from signal handlers: slots hold a group id or 0. More children than
// this at once is a test bug, and an untracked child is still ended by its owner.
constexpr size_t kMaxGroups = 64;
std::array<std::atomic<pid_t>, kMaxGroups> groups{};

void kill_all_groups() {
  for (auto& g : groups) {
    pid_t pid = g.exchange(0);
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
}

void on_fatal_signal(int sig) {
  kill_all_groups();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

extern "C" void sanitizer_death() {
  kill_all_groups();
}

}  // namespace
}  // namespace apoio

// Present only in sanitizer builds; called just before a sanitizer ends the process.
extern "C" void __sanitizer_set_death_callback(void (*)()) __attribute__((weak));

namespace apoio {
namespace {

void install_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(kill_all_groups);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      // A handler someone else installed (a sanitizer's) keeps its place.
      if (old.sa_handler == SIG_DFL) ::signal(sig, on_fatal_signal);
    }
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(sanitizer_death);
  });
}

void forget(pid_t child) {
  for (auto& g : groups) {
    pid_t expected = child;
    if (g.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace

void lead_own_group(posix_spawnattr_t& attr) {
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
}

void track_group(pid_t child) {
  if (child <= 0) return;
  install_cleanup();
  for (auto& g : groups) {
    pid_t expected = 0;
    if (g.compare_exchange_strong(expected, child)) return;
  }
}

void end_group(pid_t child) {
  if (child <= 0) return;
  ::kill(-child, SIGTERM);
  // A child that takes the request and hangs in its own shutdown (Xvfb has been seen to)
  // is killed, so one stuck helper can't hold the test until its time-out.
  for (int i = 0; i < 100; ++i) {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
    ::usleep(50 * 1000);
  }
  // Not reaped yet: the id still names its group.
  ::kill(-child, SIGKILL);
  reap_group(child);
}

int reap_group(pid_t child) {
  // Wait without reaping: while the leader is a zombie its id cannot name another group, so
  // what it left behind in the group can be killed safely before it is reaped.
  siginfo_t info{};
  while (::waitid(P_PID, child, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ::kill(-child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  forget(child);
  return status;
}

}  // namespace apoio
