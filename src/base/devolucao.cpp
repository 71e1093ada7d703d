/*
 * Runs a callback on a worker thread once requests for it have stopped for a quiet period, so a
 * burst of asks costs one run. Asking only stamps the time and wakes the worker, which sleeps
 * until the last stamp plus the quiet period; mutex_ guards the stamp, the stop flag and the run
 * count.
 */
#include "base/devolucao.h"

#include "base/falhas.h"
#include "plataforma/memoria.h"

namespace base {

MemoryReturner::MemoryReturner(std::function<void()> give_back,
                               std::chrono::steady_clock::duration quiet)
    : give_back_(std::move(give_back)),
      quiet_(quiet),
      worker_(start_worker("memoria", [this] { run(); })) {}

// An ask still in its quiet period is dropped, but a callback already running is waited for.
MemoryReturner::~MemoryReturner() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void MemoryReturner::ask() {
  {
    std::lock_guard lock(mutex_);
    last_ask_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

uint64_t MemoryReturner::returns() const {
  std::lock_guard lock(mutex_);
  return returns_;
}

void MemoryReturner::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!last_ask_) {
      wake_.wait(lock, [&] { return stop_ || last_ask_; });
      continue;
    }
    // A later ask moves the deadline; the wait then ends early and waits again.
    const auto due = *last_ask_ + quiet_;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    // Cleared before the callback runs, so an ask that arrives during it is kept and leads to
    // another run.
    last_ask_.reset();
    lock.unlock();
    give_back_();
    lock.lock();
    ++returns_;
  }
}

void ask_memory_return() {
  static MemoryReturner returner([] { plataforma::return_free_memory(); }, kMemoryReturnQuiet);
  returner.ask();
}

}  // namespace base
