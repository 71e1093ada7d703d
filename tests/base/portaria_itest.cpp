// The gate on a real listener on 127.0.0.1: requests read without a thread each, handed
// over whole with what follows left in the socket, dropped at the deadline or past the
// size; and the per-address pace.
#include "base/portaria.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "apoio/saida_harness.h"
#include "plataforma/rede.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class F>
bool eventually(F done, std::chrono::milliseconds within = 5s) {
  const auto deadline = Clock::now() + within;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Heads end at a blank line and may be 64 bytes at most.
base::HeadScan blank_line(std::string_view bytes) {
  size_t end = bytes.find("\r\n\r\n");
  if (end != std::string_view::npos && end + 4 <= 64)
    return {base::HeadScan::State::Whole, end + 4};
  if (bytes.size() >= 64) return {base::HeadScan::State::Dropped};
  return {};
}

// A gate whose server keeps each request with its socket, and counts the dropped ones.
struct Door {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> served;
  std::atomic<int> dropped{0};
  std::atomic<int> admitted{0};
  plataforma::Listener listener;
  std::unique_ptr<base::RequestGate> gate;

  explicit Door(std::chrono::milliseconds deadline = 2s) {
    std::string error;
    listener = *plataforma::listen_tcp("127.0.0.1", 0, &error);
    base::GateConfig c;
    c.max_request_bytes = 64;
    c.scan = blank_line;
    c.deadline = deadline;
    c.admit = [this](const plataforma::Accepted&) {
      ++admitted;
      base::GatePass pass;
      pass.serve = [this](plataforma::Accepted conn, std::string request) {
        std::lock_guard lock(mutex);
        served.emplace_back(conn.fd, std::move(request));
      };
      pass.dropped = [this] { ++dropped; };
      return std::optional(std::move(pass));
    };
    gate = std::make_unique<base::RequestGate>(listener.fd, std::move(c));
  }
  ~Door() {
    gate.reset();
    for (auto& [fd, _] : served) ::close(fd);
    ::close(listener.fd);
  }
  size_t served_count() {
    std::lock_guard lock(mutex);
    return served.size();
  }
  int client() { return *plataforma::connect_tcp("127.0.0.1", listener.port); }
};

// `n` bytes: letters, then the blank line.
std::string head_of(size_t n) {
  std::string head(n, 'a');
  for (size_t i = n - 4; i < n; ++i) head[i] = (n - i) % 2 ? '\n' : '\r';
  return head;
}

void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// True once the server closed `fd` (end of stream or reset).
bool closed_by_server(int fd) {
  char c;
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return ::recv(fd, &c, 1, 0) <= 0;
}

TEST(RequestGate, WholeRequestsAreHandedOverAndTheRestStaysInTheSocket) {
  Door door;
  const std::string fits = head_of(64);
  const std::string too_long = head_of(65);
  const struct {
    std::vector<std::string_view> pieces;
    bool served;
    std::string_view request;
  } cases[] = {
      {{"GET / HTTP/1.1\r\n\r\n"}, true, "GET / HTTP/1.1\r\n\r\n"},
      {{"GET / HT", "TP/1.1\r\n\r", "\n"}, true, "GET / HTTP/1.1\r\n\r\n"},  // in pieces
      {{"GET / HTTP/1.1\r\n\r\nFRAME"}, true, "GET / HTTP/1.1\r\n\r\n"},     // a frame follows
      {{fits}, true, fits},
      {{too_long}, false, ""},
      {{"GET / HTTP/1.1\r\n"}, false, ""},  // closed before the end
  };
  for (const auto& c : cases) {
    const size_t before = door.served_count();
    const int dropped = door.dropped;
    int fd = door.client();
    for (const auto& p : c.pieces) {
      send_text(fd, p);
      std::this_thread::sleep_for(20ms);
    }
    if (!c.served) {
      if (c.request.empty() && c.pieces[0].size() < 64) ::shutdown(fd, SHUT_WR);
      EXPECT_TRUE(eventually([&] { return door.dropped == dropped + 1; })) << c.pieces[0];
      EXPECT_TRUE(closed_by_server(fd));
      EXPECT_EQ(door.served_count(), before);
    } else {
      ASSERT_TRUE(eventually([&] { return door.served_count() == before + 1; })) << c.pieces[0];
      std::lock_guard lock(door.mutex);
      EXPECT_EQ(door.served.back().second, c.request);
      // What followed the request is still the server's to read.
      std::string all;
      for (const auto& p : c.pieces) all += std::string(p);
      const std::string rest = all.substr(all.find("\r\n\r\n") + 4);
      std::string got(rest.size(), '\0');
      if (!rest.empty()) {
        EXPECT_EQ(::recv(door.served.back().first, got.data(), got.size(), MSG_DONTWAIT),
                  static_cast<ssize_t>(rest.size()));
        EXPECT_EQ(got, rest);
      }
    }
    ::close(fd);
  }
}

// Connections that never finish cost no thread each, and go at one deadline from their
// accept, however often they send a byte.
TEST(RequestGate, UnfinishedRequestsHoldNoThreadAndMeetOneDeadline) {
  Door door(600ms);
  const int threads = apoio::thread_count();
  std::vector<int> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(door.client());
    send_text(held.back(), "GET / HTTP/1.1\r\n");
  }
  ASSERT_TRUE(eventually([&] { return door.gate->waiting() == 40; }));
  EXPECT_EQ(apoio::thread_count(), threads);
  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    while (!stop) {
      for (int fd : held) (void)::send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_TRUE(eventually([&] { return door.dropped == 40; }, 3s));
  EXPECT_LT(Clock::now() - start, 1500ms);
  stop = true;
  drip.join();
  EXPECT_EQ(door.gate->waiting(), 0u);
  EXPECT_EQ(door.served_count(), 0u);
  for (int fd : held) ::close(fd);
}

TEST(AcceptPace, ABurstThenASteadyPacePerAddress) {
  base::AcceptPace pace;
  const auto t0 = Clock::now();
  const std::array<uint8_t, 16> a{10, 0, 0, 2}, b{10, 0, 0, 3};
  int allowed = 0;
  for (int i = 0; i < 200; ++i) allowed += pace.allow(a, t0);
  EXPECT_EQ(allowed, static_cast<int>(base::AcceptPace::kBurst));
  EXPECT_TRUE(pace.allow(b, t0)) << "another address has its own burst";
  allowed = 0;
  for (int i = 0; i < 200; ++i) allowed += pace.allow(a, t0 + 1s);
  EXPECT_EQ(allowed, static_cast<int>(base::AcceptPace::kPerSecond));
  // The table stays bounded: a flood of new addresses forgets the idle ones.
  for (uint32_t i = 0; i < 2 * base::AcceptPace::kMaxAddresses; ++i) {
    std::array<uint8_t, 16> k{10, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                              static_cast<uint8_t>(i)};
    pace.allow(k, t0 + 2s);
  }
  EXPECT_LE(pace.addresses(), base::AcceptPace::kMaxAddresses);
}

}  // namespace
