#include "rede/proxy_guardado.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <sodium.h>

#include "base/configuracao.h"
#include "base/falhas.h"
#include "base/servidor_local.h"
#include "base/texto.h"
#include "plataforma/rede.h"
#include "rede/busca_guardada.h"
#include "rede/cabecalhos_salto.h"
#include "rede/formas_guardadas.h"
#include "rede/lugares.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_caminho.h"

namespace rede {

namespace {

// A stalled reader must not hold a connection's thread for ever.
constexpr auto kProxyWriteTimeout = std::chrono::seconds(30);

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kTunnelOpen = "HTTP/1.1 200 Connection established\r\n\r\n";

// "name[:port]" or "[v6][:port]" into host and port, the host read as every address's host
// is (`url_host`); false when malformed or it names a zone.
bool split_authority(std::string_view authority, std::string& host, std::optional<uint16_t>& port) {
  if (authority.empty() || authority.find_first_of("/?#@%") != std::string_view::npos) return false;
  auto h = url_host("http://" + std::string(authority) + "/");
  // A bracketed literal must be IPv6: the name resolver sees nothing else.
  if (!h || (authority.starts_with("[") && h->find(':') == std::string::npos)) return false;
  host = std::move(*h);
  const size_t colon = authority.find(':', authority.starts_with("[") ? authority.find(']') : 0);
  if (colon == std::string_view::npos) return true;
  port = base::parse_port_text(authority.substr(colon + 1));
  return port.has_value();
}

std::atomic<size_t> g_open_connections{0};
std::atomic<uint16_t> g_own_port{0};

// The user's road key: 128 random bits, made once per run. Kept in plain characters, never
// destroyed: connection threads still serving at exit read it after static destructors ran.
std::string_view users_key() {
  struct Key {
    char text[33];
  };
  static const Key key = [] {
    std::random_device device;
    Key out{};
    for (int i = 0; i < 4; ++i)
      std::snprintf(out.text + 8 * i, 9, "%08x", static_cast<unsigned>(device()));
    return out;
  }();
  return {key.text, 32};
}

// The television relay's key, made as the user's road key is, from the system's generator.
struct TelevisionKey {
  char text[33];
};
const TelevisionKey& television_key() {
  static const TelevisionKey key = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    TelevisionKey out{};
    sodium_bin2hex(out.text, sizeof out.text, bytes, sizeof bytes);
    return out;
  }();
  return key;
}

void close_with(int fd, std::string_view reply) {
  (void)plataforma::write_all(fd, reply);
  plataforma::finish_and_close(fd, std::chrono::milliseconds(200));
}

// Never destroyed: connection threads still serving at exit give their places back.
OriginPlaces& proxy_places() {
  static auto* places = new OriginPlaces(kProxyPlaces);
  return *places;
}

// Names remembered with the server each last connected to, per road. Far more than the few
// idle connections libcurl keeps per road, so a name whose connection is kept is forgotten
// only once this many others connected since; then a request on it counts under the name
// again until its next connection opens.
constexpr size_t kRememberedNames = 256;

// A request that rides a kept upstream connection opens nothing, so nothing shows the
// address behind its name: it counts where that name's last connection went (a kept
// connection is only reused by requests for the same name). Any thread, under its own lock.
class RememberedNames {
 public:
  std::optional<std::string> server_of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = servers_.find(name);
    if (it == servers_.end()) return std::nullopt;
    return it->second;
  }
  void remember(const std::string& name, const std::string& server) {
    std::lock_guard lock(mutex_);
    auto [it, added] = servers_.try_emplace(name, server);
    if (!added) {
      it->second = server;
      return;
    }
    order_.push_back(name);
    if (order_.size() > kRememberedNames) {
      servers_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> servers_;  // guarded by mutex_
  std::deque<std::string> order_;                            // guarded by mutex_
};

// Never destroyed, like the places.
RememberedNames& remembered_names() {
  static auto* names = new RememberedNames;
  return *names;
}

// One upstream place, held while the request is served upstream and given back once. It is
// counted under the server the host names as far as that is known before connecting (a
// literal's address, or where the name last connected), and moved to the address each
// connection is about to be opened to.
class Place {
 public:
  Place(std::string_view road, std::string_view host) : road_(road) {
    if (const auto literal = host_literal(host)) {
      key_ = place_key(road, place_host(*literal));
    } else {
      name_ = place_key(road, place_host(host));
      const auto known = remembered_names().server_of(name_);
      key_ = known ? place_key(road, *known) : name_;
    }
    held_ = proxy_places().take(key_);
  }
  ~Place() { give_back(); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  bool held() const { return held_; }
  // Done upstream: the place goes before the answer's last bytes drain to the client.
  void give_back() {
    if (held_) proxy_places().give_back(key_);
    held_ = false;
  }

  // Before a connection to `address` opens (on the thread that holds the place): false when
  // that server holds its share, and then nothing may connect there.
  bool connecting_to(const plataforma::IpAddress& address) {
    if (!held_) return false;
    const std::string server = place_host(address);
    // Remembered refused or not: the name's next request is then refused before it costs a
    // look-up.
    if (!name_.empty()) remembered_names().remember(name_, server);
    const std::string key = place_key(road_, server);
    if (key == key_) return true;
    if (!proxy_places().move(key_, key)) return false;
    key_ = key;
    return true;
  }

 private:
  std::string road_;
  std::string name_;  // "<road> <name>" when the host is a name
  std::string key_;   // where the place is counted now
  bool held_ = false;
};

void serve_proxy_connection(int fd) {
  plataforma::set_socket_timeouts(fd, std::chrono::milliseconds(0), kProxyWriteTimeout);
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + kProxyHeadDeadline;
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() >= kMaxProxyHead) return close_with(fd, kBadRequest);
    if (plataforma::read_some(fd, head, kMaxProxyHead, deadline) != plataforma::ReadResult::Data) {
      plataforma::close_socket(fd);
      return;
    }
  }
  const std::string early = head.substr(end + 4);  // sent before our answer: goes on
  head.resize(end + 4);
  auto request = parse_proxy_request(head);
  if (!request) return close_with(fd, kBadRequest);
  const uint16_t own_port = g_own_port.load();
  if (!request->tunnel &&
      (request->host.empty() || (request->host == "127.0.0.1" && request->port == own_port))) {
    // The proxy's own form: fetched here, every hop judged. Only the media library asks it;
    // a web page in a browser of this computer (its marks, or a name rebound to loopback
    // in Host) must not use it to reach the network.
    const std::string own_host = "127.0.0.1:" + std::to_string(own_port);
    const auto host_header = base::header_value(head, "host");
    if (request->host.empty() && (!host_header || *host_header != own_host))
      return close_with(fd, kForbidden);
    // The user's own road: only this process knows the key, so no page and no phone's list
    // can name it; a channel's own headers (an Origin among them) go on as they are.
    const auto users = rede::users_path(request->path, users_key());
    const auto users_path =
        users ? std::optional<std::string_view>(users->inner) : std::optional<std::string_view>();
    if (!users_path &&
        (base::header_value(head, "origin") || base::header_value(head, "sec-fetch-site")))
      return close_with(fd, kForbidden);
    const auto address = address_of_guarded_path(users_path ? *users_path : request->path);
    if (!address) return close_with(fd, kForbidden);
    const auto host = url_host(*address);
    if (!host) return close_with(fd, kForbidden);
    // The roads count apart: the user's own servers are not the phones' business.
    Place place(users_path ? "u" : "g", *host);
    if (!place.held()) return close_with(fd, kNoPlaceReply);
    // A paused film leaves the user's connection quiet as long as a phone's tunnel.
    if (users_path) plataforma::set_socket_timeouts(fd, std::chrono::milliseconds(0), kProxyIdle);
    // Past the user's proxy the server behind a name is the proxy's business: the place
    // stays with the host as spelt.
    std::function<bool(const plataforma::IpAddress&)> connecting;
    if (!users_path || !users_proxy_in_environment())
      connecting = [&place](const plataforma::IpAddress& a) { return place.connecting_to(a); };
    GuardedPathRequest guarded{*address,
                               request->head_only,
                               request->headers,
                               users_path.has_value(),
                               is_media_only_path(users_path ? *users_path : request->path),
                               std::move(connecting),
                               {}};
    if (users) guarded.cookie_partition = std::string(users->partition);
    // What the answer names takes this form again, its partition with it.
    serve_guarded_path(fd, guarded,
                       users ? users_guard(own_host, users_key(), users->partition) : own_host,
                       base::config().stream_tls_verify);
    place.give_back();
    plataforma::finish_and_close(fd, std::chrono::milliseconds(200));
    return;
  }

  Place place("p", request->host);
  if (!place.held()) return close_with(fd, kNoPlaceReply);
  const auto addresses = plataforma::resolve_host(request->host);
  if (addresses.empty()) return close_with(fd, kBadGateway);
  const auto own = plataforma::interface_addresses();
  for (const auto& a : addresses)
    if (refused_for_peer(a, own)) return close_with(fd, kForbidden);
  // Connected to an address just checked: nothing is looked up again. Each counts as its
  // server before it is tried.
  std::optional<int> upstream;
  bool no_place = false;
  for (const auto& a : addresses) {
    if (!place.connecting_to(a)) {
      no_place = true;
      continue;
    }
    if ((upstream = plataforma::connect_to_address(a, request->port, kProxyConnectTimeout))) break;
  }
  if (!upstream) {
    place.give_back();
    return close_with(fd, no_place ? kNoPlaceReply : kBadGateway);
  }
  plataforma::set_socket_timeouts(*upstream, std::chrono::milliseconds(0), kProxyWriteTimeout);
  plataforma::set_no_delay(*upstream);

  bool sent = request->tunnel ? plataforma::write_all(fd, kTunnelOpen)
                              : plataforma::write_all(*upstream, request->upstream_head);
  if (sent && !early.empty()) sent = plataforma::write_all(*upstream, early);
  // A plain request went on with "Connection: close": its reply ends with the connection.
  if (sent) plataforma::pipe_sockets(fd, *upstream, kProxyIdle, !request->tunnel);
  plataforma::close_socket(*upstream);
  plataforma::close_socket(fd);
}

void accept_proxy_connections(int listener) {
  for (;;) {
    auto c = plataforma::accept_connection(listener);
    if (!c) {
      // Out of descriptors, most likely: give the open connections time to end.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!base::is_loopback(c->peer) || g_open_connections.load() >= kMaxProxyConnections) {
      plataforma::close_socket(c->fd);
      continue;
    }
    ++g_open_connections;
    const int fd = c->fd;
    try {
      base::spawn_worker("quorv-proxy-c", [fd] {
        struct Leave {
          ~Leave() { --g_open_connections; }
        } leave;
        serve_proxy_connection(fd);
      });
    } catch (const std::system_error&) {
      plataforma::close_socket(fd);
      --g_open_connections;
    }
  }
}

}  // namespace

