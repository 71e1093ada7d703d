// The link's HTTP side: one request per connection, its head read by the gate to its blank
// line and routed to "/info", the preflight, the WebSocket upgrade or the 404.
#include <openssl/sha.h>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "base/versao.h"
#include "connect/ligacao.h"
#include "connect/rele.h"

namespace connect {

namespace {

// Answers one complete request head on an accepted socket, then closes it, except that a
// successful WebSocket handshake passes the socket on to the phone session.
// serve_phone_link_request drives the work: it sanitizes the head, has route_phone_link_request
// pick a route without touching the socket, and builds the reply in the matching case. The "/hls"
// route must also pass relay_peer_allowed, which reads the approved clients and the times that
// note_approved_session_end records, each under its own mutex.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Packs three bytes into a 24-bit number and cuts it into four 6-bit table indexes, with '=' for
// the bytes a short last group lacks. A 20-byte SHA-1 digest is six full groups and one of two
// bytes: 28 characters, the last a single '='.
std::string base64(const unsigned char* data, size_t n) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < n ? table[(v >> 6) & 63] : '=';
    out += i + 2 < n ? table[v & 63] : '=';
  }
  return out;
}

void write_quietly(int fd, std::string_view bytes) {
  (void)plataforma::write_all(fd, bytes);  // errors end the connection anyway
}

void close_after_reply(int fd) {
  plataforma::shutdown_write(fd);
  plataforma::close_socket(fd);
}

// The second token of the request line, "/" when missing.
std::string request_target(std::string_view head) {
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  size_t a = line.find_first_not_of(" \t");
  if (a == std::string_view::npos) return "/";
  a = line.find_first_of(" \t", a);
  if (a == std::string_view::npos) return "/";
  a = line.find_first_not_of(" \t", a);
  if (a == std::string_view::npos) return "/";
  size_t b = line.find_first_of(" \t", a);
  // When the target ends the line, b is npos and substr takes the rest. For "GET /hls?u=x
  // HTTP/1.1", a is 4 and b is 12, giving "/hls?u=x".
  return std::string(line.substr(a, b == std::string_view::npos ? b : b - a));
}

}  // namespace

// Loopback passes at once, then an address with an approved client, then one whose approved
// session ended at most ten minutes ago. The inner block releases clients_mutex before
// relay_peers_mutex is taken, so the two locks never nest here.
bool relay_peer_allowed(PhoneLinkState& state, const plataforma::IpAddress& peer,
                        Clock::time_point now) {
  if (base::is_loopback(peer)) return true;
  {
    std::lock_guard lock(state.clients_mutex);
    for (const auto& c : state.clients)
      if (c.approved && c.peer == peer) return true;
  }
  std::lock_guard lock(state.relay_peers_mutex);
  auto it = state.relay_peers.find(peer.bytes);
  return it != state.relay_peers.end() && now - it->second <= std::chrono::minutes(10);
}

// Starts the ten-minute allowance again for this peer, overwriting an earlier time. Stale entries
// are erased only here, which keeps the map small; between calls they remain, so
// relay_peer_allowed still has to test the age.
void note_approved_session_end(PhoneLinkState& state, const plataforma::IpAddress& peer,
                               Clock::time_point now) {
  std::lock_guard lock(state.relay_peers_mutex);
  std::erase_if(state.relay_peers,
                [&](const auto& e) { return now - e.second > std::chrono::minutes(10); });
  state.relay_peers[peer.bytes] = now;
}

// The key is hashed as the text received, not base64-decoded first. Surrounding blanks are trimmed
// because they would change the digest, and the client would then refuse the handshake.
std::string websocket_accept(std::string_view key) {
  std::string input(base::trim(key));
  input += kWebSocketGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base64(digest, sizeof digest);
}

// The peer and Host/Origin checks come before the method and path, so a refused caller gets
// NotFound whatever it asked for, preflights included.
LinkRoute route_phone_link_request(std::string_view head, bool peer_allowed,
                                   std::string_view own_host_name) {
  if (!peer_allowed) return LinkRoute::NotFound;
  if (!base::host_and_origin_allowed(base::header_value(head, "host"),
                                     base::header_value(head, "origin"), own_host_name))
    return LinkRoute::NotFound;
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  // Each call removes its token from the front of line, so the order of the two calls below
  // decides which is the method and which the target. An exhausted line gives an empty view.
  auto next_token = [&line]() {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string_view{};
    line.remove_prefix(start);
    size_t end = line.find_first_of(" \t");
    std::string_view token = line.substr(0, end);
    line.remove_prefix(token.size());
    return token;
  };
  const std::string_view method = next_token();
  std::string_view target = next_token();
  if (target.empty()) target = "/";
  // Accepts the bare path or the path with a query: "/info" and "/info?x=1" match, "/information"
  // does not. The size test keeps the index of the '?' in range.
  auto is_path = [&](std::string_view path) {
    return target == path ||
           (target.size() > path.size() && target.starts_with(path) && target[path.size()] == '?');
  };
  if (method == "GET" && is_path("/info")) return LinkRoute::Info;
  if (method == "GET" && is_path("/hls")) return LinkRoute::Hls;
  if (method == "OPTIONS") return LinkRoute::Preflight;
  // Upgrades are accepted on any remaining GET target. The key must be present here because
  // serve_phone_link_request dereferences it without testing again.
  if (method == "GET") {
    auto upgrade = base::header_value(head, "upgrade");
    if (upgrade && base::ascii_iequals(*upgrade, "websocket") &&
        base::header_value(head, "sec-websocket-key"))
      return LinkRoute::Upgrade;
  }
  return LinkRoute::NotFound;
}

