#pragma once
// Fatal errors: the crash record in "falhas.txt", the terminate handler of the GUI
// thread, and `spawn_worker`, the one way every worker thread is started (it names the
// thread, and a failure that escapes the task is recorded and ends only that task).
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace base {

// Keep at most this many characters (code points) of earlier records.
constexpr size_t kCrashLogKeepChars = 20000;

// Rewrites "falhas.txt": the last 20,000 characters of its earlier text, then
// "[%Y-%m-%d %H:%M:%S] versão 2.5.4 — <report>\n". Errors ignored; records from two
// threads never interleave.
void append_crash_record(std::string_view report);
// The text a new file holds after a record is appended to `old` (pure, for tests).
std::string crash_log_after(std::string_view old, std::string_view stamp, std::string_view report);

// Installs the terminate handler that records the failure and then runs the earlier one.
void install_crash_hook();

// Starts a detached named thread (names are cut to 15 bytes). Exceptions escaping `task`
// become a crash record, then one line on standard error, and end that thread only.
void spawn_worker(std::string name, std::function<void()> task);
// The same, joinable.
std::thread start_worker(std::string name, std::function<void()> task);

// Names the calling thread (at most 15 bytes are kept).
void name_this_thread(std::string_view name);

}  // namespace base
