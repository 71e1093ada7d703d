#include "base/portaria.h"

#include <algorithm>
#include <vector>

#include "base/falhas.h"

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

// The longest the thread sleeps: how late it notices a stop or a passed deadline.
constexpr auto kLongestWait = std::chrono::milliseconds(200);
// Accepted in one go before the waiting connections get their turn.
constexpr int kAcceptBatch = 256;
// Out of descriptors repeats at once: a pause keeps the thread off the CPU.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);

struct Waiting {
  plataforma::Accepted conn;
  Clock::time_point deadline;
  std::string bytes;  // consumed from the socket so far
  GatePass pass;
};

}  // namespace

bool AcceptPace::allow(const std::array<uint8_t, 16>& peer, Clock::time_point now) {
  auto it = buckets_.find(peer);
  if (it == buckets_.end()) {
    if (buckets_.size() >= kMaxAddresses) {
      // Forget the addresses that are back to a full burst; else the one quiet longest, so
      // a flood of new addresses can't wipe the pace of those already paced.
      std::erase_if(buckets_, [&](const auto& e) {
        const double seconds = std::chrono::duration<double>(now - e.second.at).count();
        return e.second.tokens + seconds * kPerSecond >= kBurst;
      });
      if (buckets_.size() >= kMaxAddresses)
        buckets_.erase(std::min_element(
            buckets_.begin(), buckets_.end(),
            [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
    }
    it = buckets_.emplace(peer, Bucket{kBurst, now}).first;
  }
  Bucket& b = it->second;
  const double seconds = std::chrono::duration<double>(now - b.at).count();
  b.tokens = std::min(kBurst, b.tokens + std::max(seconds, 0.0) * kPerSecond);
  b.at = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

RequestGate::RequestGate(int listener_fd, GateConfig config)
    : listener_(listener_fd),
      config_(std::move(config)),
      thread_((plataforma::set_nonblocking(listener_fd),
               start_worker(config_.thread_name, [this] { run(); }))) {}

RequestGate::~RequestGate() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void RequestGate::run() {
  std::vector<Waiting> waiting;
  AcceptPace pace;
  std::vector<int> fds;
  std::vector<char> ready;
  std::string peeked(config_.max_request_bytes, '\0');
  auto drop = [&](Waiting& w) {
    plataforma::close_socket(w.conn.fd);
    if (w.pass.dropped) w.pass.dropped();
  };
  while (!stop_.load()) {
    auto now = Clock::now();
    auto wait = kLongestWait;
    for (const auto& w : waiting)
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(w.deadline - now));
    fds.clear();
    fds.push_back(listener_);
    for (const auto& w : waiting) fds.push_back(w.conn.fd);
    plataforma::wait_readable(fds, ready, wait);
    now = Clock::now();

    // Heads first: the connections already in were accepted before the new ones.
    std::vector<Waiting> still;
    still.reserve(waiting.size());
    for (size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      if (!ready[i + 1]) {
        if (now >= w.deadline)
          drop(w);
        else
          still.push_back(std::move(w));
        continue;
      }
      // Peeked, so that only the request's own bytes leave the socket: what follows its
      // end (a session's first frames) is the server's to read.
      const size_t room = config_.max_request_bytes - w.bytes.size();
      size_t got = 0;
      auto r = plataforma::read_waiting(w.conn.fd, peeked.data(), room, &got, true);
      if (r == plataforma::ReadResult::TimedOut) {
        still.push_back(std::move(w));
        continue;
      }
      if (r != plataforma::ReadResult::Data) {
        drop(w);
        continue;
      }
      const size_t before = w.bytes.size();
      w.bytes.append(peeked.data(), got);
      const HeadScan scan = config_.scan(w.bytes);
      size_t take = got;
      if (scan.state == HeadScan::State::Whole) take = std::min(got, scan.length - before);
      if (scan.state != HeadScan::State::Dropped &&
          (plataforma::read_waiting(w.conn.fd, peeked.data(), take, &got) !=
               plataforma::ReadResult::Data ||
           got != take)) {
        drop(w);
        continue;
      }
      w.bytes.resize(before + take);
      if (scan.state == HeadScan::State::Whole) {
        w.pass.serve(w.conn, std::move(w.bytes));
      } else if (scan.state == HeadScan::State::Dropped ||
                 w.bytes.size() >= config_.max_request_bytes) {
        drop(w);
      } else {
        still.push_back(std::move(w));
      }
    }
    waiting.swap(still);

    if (ready[0]) {
      for (int n = 0; n < kAcceptBatch; ++n) {
        bool nothing_waiting = false;
        auto conn = plataforma::accept_connection(listener_, &nothing_waiting);
        if (!conn) {
          if (!nothing_waiting && !stop_.load()) std::this_thread::sleep_for(kAcceptErrorPause);
          break;
        }
        const auto peer = plataforma::without_v4_mapping(conn->peer);
        if (!is_loopback(peer) && !pace.allow(peer.bytes, now)) {
          plataforma::close_socket(conn->fd);
          continue;
        }
        auto pass = config_.admit(*conn);
        if (!pass) {
          plataforma::close_socket(conn->fd);
          continue;
        }
        waiting.push_back(Waiting{*conn, now + config_.deadline, {}, std::move(*pass)});
      }
    }
    waiting_.store(waiting.size());
  }
  for (auto& w : waiting) drop(w);
  waiting_.store(0);
}

}  // namespace base
