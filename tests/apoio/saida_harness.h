// What the test harness programs share: one JSON line at a time on stdout, whole even when
// several threads print, and the process's thread count for the leak-of-threads checks.
#pragma once

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace apoio {

inline void print_line(const std::string& line) {
  static std::mutex out;
  std::lock_guard lock(out);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

inline int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace apoio