bool OriginPlaces::may_take(size_t others_in_use, size_t mine) const {
  if (others_in_use >= rules_.total || mine >= rules_.per_origin) return false;
  return others_in_use + rules_.kept < rules_.total || mine < rules_.few;
}

bool OriginPlaces::take(const std::string& origin) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(origin);
  if (!may_take(in_use_, it == held_.end() ? 0 : it->second)) return false;
  if (it == held_.end()) it = held_.emplace(origin, 0).first;
  ++it->second;
  ++in_use_;
  return true;
}

bool OriginPlaces::move(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  const auto source = held_.find(from);
  if (source == held_.end()) return false;
  if (from == to) return true;
  auto it = held_.find(to);
  if (!may_take(in_use_ - 1, it == held_.end() ? 0 : it->second)) return false;
  if (it == held_.end()) it = held_.emplace(to, 0).first;
  ++it->second;
  if (--source->second == 0) held_.erase(source);
  return true;
}

void OriginPlaces::give_back(const std::string& origin) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(origin);
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
  --in_use_;
}

size_t OriginPlaces::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::optional<ProxyRequest> parse_proxy_request(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return std::nullopt;
  for (size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    // Lines end with CR LF only: a bare CR or LF would end a line for some servers alone.
    const bool line_end = (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') ||
                          (c == '\n' && i > 0 && head[i - 1] == '\r');
    if (!line_end && ((c < 0x20 && c != '\t') || c == 0x7F)) return std::nullopt;
  }
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t s1 = line.find(' ');
  const size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view method = line.substr(0, s1);
  const std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
  const std::string_view version = line.substr(s2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;

  ProxyRequest out;
  std::optional<uint16_t> port;
  if (method == "CONNECT") {
    if (!split_authority(target, out.host, port) || !port) return std::nullopt;
    out.tunnel = true;
    out.port = *port;
    return out;
  }
  if (method != "GET" && method != "HEAD") return std::nullopt;
  out.head_only = method == "HEAD";
  constexpr std::string_view kScheme = "http://";
  std::string_view authority;
  std::string path;
  if (target.starts_with(kGuardedPathPrefix) || target.starts_with(kUsersPathPrefix)) {
    path = std::string(target);
  } else {
    if (target.size() < kScheme.size() || !base::ascii_iequals(target.substr(0, 7), kScheme))
      return std::nullopt;
    const std::string_view rest = target.substr(kScheme.size());
    const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    authority = rest.substr(0, authority_end);
    if (!split_authority(authority, out.host, port)) return std::nullopt;
    out.port = port.value_or(80);
    path = std::string(rest.substr(authority_end, rest.find('#') - authority_end));
    if (path.empty() || path.front() != '/') path.insert(0, "/");
  }
  out.path = path;

  std::string kept;
  bool has_host = false;
  std::string_view headers = head.substr(line_end + 2, head.size() - line_end - 4);
  while (!headers.empty()) {
    const size_t eol = std::min(headers.find("\r\n"), headers.size());
    const std::string_view h = headers.substr(0, eol);
    headers.remove_prefix(std::min(eol + 2, headers.size()));
    const size_t colon = h.find(':');
    // Folded or nameless lines: nothing this proxy's clients send.
    if (colon == std::string_view::npos || colon == 0 || h.front() == ' ' || h.front() == '\t')
      return std::nullopt;
    const std::string_view name = h.substr(0, colon);
    // A body on a GET would go on as a request of its own once its framing header is
    // dropped; players send none.
    if (base::ascii_iequals(name, "transfer-encoding") ||
        (base::ascii_iequals(name, "content-length") && base::trim(h.substr(colon + 1)) != "0"))
      return std::nullopt;
    if (is_hop_header(name)) continue;
    if (base::ascii_iequals(name, "host")) {
      has_host = true;
    } else {
      out.headers.append(h).append("\r\n");
    }
    kept.append(h).append("\r\n");
  }
  out.upstream_head = std::string(method) + " " + path + " " + std::string(version) + "\r\n";
  if (!has_host) out.upstream_head += "Host: " + std::string(authority) + "\r\n";
  out.upstream_head += kept + "Connection: close\r\n\r\n";
  return out;
}

std::optional<std::string> guarded_proxy_address() {
  static std::once_flag once;
  static std::optional<std::string> address;
  std::call_once(once, [] {
    auto listener = plataforma::listen_tcp("127.0.0.1", 0, nullptr);
    if (!listener) return;
    try {
      base::spawn_worker("quorv-proxy", [fd = listener->fd] { accept_proxy_connections(fd); });
    } catch (const std::system_error&) {
      plataforma::close_socket(listener->fd);
      return;
    }
    g_own_port = listener->port;
    address = "127.0.0.1:" + std::to_string(listener->port);
  });
  return address;
}

std::optional<std::string> users_guard_address(std::string_view chosen) {
  if (!guarded_proxy_address()) return std::nullopt;
  return users_guard_in_partition(chosen.empty() ? "" : cookie_partition_of(chosen));
}

std::optional<std::string> users_guard_in_partition(std::string_view partition) {
  const auto guard = guarded_proxy_address();
  if (!guard) return std::nullopt;
  return users_guard(*guard, users_key(), partition);
}

std::string_view television_relay_key() {
  return {television_key().text, 32};
}

bool is_television_relay_key(std::string_view candidate) {
  const std::string_view key = television_relay_key();
  return candidate.size() == key.size() &&
         sodium_memcmp(candidate.data(), key.data(), key.size()) == 0;
}

std::string hide_users_key(std::string_view text) {
  std::string out(text);
  for (const std::string_view key : {users_key(), television_relay_key()}) {
    std::string masked;
    masked.reserve(out.size());
    for (size_t at = 0;;) {
      const size_t found = out.find(key, at);
      masked.append(
          std::string_view(out).substr(at, found == std::string::npos ? found : found - at));
      if (found == std::string::npos) break;
      masked += "***";
      at = found + key.size();
    }
    out = std::move(masked);
  }
  return out;
}

}  // namespace rede
