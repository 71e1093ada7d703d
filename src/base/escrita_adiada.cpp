/*
 * Passes bytes from callers to one writer thread through a map keyed by path, which holds at most
 * one pending value per file. `put` replaces that value and wakes the writer; `run` takes entries
 * out one at a time and writes them with the mutex released. `finish` reads the flags that `run`
 * keeps under the same mutex.
 */
#include "base/escrita_adiada.h"

#include "base/falhas.h"

namespace base {

LatestFileWriter::LatestFileWriter(Write write)
    : write_(std::move(write)), worker_(start_worker("escrita", [this] { run(); })) {}

LatestFileWriter::~LatestFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void LatestFileWriter::put(std::filesystem::path path, std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    waiting_.insert_or_assign(std::move(path), std::move(bytes));
  }
  wake_.notify_all();
}

void LatestFileWriter::finish() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return ended_ || (waiting_.empty() && !writing_); });
}

uint64_t LatestFileWriter::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void LatestFileWriter::run() {
  // However the thread ends, `finish` must not wait for it any more.
  struct Ended {
    LatestFileWriter& w;
    ~Ended() {
      std::lock_guard lock(w.mutex_);
      w.ended_ = true;
      w.writing_ = false;
      w.idle_.notify_all();
    }
  } ended{*this};
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
    // Stopping still writes what waits: nothing handed in is lost at exit.
    if (waiting_.empty()) return;
    auto next = waiting_.extract(waiting_.begin());
    // Set before the mutex is released: the map may now be empty, and `finish` would otherwise
    // return while these bytes are still being written.
    writing_ = true;
    lock.unlock();
    write_(next.key(), next.mapped());
    lock.lock();
    writing_ = false;
    ++writes_;
    idle_.notify_all();
  }
}

}  // namespace base
