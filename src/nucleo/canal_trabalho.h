#pragma once
// The worker channel: an unbounded first-in-first-out queue of WorkerMessage with many
// senders and one receiver. Any thread may send (copy a WorkerSender freely); only the
// GUI thread receives. A send never blocks. Once the receiver is gone (the App was
// dropped at exit) a send gives the message back and the sender just drops it.
// The shared queue lives as long as its last end, so a late worker never touches freed
// memory.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <tl/expected.hpp>

#include "nucleo/mensagem.h"

namespace nucleo {

namespace detalhe {
struct WorkerQueue {
  std::mutex mutex;
  std::deque<WorkerMessage> queue;
  bool receiver_alive = true;
  std::function<void()> wake;  // asks the GUI for a frame; set once before any sender exists
};
}  // namespace detalhe

class WorkerSender {
 public:
  WorkerSender() = default;
  // Done, or the message back when the receiving end is gone (or this sender is empty).
  tl::expected<void, WorkerMessage> send(WorkerMessage m) const;
  explicit operator bool() const { return static_cast<bool>(q_); }

 private:
  friend struct WorkerChannel;
  explicit WorkerSender(std::shared_ptr<detalhe::WorkerQueue> q) : q_(std::move(q)) {}
  std::shared_ptr<detalhe::WorkerQueue> q_;
};

class WorkerReceiver {
 public:
  WorkerReceiver() = default;
  WorkerReceiver(WorkerReceiver&&) = default;
  WorkerReceiver& operator=(WorkerReceiver&& o) noexcept;
  WorkerReceiver(const WorkerReceiver&) = delete;
  WorkerReceiver& operator=(const WorkerReceiver&) = delete;
  ~WorkerReceiver();

  // One waiting message, without waiting.
  std::optional<WorkerMessage> try_receive();

 private:
  friend struct WorkerChannel;
  explicit WorkerReceiver(std::shared_ptr<detalhe::WorkerQueue> q) : q_(std::move(q)) {}
  void close();
  std::shared_ptr<detalhe::WorkerQueue> q_;
};

struct WorkerChannel {
  WorkerSender sender;
  WorkerReceiver receiver;
  // `wake` runs after every successful send, outside the lock (any thread).
  static WorkerChannel create(std::function<void()> wake = {});
};

// The channel's send, by its usual name.
inline tl::expected<void, WorkerMessage> send_worker_message(const WorkerSender& s,
                                                             WorkerMessage m) {
  return s.send(std::move(m));
}

}  // namespace nucleo
