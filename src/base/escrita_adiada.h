#pragma once
// Files written on a thread of their own, for values where only the newest counts: `put`
// hands in a file's next bytes and returns at once; one writer thread writes them in turn.
// A value still waiting when a newer one for the same file comes is dropped, so a burst ends
// with the newest bytes written last, never an older value after them. `finish` waits until
// everything handed in so far is written. Any thread; the destructor writes what still
// waits, then joins the writer.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace base {

class LatestFileWriter {
 public:
  // Called on the writer thread, one call at a time; its failures are its own to report.
  using Write = std::function<void(const std::filesystem::path&, const std::string&)>;

  explicit LatestFileWriter(Write write);
  ~LatestFileWriter();
  LatestFileWriter(const LatestFileWriter&) = delete;
  LatestFileWriter& operator=(const LatestFileWriter&) = delete;

  void put(std::filesystem::path path, std::string bytes);
  // Returns once no value waits and none is being written (at once if the writer has ended).
  void finish();
  // How many writes have been done (values dropped for a newer one are not written).
  uint64_t writes() const;

 private:
  void run();

  const Write write_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the writer: a value waits, or stop
  std::condition_variable idle_;  // `finish`: a write done
  std::map<std::filesystem::path, std::string> waiting_;
  bool writing_ = false;
  bool stop_ = false;
  bool ended_ = false;  // the writer thread is gone (also after a failure escaped `write_`)
  uint64_t writes_ = 0;
  std::thread worker_;  // last: starts once the fields above exist
};

}  // namespace base
