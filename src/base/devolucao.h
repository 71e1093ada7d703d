#pragma once
// Giving freed memory back to the system after a burst of work: a title, channel or radio
// change (the previous stream's buffers and decoder threads go), a details card closed
// (its large pictures go). Callers only ask (`ask_memory_return`, any thread, cheap); one
// worker waits until no ask came for `kMemoryReturnQuiet`, then returns the allocator's
// free pages once (plataforma/memoria.h). A zapping spree ends in one return, after it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace base {

// Long enough for libmpv to have let the previous stream go after a change, and for a
// spree of changes to count as one burst; short enough that memory drops while the user
// still watches the new title.
constexpr std::chrono::seconds kMemoryReturnQuiet{8};

// One worker running `give_back` once after each burst of asks: `quiet` after the last ask.
// The destructor stops the worker (an ask still waiting is dropped) and joins it.
class MemoryReturner {
 public:
  MemoryReturner(std::function<void()> give_back, std::chrono::steady_clock::duration quiet);
  ~MemoryReturner();
  MemoryReturner(const MemoryReturner&) = delete;
  MemoryReturner& operator=(const MemoryReturner&) = delete;

  void ask();
  // How many times `give_back` has run.
  uint64_t returns() const;

 private:
  void run();

  const std::function<void()> give_back_;
  const std::chrono::steady_clock::duration quiet_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> last_ask_;
  uint64_t returns_ = 0;
  bool stop_ = false;
  std::thread worker_;  // last: starts once the fields above exist
};

// The program's returner (started on the first ask), returning the allocator's free pages.
void ask_memory_return();

}  // namespace base
