#include "apoio/tela_virtual.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "apoio/grupo.h"

extern char** environ;

namespace apoio {
namespace {

// Mesa unloads its GL libraries when the window's display closes. LeakSanitizer, reporting at
// exit, can then name no library for the driver's own leftovers, and ThreadSanitizer stops
// when a library its suppressions name goes away. Loaded once here and never unloaded, they
// keep their names.
void keep_gl_driver_loaded() {
  static const bool once = [] {
    ::dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri",
                            "/usr/lib64/dri", "/usr/lib/dri"}) {
      std::string path = std::string(dir) + "/swrast_dri.so";
      if (::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) return true;
    }
    return false;
  }();
  (void)once;
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::string& screen) {
  keep_gl_driver_loaded();
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::string fd = std::to_string(fds[1]);
  // -noreset: by default the server resets when its last client leaves, and a client that
  // connects during the reset is dropped ("x11 not available" in the next window's test).
  std::string a0 = "Xvfb", a1 = "-displayfd", a3 = "-screen", a4 = "0", a5 = screen,
              a6 = "-nolisten", a7 = "tcp", a8 = "-noreset";
  char* argv[] = {a0.data(), a1.data(), fd.data(), a3.data(), a4.data(),
                  a5.data(), a6.data(), a7.data(), a8.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  lead_own_group(attr);
  int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) track_group(pid_);
  ::close(fds[1]);
  std::string number;
  char ch;
  while (rc == 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(fds[0]);
  if (rc != 0 || number.empty()) {
    if (rc == 0) end_group(pid_);
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number;
  if (const char* d = std::getenv("DISPLAY")) {
    had_display_ = true;
    old_display_ = d;
  }
  ::setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (had_display_)
    ::setenv("DISPLAY", old_display_.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  end_group(pid_);
}

}  // namespace apoio
