// One phone's session on a real socket pair, the phone a device of the network: how the
// session's end meets the pairing window the phone raised.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "base/janelas_permissao.h"
#include "base/pareamento.h"
#include "connect/ligacao.h"
#include "plataforma/rede.h"
#include "plataforma/relogio.h"

using namespace connect;
using namespace std::chrono_literals;

namespace {

// Reads and drops what the session sends until it ends its side (true) or `within` passes.
bool session_end_seen_within(int fd, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  char buffer[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
  }
}

template <typename T>
bool event_within(PhoneEvents& events, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    while (auto e = events.try_pop())
      if (std::holds_alternative<T>(*e)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(PhoneSession, ALeavingPhonesWindowIsWithdrawnBeforeItsConnectionEnds) {
  PhoneEvents events;
  LinkRef state = make_phone_link_state(events, nullptr, "tv-1", {}, 8999);
  auto opening = std::make_shared<base::PairingOpening>();
  state->windows =
      std::make_shared<base::PermissionWindows>(base::PermissionWindowLimits{}, opening);
  opening->open(plataforma::monotonic_now());
  const auto leaving = *plataforma::parse_ip("10.0.0.5");
  const auto next = *plataforma::parse_ip("10.0.0.6");

  auto pair = plataforma::socket_pair();
  ASSERT_TRUE(pair);
  const int phone = pair->first;
  std::thread session([&, fd = pair->second] { run_phone_session(state, fd, leaving); });
  struct Ends {
    int phone;
    std::thread& session;
    ~Ends() {
      plataforma::shutdown_socket(phone);
      session.join();
      plataforma::close_socket(phone);
    }
  } ends{phone, session};

  plataforma::set_socket_timeouts(phone, 5000ms, 5000ms);
  ASSERT_TRUE(plataforma::write_all(
      phone, ws_encode_frame(1, R"({"t":"hello","cid":"novo","name":"Celular novo"})")));
  WsPartial partial;
  auto answer = read_ws_message(phone, partial);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->data, R"({"t":"pending"})");
  // Its window is up and holds the owner's opening.
  ASSERT_TRUE(event_within<PairingRequested>(events, 5000ms));
  EXPECT_FALSE(opening->free(plataforma::monotonic_now(), next.bytes));

  // The phone says goodbye while the session can't withdraw the pairing yet, as when a busy
  // computer leaves its thread waiting there: the phone must not see its connection end
  // first, or a new phone asking that instant finds the opening held and is told to wait.
  {
    std::lock_guard stalled(state->pending_mutex);
    ASSERT_TRUE(plataforma::write_all(phone, ws_encode_frame(8, "\x03\xe8")));
    EXPECT_FALSE(session_end_seen_within(phone, 500ms))
        << "the connection ended while its window still held the opening";
  }
  EXPECT_TRUE(session_end_seen_within(phone, 5000ms));
  EXPECT_TRUE(opening->free(plataforma::monotonic_now(), next.bytes));
  EXPECT_TRUE(event_within<PairingWithdrawn>(events, 1000ms));
}

}  // namespace