std::string info_json(const PhoneLinkState& state) {
  return json_text({{"app", "Quorvex"},
                    {"id", state.tv_id},
                    {"multi", true},
                    {"name", tv_device_name()},
                    {"platform", "windows"},  // phones may match on it
                    {"port", state.port},
                    {"version", std::string(base::kVersion)}});
}

// The body is written separately, so body_length must be its exact size in bytes, or the client
// cuts it short or waits for more.
std::string phone_link_response_head(int status, std::string_view type, size_t body_length,
                                     const std::optional<std::string>& location) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    std::string(base::http_reason_phrase(status)) + "\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Cache-Control: no-cache\r\n";
  out += "Access-Control-Allow-Origin: *\r\n";
  out += "Access-Control-Allow-Methods: GET, OPTIONS\r\n";
  out += "Connection: close\r\n";
  out += "Content-Length: " + std::to_string(body_length) + "\r\n";
  if (location) out += "Location: " + *location + "\r\n";
  out += "\r\n";
  return out;
}

// Whole carries the head's length with its blank line, 18 for "GET / HTTP/1.1" and its two line
// ends. A head that ends beyond kMaxHeaderBytes is dropped just like one that never ends.
base::HeadScan scan_phone_link_head(std::string_view bytes) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  size_t end = bytes.find(kEnd);
  if (end != std::string_view::npos && end + kEnd.size() <= kMaxHeaderBytes)
    return {base::HeadScan::State::Whole, end + kEnd.size()};
  if (bytes.size() >= kMaxHeaderBytes) return {base::HeadScan::State::Dropped};
  return {};
}

// Takes over the descriptor: cases that break reach the common close at the end, while the Upgrade
// case returns after closing it or handing it on.
void serve_phone_link_request(LinkRef state, plataforma::Accepted connection,
                              const std::string& head) {
  const int fd = connection.fd;
  plataforma::set_no_delay(fd);
  plataforma::set_socket_timeouts(fd, state->timings.header_deadline, state->timings.write_timeout);
  const std::string text = base::utf8_sanitize(head);
  switch (
      route_phone_link_request(text, base::peer_allowed(connection.peer), state->own_host_name)) {
    case LinkRoute::Info: {
      std::string body = info_json(*state);
      write_quietly(fd,
                    phone_link_response_head(200, "application/json; charset=utf-8", body.size()));
      write_quietly(fd, body);
      break;
    }
    case LinkRoute::Preflight:
      write_quietly(fd, kPreflightReply);
      break;
    case LinkRoute::Upgrade: {
      std::string reply =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
          "Upgrade\r\nSec-WebSocket-Accept: " +
          websocket_accept(*base::header_value(text, "sec-websocket-key")) + "\r\n\r\n";
      if (!plataforma::write_all(fd, reply)) {
        plataforma::close_socket(fd);
        return;
      }
      // Returning skips close_after_reply, which would otherwise act on a descriptor the session
      // was given. state is moved from here and must not be used afterwards.
      run_phone_session(std::move(state), fd, connection.peer);
      return;
    }
    case LinkRoute::Hls: {
      if (!relay_peer_allowed(*state, connection.peer, Clock::now())) {
        write_quietly(fd, kNotFoundReply);
        break;
      }
      std::string target = request_target(text);
      RelayRequest request;
      request.target = target;
      // The host goes into the rewritten playlist, so the one the client itself used is preferred;
      // without it, the LAN address and port stand in.
      if (auto host = base::header_value(text, "host")) {
        request.host = std::string(*host);
      } else {
        request.host = local_lan_ipv4().value_or("127.0.0.1") + ":" + std::to_string(state->port);
      }
      request.peer_loopback = base::is_loopback(connection.peer);
      // Either header marks the caller as a web page, and serve_relay then withholds the user's
      // cookies even if the television's key is right.
      request.from_web_page =
          base::header_value(text, "origin") || base::header_value(text, "sec-fetch-site");
      request.peer = connection.peer;
      request.now_ms = static_cast<int64_t>(unix_time_ms());
      // Filled only when serve_relay returns a rewritten playlist. The jobs are queued before the
      // reply is written, so a slow client does not delay them.
      std::vector<PtsProbeJob> jobs;
      RelayReply reply = serve_relay(request, history_map(), jobs);
      queue_probe_jobs(std::move(jobs));
      write_quietly(fd, phone_link_response_head(reply.status, reply.type, reply.body.size(),
                                                 reply.location));
      write_quietly(fd, reply.body);
      break;
    }
    case LinkRoute::NotFound:
      write_quietly(fd, kNotFoundReply);
      break;
  }
  close_after_reply(fd);
}

}  // namespace connect
