#pragma once
// WebSocket wire layer of a phone session: reading frames into whole messages with fixed
// size limits, encoding the server's frames, and the per-session outgoing queue with its
// writer thread. The reader is used by one thread (the session); any thread may queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace connect {

// Announced lengths and gathered fragments may reach this, not more.
constexpr uint64_t kMaxWsPayload = 1'048'576;
// What a session nobody approved may send in one message: a "hello" or a "ping" needs a few
// hundred bytes.
constexpr uint64_t kMaxUnapprovedPayload = 1024;
// A session's queue may hold this many bytes; more means the phone stopped reading.
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// All queues together: past this, a queue holding more than its small share is stopped, so
// many slow readers can't pin memory (each may still hold `kQueueShare` over the total).
constexpr size_t kMaxQueuedBytesTotal = 64 * 1024 * 1024;
constexpr size_t kQueueShare = 256 * 1024;
// The same three for sessions of strangers (addresses without an approved phone): they are
// sent a few short answers, so a little is plenty.
constexpr size_t kMaxStrangerQueuedBytes = 64 * 1024;
constexpr size_t kMaxStrangerQueuedBytesTotal = 1024 * 1024;
constexpr size_t kStrangerQueueShare = 16 * 1024;
// A session that ended gives its writer this long to send what is queued, then cuts it.
constexpr auto kCloseDrain = std::chrono::seconds(2);
// Ping, pong and close carry at most this much; more is a protocol error.
constexpr uint64_t kMaxControlPayload = 125;

inline constexpr std::string_view kFrameTooBig = "quadro grande demais";
inline constexpr std::string_view kMessageTooBig = "mensagem grande demais";
inline constexpr std::string_view kStrayContinuation = "continuação solta";
inline constexpr std::string_view kControlTooBig = "controle grande demais";
// The close status that answers a protocol error (1002).
inline constexpr std::string_view kProtocolErrorStatus = "\x03\xEA";

struct WsMessage {
  enum class Kind { Text, Ping, Close, Ignored } kind = Kind::Ignored;
  std::string data;  // the text, or the ping/close payload
};

// A fragmented message being gathered between reads.
struct WsPartial {
  std::optional<uint8_t> opcode;
  std::string bytes;
};

// Fills exactly `n` bytes, or false (closed, reset, timed out).
using ReadExact = std::function<bool(char* into, size_t n)>;

// Reads frames until a message can be returned; an error text on a read failure (empty
// text) or a broken limit (a frame or a gathered message over `max_payload`, refused at its
// header where the length shows).
tl::expected<WsMessage, std::string> read_ws_message(const ReadExact& read, WsPartial& partial,
                                                     uint64_t max_payload = kMaxWsPayload);
// The same on a blocking socket (its own read time-out applies).
tl::expected<WsMessage, std::string> read_ws_message(int fd, WsPartial& partial,
                                                     uint64_t max_payload = kMaxWsPayload);
// The same, but its first byte must have come by `first_byte_by` and the whole message by
// `deadline`, however slowly its bytes trickle in (the socket's own time-out only bounds each
// read).
tl::expected<WsMessage, std::string> read_ws_message_by(
    int fd, WsPartial& partial, uint64_t max_payload,
    std::chrono::steady_clock::time_point first_byte_by,
    std::chrono::steady_clock::time_point deadline);

WsMessage ws_message_from_payload(uint8_t opcode, std::string_view bytes);
// One unmasked server frame with FIN set.
std::string ws_encode_frame(uint8_t opcode, std::string_view payload);

using Frame = std::shared_ptr<const std::string>;

// Bytes queued by all sessions that share it, and the caps its queues obey.
struct QueueBudget {
  size_t own = kMaxQueuedBytes;         // one queue
  size_t total = kMaxQueuedBytesTotal;  // all of them, past which...
  size_t share = kQueueShare;           // ...a queue holding more than this is stopped
  std::atomic<size_t> bytes{0};
};
// The process's budgets: approved phones and loopback's programs share one, the sessions of
// strangers another, much smaller.
QueueBudget& phone_queue_budget();
QueueBudget& stranger_queue_budget();

// The outgoing queue of one session: never blocks a producer. Closing lets the writer drain
// and stop; overflowing (its own cap, or its share when the shared budget is spent) or a
// failed write stops it at once and refuses later frames.
class FrameQueue {
 public:
  explicit FrameQueue(QueueBudget* budget = nullptr) : budget_(budget) {}
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;
  // False when the writer stopped or the queue went over its byte cap (which stops it).
  bool push(Frame frame);
  void close();
  // Blocks for the next frame; nothing when closed and drained, or stopped.
  std::optional<Frame> pop();
  void stop();
  bool stopped() const;
  // Moves the queue and what it holds to another budget (a session approved).
  void move_to(QueueBudget* budget);
  // The writer is done with the queue; `wait_finished` waits for that until `deadline`.
  void finish();
  bool wait_finished(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  void drop_all_locked();
  QueueBudget* budget_;
  std::deque<Frame> q_;
  size_t bytes_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  bool finished_ = false;
};

// Writes every queued frame in order; on a failed write or an overflow it shuts the socket
// down both ways. Closes `fd` (its own duplicate) before returning.
void phone_socket_writer_thread(std::shared_ptr<FrameQueue> queue, int fd);

}  // namespace connect
