/*
 * Passes messages from worker threads to the GUI through one shared queue guarded by its mutex. A
 * sender pushes under the lock, and the receiver takes the oldest message. Closing the receiver
 * clears the alive flag and empties the queue under one lock, so each message is either queued
 * before the close or handed back.
 */
#include "nucleo/canal_trabalho.h"

namespace nucleo {

tl::expected<void, WorkerMessage> WorkerSender::send(WorkerMessage m) const {
  if (!q_) return tl::unexpected(std::move(m));
  {
    std::lock_guard lock(q_->mutex);
    if (!q_->receiver_alive) return tl::unexpected(std::move(m));
    q_->queue.push_back(std::move(m));
  }
  // Called unlocked so that a callback which touches this channel cannot deadlock on the mutex.
  if (q_->wake) q_->wake();
  return {};
}

WorkerReceiver& WorkerReceiver::operator=(WorkerReceiver&& o) noexcept {
  if (this != &o) {
    // Without this, senders of the replaced queue would keep filling it with nobody to read.
    close();
    q_ = std::move(o.q_);
  }
  return *this;
}

WorkerReceiver::~WorkerReceiver() {
  close();
}

void WorkerReceiver::close() {
  if (!q_) return;
  std::deque<WorkerMessage> dropped;
  {
    std::lock_guard lock(q_->mutex);
    q_->receiver_alive = false;
    dropped.swap(q_->queue);
  }
  q_.reset();
  // `dropped` (and any payload it owns) goes here, outside the lock.
}

std::optional<WorkerMessage> WorkerReceiver::try_receive() {
  if (!q_) return std::nullopt;
  std::lock_guard lock(q_->mutex);
  if (q_->queue.empty()) return std::nullopt;
  WorkerMessage m = std::move(q_->queue.front());
  q_->queue.pop_front();
  return m;
}

WorkerChannel WorkerChannel::create(std::function<void()> wake) {
  auto q = std::make_shared<detalhe::WorkerQueue>();
  q->wake = std::move(wake);
  return WorkerChannel{WorkerSender(q), WorkerReceiver(q)};
}

WorkerMessage to_worker_message(catalogo::CatalogueMessage m) {
  return std::visit([](auto&& payload) { return WorkerMessage(std::move(payload)); }, std::move(m));
}

}  // namespace nucleo
