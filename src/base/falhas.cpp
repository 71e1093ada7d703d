/*
 * Records failures in one text file, by two routes. A worker's task runs inside `guarded`, which
 * catches what escapes, appends a record and lets only that thread end. Anything that reaches
 * std::terminate goes through `on_terminate`, which appends the same kind of record and then lets
 * the process die. Both meet in `append_crash_record`, whose mutex covers the whole read, rebuild
 * and replace of the file.
 */
#include "base/falhas.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>

#include "base/texto.h"
#include "base/versao.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"

namespace base {
namespace {

std::mutex crash_mutex;
std::terminate_handler previous_terminate = nullptr;

std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string describe_current_exception() {
  try {
    // Rethrows the exception being handled to learn its type, so this may be called only while
    // there is one; a bare throw without one calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "falha desconhecida";
  }
}

std::string thread_name() {
  char buf[16] = {0};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

[[noreturn]] void on_terminate() {
  std::string report = "thread '" + thread_name() + "' terminou";
  // Terminate can also be reached with no exception, for example when a joinable std::thread is
  // destroyed; the record then names the thread alone.
  if (std::current_exception()) report += ": " + describe_current_exception();
  append_crash_record(report);
  if (previous_terminate) previous_terminate();
  // Reached when no earlier handler was stored or when it returns; a terminate handler must not
  // return.
  std::abort();
}

// What runs after the record when a worker fails: the runtime's own report on standard
// error (C++ has no per-thread hook, and the terminate handler would end the process).
void default_worker_failure_report(std::string_view report) {
  std::string line(report);
  std::replace(line.begin(), line.end(), '\n', ' ');
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::function<void()> guarded(std::string name, std::function<void()> task) {
  return [name = std::move(name), task = std::move(task)] {
    name_this_thread(name);
    try {
      task();
    } catch (...) {
      const std::string report = "thread '" + name + "': " + describe_current_exception();
      append_crash_record(report);
      default_worker_failure_report(report);
    }
  };
}

}  // namespace

std::string crash_log_after(std::string_view old, std::string_view stamp, std::string_view report) {
  std::string out;
  // Earlier text that is not valid UTF-8 is dropped whole, since its characters can't be counted;
  // the log then restarts with this record.
  if (is_valid_utf8(old)) out = std::string(utf8_last_chars(old, kCrashLogKeepChars));
  out += "[";
  out += stamp;
  out += "] versão ";
  out += kVersion;
  out += " \xE2\x80\x94 ";
  out += report;
  out += "\n";
  return out;
}

void append_crash_record(std::string_view report) {
  std::lock_guard lock(crash_mutex);
  auto path = plataforma::data_folder() / "falhas.txt";
  std::string old = plataforma::read_file(path).value_or("");
  plataforma::write_file_atomic(path, crash_log_after(old, local_stamp(), report));
}

void install_crash_hook() {
  previous_terminate = std::set_terminate(on_terminate);
}

void name_this_thread(std::string_view name) {
  // Linux allows 16 bytes with the closing zero and refuses a longer name outright, so it is cut
  // here rather than left unset.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

void spawn_worker(std::string name, std::function<void()> task) {
  std::thread(guarded(std::move(name), std::move(task))).detach();
}

std::thread start_worker(std::string name, std::function<void()> task) {
  return std::thread(guarded(std::move(name), std::move(task)));
}

}  // namespace base
