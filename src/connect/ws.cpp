/*
 * Turns the bytes of a phone's socket into whole messages and carries the answers back through a
 * queue. The three readers end in one frame loop, which gets its bytes through a callback, so the
 * socket and deadline variants differ only in how they wait. Outgoing frames are pushed by any
 * thread and popped by one writer thread. Each queue counts its bytes under its own mutex and
 * mirrors them in a budget shared with other queues, so every path that removes frames must also
 * give their bytes back.
 */
#include "connect/ws.h"

#include <algorithm>

#include "base/texto.h"
#include "plataforma/rede.h"

namespace connect {

namespace {

uint64_t big_endian(const unsigned char* b, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

WsMessage ws_message_from_payload(uint8_t opcode, std::string_view bytes) {
  if (opcode == 1) return {WsMessage::Kind::Text, base::utf8_sanitize(bytes)};
  return {WsMessage::Kind::Ignored, {}};
}

// `partial` belongs to the caller and outlives the call: a ping between two fragments is returned
// at once, and the next call goes on gathering where this one stopped.
tl::expected<WsMessage, std::string> read_ws_message(const ReadExact& read, WsPartial& partial,
                                                     uint64_t max_payload) {
  const auto fail = [](std::string_view why) { return tl::unexpected(std::string(why)); };
  for (;;) {
    unsigned char head[2];
    if (!read(reinterpret_cast<char*>(head), 2)) return fail("");
    const bool fin = head[0] & 0x80;
    const uint8_t opcode = head[0] & 0x0F;
    const bool masked = head[1] & 0x80;
    uint64_t length = head[1] & 0x7F;
    if (length == 126) {
      unsigned char ext[2];
      if (!read(reinterpret_cast<char*>(ext), 2)) return fail("");
      length = big_endian(ext, 2);
    } else if (length == 127) {
      unsigned char ext[8];
      if (!read(reinterpret_cast<char*>(ext), 8)) return fail("");
      length = big_endian(ext, 8);
    }
    // Checked before the payload string is allocated, since an 8-byte length can announce far more
    // than memory holds.
    if (length > max_payload) return fail(kFrameTooBig);
    // Control frames are small by definition: a big one is refused before its payload.
    if (opcode >= 8 && length > kMaxControlPayload) return fail(kControlTooBig);
    unsigned char key[4] = {};
    if (masked && !read(reinterpret_cast<char*>(key), 4)) return fail("");
    std::string payload(static_cast<size_t>(length), '\0');
    if (length > 0 && !read(payload.data(), payload.size())) return fail("");
    if (masked)
      for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);

    switch (opcode) {
      case 8:
        return WsMessage{WsMessage::Kind::Close, std::move(payload)};
      case 9:
        return WsMessage{WsMessage::Kind::Ping, std::move(payload)};
      case 10:
        return WsMessage{WsMessage::Kind::Ignored, {}};
      case 0: {
        if (!partial.opcode) return fail(kStrayContinuation);
        partial.bytes += payload;
        // Each fragment passed the frame check alone, but the sum may not: with a limit of 1024,
        // two fragments of 600 bytes are refused at 1200.
        if (partial.bytes.size() > max_payload) return fail(kMessageTooBig);
        if (!fin) continue;
        uint8_t first = *partial.opcode;
        std::string bytes = std::move(partial.bytes);
        // Cleared before returning, so a further continuation frame without a new start is refused
        // as stray.
        partial = WsPartial{};
        return ws_message_from_payload(first, bytes);
      }
      default:
        if (fin) return ws_message_from_payload(opcode, payload);
        partial.opcode = opcode;  // a message already in progress is dropped
        partial.bytes = std::move(payload);
        continue;
    }
  }
}

tl::expected<WsMessage, std::string> read_ws_message(int fd, WsPartial& partial,
                                                     uint64_t max_payload) {
  return read_ws_message([fd](char* into, size_t n) { return plataforma::read_exact(fd, into, n); },
                         partial, max_payload);
}

tl::expected<WsMessage, std::string> read_ws_message_by(
    int fd, WsPartial& partial, uint64_t max_payload,
    std::chrono::steady_clock::time_point first_byte_by,
    std::chrono::steady_clock::time_point deadline) {
  // Shared by all reads of this message: once any byte has come, only `deadline` counts, even for
  // later frames.
  bool started = false;
  const auto read = [&](char* into, size_t n) {
    std::string got;
    while (got.size() < n) {
      const auto by = started ? deadline : std::min(first_byte_by, deadline);
      if (plataforma::read_some(fd, got, n, by) != plataforma::ReadResult::Data) return false;
      started = true;
    }
    got.copy(into, n);
    return true;
  };
  return read_ws_message(read, partial, max_payload);
}

// The length takes the shortest of three forms: 125 fits in the second byte, while 300 is written
// as 126, 1, 44 (1 * 256 + 44). The header never exceeds 10 bytes.
std::string ws_encode_frame(uint8_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 10);
  out += static_cast<char>(0x80 | (opcode & 0x0F));
  const uint64_t n = payload.size();
  if (n <= 125) {
    out += static_cast<char>(n);
  } else if (n <= 65535) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out += payload;
  return out;
}

QueueBudget& phone_queue_budget() {
  static QueueBudget budget;
  return budget;
}

QueueBudget& stranger_queue_budget() {
  static QueueBudget budget{kMaxStrangerQueuedBytes, kMaxStrangerQueuedBytesTotal,
                            kStrangerQueueShare};
  return budget;
}

FrameQueue::~FrameQueue() {
  std::lock_guard lock(m_);
  drop_all_locked();
}

// The caller holds `m_`. The budget is reduced before `bytes_` is zeroed, or the shared count
// would keep these bytes for good.
void FrameQueue::drop_all_locked() {
  if (budget_) budget_->bytes.fetch_sub(bytes_);
  bytes_ = 0;
  q_.clear();
}

bool FrameQueue::push(Frame frame) {
  {
    std::lock_guard lock(m_);
    if (stopped_ || closed_) return false;
    const size_t n = frame->size();
    const size_t total = budget_ ? budget_->bytes.fetch_add(n) + n : 0;
    bytes_ += n;
    q_.push_back(std::move(frame));
    // The new frame is already counted here. With the strangers' budget, a queue over 64 KiB
    // always stops; once the total passes 1 MiB, one holding 20 KiB stops too, while one holding
    // 10 KiB goes on.
    const bool over_own = bytes_ > (budget_ ? budget_->own : kMaxQueuedBytes);
    const bool over_share = budget_ && total > budget_->total && bytes_ > budget_->share;
    if (over_own || over_share) {
      stopped_ = true;  // the writer shuts the socket down, like a failed write
      drop_all_locked();
    }
  }
  // Both `pop` and `wait_finished` sleep on this condition variable, so waking a single waiter
  // could pick the wrong one.
  cv_.notify_all();
  return !stopped();
}

void FrameQueue::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

void FrameQueue::stop() {
  {
    std::lock_guard lock(m_);
    stopped_ = true;
    drop_all_locked();
  }
  cv_.notify_all();
}

// Caps aren't checked here; the next `push` applies those of the new budget.
void FrameQueue::move_to(QueueBudget* budget) {
  std::lock_guard lock(m_);
  if (budget_ == budget) return;
  if (budget_) budget_->bytes.fetch_sub(bytes_);
  if (budget) budget->bytes.fetch_add(bytes_);
  budget_ = budget;
}

void FrameQueue::finish() {
  {
    std::lock_guard lock(m_);
    finished_ = true;
  }
  cv_.notify_all();
}

bool FrameQueue::wait_finished(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_);
  return cv_.wait_until(lock, deadline, [&] { return finished_; });
}

bool FrameQueue::stopped() const {
  std::lock_guard lock(m_);
  return stopped_;
}

std::optional<Frame> FrameQueue::pop() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return stopped_ || closed_ || !q_.empty(); });
  // A stop wins over queued frames, whereas a closed queue still hands out what it holds until it
  // is empty.
  if (stopped_ || q_.empty()) return std::nullopt;
  Frame f = std::move(q_.front());
  q_.pop_front();
  bytes_ -= f->size();
  if (budget_) budget_->bytes.fetch_sub(f->size());
  return f;
}

void phone_socket_writer_thread(std::shared_ptr<FrameQueue> queue, int fd) {
  for (;;) {
    auto frame = queue->pop();
    if (!frame) break;
    if (!plataforma::write_all(fd, **frame)) {
      queue->stop();
      break;
    }
  }
  // After a plain close the connection is left up for the session to shut down.
  if (queue->stopped()) plataforma::shutdown_socket(fd);
  plataforma::close_socket(fd);
  // Comes last, so whoever `wait_finished` releases knows this descriptor is already closed.
  queue->finish();
}

}  // namespace connect
