/*
 * Answers the web remote over HTTP: a gate thread admits connections and collects their requests,
 * then a worker thread judges each one and writes the reply. Both work on one `Shared` block,
 * which gate callbacks reach weakly and workers hold strongly, so a reply in progress outlives the
 * server object. A slot taken at admission is given back by the worker, by a failed thread start
 * or by `dropped`. The process-wide functions at the end start a single instance and keep its
 * address, access object and listen failure behind two mutexes.
 */
#include "controle/controle_web/servidor.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/configuracao.h"
#include "base/falhas.h"
#include "base/interruptores.h"
#include "base/portaria.h"
#include "base/servidor_local.h"
#include "base/texto.h"
#include "controle/controle_web/pedido.h"
#include "plataforma/pastas.h"
#include "plataforma/rede.h"

namespace controle {

// Owned jointly by the server object and the running workers, so it may outlive the server. That
// is why the destructor ends the gate and closes the listener explicitly instead of leaving it to
// this block's end.
struct WebRemoteServer::Shared {
  WebRemoteConfig config;
  plataforma::Listener listener;
  RouteContext route;
  std::shared_ptr<WebRemoteAccess> access;
  // Set on the destroying thread and read on the gate's thread, hence atomic.
  std::atomic<bool> stopping{false};
  std::unique_ptr<base::RequestGate> gate;
};

namespace {

std::mutex g_address_mutex;
std::optional<std::string> g_address;
// The process's server (set once it listens) or why it could not listen.
std::mutex g_process_mutex;
// At most one of these two is set, inside the `call_once`; both stay empty when the port override
// cannot be read.
std::shared_ptr<WebRemoteAccess> g_access;
std::optional<WebRemoteListenFailure> g_listen_failure;

// Copies the pointer out under the lock, so callers work on the access object without holding the
// mutex.
std::shared_ptr<WebRemoteAccess> process_access() {
  std::lock_guard lock(g_process_mutex);
  return g_access;
}

using Shared = WebRemoteServer::Shared;

// True when the whole reply was handed to the connection.
bool write_reply(int fd, const WebReply& r) {
  // Without formatted bytes nothing is sent, and the caller sees false just as after a failed
  // write.
  auto bytes = format_web_remote_response(r.status, r.type, r.body, r.set_cookie, r.retry_after);
  return bytes && plataforma::write_all(fd, *bytes);
}

void answer(int fd, const WebReply& r) {
  (void)write_reply(fd, r);
  plataforma::finish_and_close(fd, kDrainAfterReply);
}

// The browser's answer from the TV. A browser that left is not asked for (its window goes),
// and a token counts only once its cookie was written to the browser still there.
void answer_permission(const Shared& s, const plataforma::Accepted& conn) {
  const auto verdict = s.access->wait_for_permission(
      conn.peer, [fd = conn.fd] { return plataforma::peer_left(fd); });
  const WebReply r = permission_reply(verdict);
  if (verdict.kind == PermissionVerdict::Kind::Allowed) {
    // The browser may leave between the verdict and the write, so it is checked once more; if it
    // left or the write failed, the token goes back through `undelivered`.
    if (!plataforma::peer_left(conn.fd) && write_reply(conn.fd, r))
      s.access->delivered(verdict.token, conn.peer);
    else
      s.access->undelivered(verdict);
    plataforma::finish_and_close(conn.fd, kDrainAfterReply);
    return;
  }
  answer(conn.fd, r);
}

// A request the gate read whole (or refused past its size), on its own thread.
void handle_web_remote_request(const Shared& s, plataforma::Accepted conn, std::string bytes) {
  // Scanned again because the gate hands over the bytes alone, without the scan that completed
  // them.
  const RequestScan scan = scan_request(bytes);
  bool trusted = false;
  // Only the first `header_end` bytes are searched, so text in the body cannot count as a cookie.
  // Without a whole request there is no such boundary, and the browser stays untrusted.
  if (scan.state == RequestScan::State::Whole)
    trusted = s.access->trusted(
        conn.peer, header_value(std::string_view(bytes).substr(0, scan.header_end), "cookie"));
  WebReply r = scan.state == RequestScan::State::Refused
                   ? not_here()
                   : route_web_remote_request(bytes, scan, s.route, trusted);
  // This path writes the reply and closes the connection itself, so it must not reach the common
  // `answer` below.
  if (r.await_permission) return answer_permission(s, conn);
  // The fetch blocks this request's own thread, not the gate, and its result replaces the reply
  // the route gave.
  if (r.fetch) {
    auto fetched = rede::guarded_get(r.fetch->u, web_remote_fetch_config(*r.fetch));
    r = web_remote_playlist_reply(fetched.result);
  }
  // The message is sent before the reply is written and its result is ignored, so a good reply
  // does not prove that the GUI acted on the key.
  if (r.input) {
    nucleo::WorkerMessage m =
        std::holds_alternative<nucleo::Key>(*r.input)
            ? nucleo::WorkerMessage{nucleo::RemoteKeyPressed{std::get<nucleo::Key>(*r.input)}}
            : nucleo::WorkerMessage{nucleo::RemoteTextTyped{std::get<std::string>(*r.input)}};
    (void)nucleo::send_worker_message(s.config.sender, std::move(m));  // GUI gone: dropped
  }
  answer(conn.fd, r);
}

// Tells the gate how many bytes complete a request: `header_end` 300 with a 20-byte body gives
// 320. A refused request counts as complete with what has arrived, so it gets its reply without
// waiting for more.
base::HeadScan scan_for_gate(std::string_view bytes) {
  const RequestScan scan = scan_request(bytes);
  switch (scan.state) {
    case RequestScan::State::NeedMore:
      return {};
    case RequestScan::State::Whole:
      return {base::HeadScan::State::Whole, scan.header_end + scan.body_length};
    case RequestScan::State::Refused:
      break;
  }
  // Refused requests are answered "not here" like any other that is not ours.
  return {base::HeadScan::State::Whole, bytes.size()};
}

// The gate's admission: outside peers get "not here" at once; the rest a slot of their
// pool, or the door. On the gate's thread.
std::optional<base::GatePass> admit_web_remote_connection(const std::weak_ptr<Shared>& weak,
                                                          const plataforma::Accepted& conn) {
  auto s = weak.lock();
  if (!s || s->stopping.load()) return std::nullopt;
  // Judged before `admit_connection`, so an outside peer takes no slot.
  if (!peer_allowed(conn.peer)) {
    if (auto bytes =
            format_web_remote_response(not_here().status, not_here().type, not_here().body))
      plataforma::send_waiting(conn.fd, *bytes);
    plataforma::shutdown_write(conn.fd);
    return std::nullopt;
  }
  auto slot = s->access->admit_connection(conn.peer);
  if (!slot) return std::nullopt;
  base::GatePass pass;
  // `serve` and `dropped` each carry a copy of the slot and release it, so only one of them may
  // run for a connection.
  pass.serve = [weak, slot = *slot](plataforma::Accepted c, std::string request) mutable {
    auto s = weak.lock();
    // Without the shared block the slot's pool cannot be reached; only the descriptor is left to
    // close.
    if (!s) {
      plataforma::close_socket(c.fd);
      return;
    }
    // Whatever comes next (a permission wait, a fetch) no longer counts as a slow request.
    s->access->request_read(slot);
    try {
      // `c` is copied rather than moved, so the catch below still has a descriptor to close if the
      // thread cannot start.
      base::spawn_worker("quorv-remoto-cx", [s, c, slot, request = std::move(request)]() mutable {
        handle_web_remote_request(*s, c, std::move(request));
        s->access->release_connection(slot);
      });
    } catch (const std::system_error&) {
      // No thread for this one: only its connection is lost.
      plataforma::close_socket(c.fd);
      s->access->release_connection(slot);
    }
  };
  pass.dropped = [weak, slot = *slot] {
    if (auto s = weak.lock()) s->access->release_connection(slot);
  };
  return pass;
}

// Stops at the first probe that yields a local address; if none does, the published address is
// left as it was.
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

}  // namespace

std::unique_ptr<WebRemoteServer> WebRemoteServer::start(WebRemoteConfig config, std::string* error,
                                                        int* error_number) {
  auto listener = plataforma::listen_tcp(config.bind_address, config.port, error, error_number);
  if (!listener) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->listener = *listener;
  // The listener's port is used, not the configured one, which may be 0 for any free port.
  shared->route = RouteContext{listener->port, plataforma::host_name()};
  shared->access = std::make_shared<WebRemoteAccess>(config.browsers_file, config.limits);
  // Moved only now, because the lines above still read fields of `config`.
  shared->config = std::move(config);
  if (shared->config.publish) publish_address(shared->config, shared->listener.port);
  base::GateConfig gate;
  gate.thread_name = "quorv-remoto";
  gate.max_request_bytes = kMaxRequestBytes;
  gate.scan = scan_for_gate;
  // The gate is a member of `Shared`; a strong capture here would make the block own itself
  // through its gate.
  gate.admit = [weak = std::weak_ptr<Shared>(shared)](const plataforma::Accepted& conn) {
    return admit_web_remote_connection(weak, conn);
  };
  // Built after the other fields are filled, since admission can run from here on and reads them.
  shared->gate = std::make_unique<base::RequestGate>(shared->listener.fd, std::move(gate));
  std::unique_ptr<WebRemoteServer> server(new WebRemoteServer());
  server->shared_ = std::move(shared);
  return server;
}

WebRemoteServer::~WebRemoteServer() {
  if (!shared_) return;
  // The order matters: the flag turns new connections away, `stop` ends the permission waits, and
  // resetting the gate joins its thread. Only then is the listener closed, so its descriptor is
  // never closed while the gate still uses it.
  shared_->stopping = true;
  shared_->access->stop();
  shared_->gate.reset();
  plataforma::close_socket(shared_->listener.fd);
}

uint16_t WebRemoteServer::port() const {
  return shared_->listener.port;
}

size_t WebRemoteServer::requests_waiting() const {
  return shared_->gate->waiting();
}

WebRemoteAccess& WebRemoteServer::access() const {
  return *shared_->access;
}

std::shared_ptr<WebRemoteAccess> WebRemoteServer::shared_access() const {
  return shared_->access;
}

std::optional<std::string> web_remote_address() {
  std::lock_guard lock(g_address_mutex);
  return g_address;
}

void start_web_remote_server_once(nucleo::WorkerSender sender) {
  static std::once_flag once;
  std::call_once(once, [&] {
    WebRemoteConfig c;
    if (const auto& text = base::switches().web_remote_port) {
      auto port = base::parse_port_text(*text);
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
    c.browsers_file = plataforma::data_folder() / kApprovedBrowsersFile;
    // Copied before `c` is moved away, because the failure description needs it afterwards.
    const uint16_t port = c.port;
    int number = 0;
    // Lives as long as the process: there is no stop.
    static std::unique_ptr<WebRemoteServer> server =
        WebRemoteServer::start(std::move(c), nullptr, &number);
    // Locked only after `start` returns, so callers on other threads do not wait while the socket
    // is opened.
    std::lock_guard lock(g_process_mutex);
    if (server)
      g_access = server->shared_access();
    else
      g_listen_failure = describe_listen_failure(port, number);
  });
}

WebRemoteListenFailure describe_listen_failure(uint16_t port, int error_number) {
  return {port, error_number == EADDRINUSE ? "" : base::listen_failure_reason(error_number)};
}

std::optional<WebRemoteListenFailure> web_remote_listen_failure() {
  std::lock_guard lock(g_process_mutex);
  return g_listen_failure;
}

std::optional<WebPermissionPrompt> web_remote_permission_prompt() {
  auto access = process_access();
  return access ? access->prompt() : std::nullopt;
}

void answer_web_remote_permission(uint64_t id, bool allow) {
  if (auto access = process_access()) access->answer(id, allow);
}

void forget_web_remote_browsers() {
  if (auto access = process_access()) {
    access->forget_all();
    return;
  }
  // The `error_code` overload keeps a missing or locked file from throwing; the outcome is
  // ignored.
  std::error_code ec;
  std::filesystem::remove(plataforma::data_folder() / kApprovedBrowsersFile, ec);
}

// Counts what the running server holds; without one it is 0, even if the browsers file exists.
size_t web_remote_approved_browsers() {
  if (auto access = process_access()) return access->approved_count();
  return 0;
}

}  // namespace controle
