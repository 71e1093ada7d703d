#include "controle/controle_web/servidor.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/configuracao.h"
#include "base/falhas.h"
#include "base/interruptores.h"
#include "controle/controle_web/pedido.h"
#include "plataforma/rede.h"

namespace controle {

struct WebRemoteServer::Shared {
  WebRemoteConfig config;
  plataforma::Listener listener;
  RouteContext route;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;

  std::mutex slots_mutex;
  size_t open = 0;
  std::map<std::array<uint8_t, 16>, size_t> per_peer;
};

namespace {

std::mutex g_address_mutex;
std::optional<std::string> g_address;

using Shared = WebRemoteServer::Shared;

bool take_slot(Shared& s, const plataforma::IpAddress& peer) {
  std::lock_guard lock(s.slots_mutex);
  if (s.open >= kMaxConnections) return false;
  if (!is_loopback(peer)) {
    size_t& n = s.per_peer[peer.bytes];
    if (n >= kMaxConnectionsPerPeer) return false;
    ++n;
  }
  ++s.open;
  return true;
}

void give_slot(Shared& s, const plataforma::IpAddress& peer) {
  std::lock_guard lock(s.slots_mutex);
  --s.open;
  if (is_loopback(peer)) return;
  auto it = s.per_peer.find(peer.bytes);
  if (it != s.per_peer.end() && --it->second == 0) s.per_peer.erase(it);
}

void answer(int fd, const WebReply& r) {
  if (auto bytes = format_web_remote_response(r.status, r.type, r.body))
    plataforma::write_all(fd, *bytes);
  plataforma::finish_and_close(fd, kDrainAfterReply);
}

void handle_web_remote_connection(const Shared& s, plataforma::Accepted conn) {
  if (!peer_allowed(conn.peer)) {
    answer(conn.fd, not_here());
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + kRequestDeadline;
  std::string bytes;
  RequestScan scan;
  for (;;) {
    scan = scan_request(bytes);
    if (scan.state != RequestScan::State::NeedMore) break;
    if (plataforma::read_some(conn.fd, bytes, kMaxRequestBytes, deadline) !=
        plataforma::ReadResult::Data) {
      plataforma::close_socket(conn.fd);  // time-out, error or early close: no reply
      return;
    }
  }
  WebReply r = scan.state == RequestScan::State::Refused
                   ? not_here()
                   : route_web_remote_request(bytes, scan, s.route);
  if (r.fetch) {
    auto fetched = catalogo::guarded_get(r.fetch->u, web_remote_fetch_config(*r.fetch));
    r = web_remote_playlist_reply(fetched.result);
  }
  if (r.input) {
    nucleo::WorkerMessage m =
        std::holds_alternative<nucleo::Key>(*r.input)
            ? nucleo::WorkerMessage{nucleo::RemoteKeyPressed{std::get<nucleo::Key>(*r.input)}}
            : nucleo::WorkerMessage{nucleo::RemoteTextTyped{std::get<std::string>(*r.input)}};
    (void)nucleo::send_worker_message(s.config.sender, std::move(m));  // GUI gone: dropped
  }
  answer(conn.fd, r);
}

void publish_address(const WebRemoteConfig& c, uint16_t port) {
  for (const auto& probe : c.probes) {
    if (auto ip =
            plataforma::local_address_towards(probe, probe == kPrivateProbe ? kProbePort : 53)) {
      std::lock_guard lock(g_address_mutex);
      g_address = "http://" + *ip + ":" + std::to_string(port);
      return;
    }
  }
}

void run_web_remote_server(std::shared_ptr<Shared> s) {
  if (s->config.publish) publish_address(s->config, s->listener.port);
  while (!s->stopping.load()) {
    auto conn = plataforma::accept_connection(s->listener.fd);
    if (!conn) {
      if (s->stopping.load()) break;
      std::this_thread::sleep_for(kAcceptErrorPause);
      continue;
    }
    if (!take_slot(*s, conn->peer)) {
      plataforma::close_socket(conn->fd);
      continue;
    }
    try {
      base::spawn_worker("quorv-remoto-cx", [s, c = *conn] {
        handle_web_remote_connection(*s, c);
        give_slot(*s, c.peer);
      });
    } catch (const std::system_error&) {
      // No thread for this one: only its connection is lost.
      plataforma::close_socket(conn->fd);
      give_slot(*s, conn->peer);
    }
  }
}

}  // namespace

std::unique_ptr<WebRemoteServer> WebRemoteServer::start(WebRemoteConfig config,
                                                        std::string* error) {
  auto listener = plataforma::listen_tcp(config.bind_address, config.port, error);
  if (!listener) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->listener = *listener;
  shared->route = RouteContext{listener->port, plataforma::host_name()};
  shared->config = std::move(config);
  shared->accept_thread =
      base::start_worker("quorv-remoto", [shared] { run_web_remote_server(shared); });
  std::unique_ptr<WebRemoteServer> server(new WebRemoteServer());
  server->shared_ = std::move(shared);
  return server;
}

WebRemoteServer::~WebRemoteServer() {
  if (!shared_) return;
  shared_->stopping = true;
  plataforma::shutdown_listener(shared_->listener.fd);
  if (shared_->accept_thread.joinable()) shared_->accept_thread.join();
  plataforma::close_socket(shared_->listener.fd);
}

uint16_t WebRemoteServer::port() const {
  return shared_->listener.port;
}

std::optional<std::string> web_remote_address() {
  std::lock_guard lock(g_address_mutex);
  return g_address;
}

std::optional<uint16_t> parse_port_text(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void start_web_remote_server_once(nucleo::WorkerSender sender) {
  static std::once_flag once;
  std::call_once(once, [&] {
    WebRemoteConfig c;
    if (const auto& text = base::switches().web_remote_port) {
      auto port = parse_port_text(*text);
      if (!port) {
        // A mistyped override must not fall back onto another player's port.
        std::fprintf(stderr, "QUORV_REMOTO_PORTA: not a port; no web remote\n");
        return;
      }
      c.port = *port;
    }
    if (const auto& address = base::switches().web_remote_address) c.bind_address = *address;
    c.probes.push_back(kPrivateProbe);
    if (auto pub = base::config().text("sonda_publica")) c.probes.push_back(*pub);
    c.publish = true;
    c.sender = std::move(sender);
    // Lives as long as the process: there is no stop.
    static std::unique_ptr<WebRemoteServer> server = WebRemoteServer::start(std::move(c), nullptr);
  });
}

}  // namespace controle
