#pragma once
// The door of a local server: one thread accepts every connection and reads request heads
// for all of them with one poll, so a connection costs a descriptor and the bytes it sent
// until its request is whole; only then does the server give it a thread. Connections that
// stall, close early or send too much are closed here, and each network address may open
// only so many connections a second (loopback is never paced).
// Threads: `RequestGate` runs its own thread; the server's `admit` and a pass's `serve` and
// `dropped` run on it, so they must be quick (take a slot, start a thread). `waiting` from
// any thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/servidor_local.h"
#include "plataforma/rede.h"

namespace base {

// Where a request stands after the bytes received so far.
struct HeadScan {
  enum class State { NeedMore, Whole, Dropped } state = State::NeedMore;
  size_t length = 0;  // Whole: the request's bytes; what follows them stays in the socket
};

// A connection the server let in: what runs once its request came whole, and when it
// never does (its socket is closed by then).
struct GatePass {
  std::function<void(plataforma::Accepted, std::string request)> serve;
  std::function<void()> dropped;
};

struct GateConfig {
  const char* thread_name = "quorv-porta";
  // Bytes read for one request at most; past them without a whole request it is dropped.
  size_t max_request_bytes = 8192;
  std::function<HeadScan(std::string_view)> scan;
  // The server's one admission decision: a pass, or nothing to close the connection at once.
  std::function<std::optional<GatePass>(const plataforma::Accepted&)> admit;
  std::chrono::milliseconds deadline = kRequestHeadDeadline;
};

// New connections per network address: a burst a browser opening its page or a phone
// fetching its stream never reaches, then a steady pace. Past it a connection is closed
// as soon as it is accepted. At most `kMaxAddresses` addresses are kept.
class AcceptPace {
 public:
  static constexpr double kBurst = 64;
  static constexpr double kPerSecond = 32;
  static constexpr size_t kMaxAddresses = 4096;
  using Clock = std::chrono::steady_clock;

  bool allow(const std::array<uint8_t, 16>& peer, Clock::time_point now);
  size_t addresses() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens = kBurst;
    Clock::time_point at{};
  };
  std::map<std::array<uint8_t, 16>, Bucket> buckets_;
};

class RequestGate {
 public:
  // Takes over `listener_fd` (made non-blocking) and starts the thread. The listener stays
  // the caller's to close after the gate is gone.
  RequestGate(int listener_fd, GateConfig config);
  // Stops and joins the thread; connections still waiting are closed and dropped.
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Connections whose request is still coming.
  size_t waiting() const { return waiting_.load(); }

 private:
  void run();

  const int listener_;
  const GateConfig config_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> waiting_{0};
  std::thread thread_;  // last: starts once the fields above exist
};

}  // namespace base
