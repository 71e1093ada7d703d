#pragma once
// The guarded proxy through which libmpv opens an address a phone gave. libmpv follows
// redirects, variants, segments and keys by itself; with this proxy as its HTTP proxy every
// one of those connections comes here, and goes out only to an address a machine on the
// network may have this host reach (`refused_for_peer`), judged on the very address
// connected, so a name can't resolve to another one later.
// A loopback-only HTTP/1.1 proxy: plain "GET"/"HEAD" of an http address (sent on with
// "Connection: close") and "CONNECT" tunnels for https; and requests in its own form
// (`formas_guardadas.h`), which it fetches itself (`proxy_caminho.h`), by path or as an
// absolute address naming the proxy. Started on first use by whichever
// thread asks; one thread per connection, at most `kMaxProxyConnections` at once; it runs
// until the process ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace catalogo {

// libmpv keeps a few connections per stream (playlist reloads, segments, a seek).
constexpr size_t kMaxProxyConnections = 64;
// A request head past this size is refused: the proxy's clients send short heads.
constexpr size_t kMaxProxyHead = 16 * 1024;
constexpr auto kProxyHeadDeadline = std::chrono::seconds(10);
constexpr auto kProxyConnectTimeout = std::chrono::seconds(8);
// A paused player leaves its connection quiet; past this it reconnects when it plays on.
constexpr auto kProxyIdle = std::chrono::minutes(5);

// What one request asks the proxy for.
struct ProxyRequest {
  bool tunnel = false;  // CONNECT
  std::string host;     // a name or an address literal, without brackets
  uint16_t port = 0;
  // For a plain request: the head to send upstream (origin-form target, hop-by-hop and
  // proxy headers dropped, "Connection: close").
  std::string upstream_head;
  // For a plain request: its target in origin form, and the header lines sent on except
  // Host (each with CR LF).
  std::string path;
  std::string headers;
  bool head_only = false;
};
// Reads a request head (up to and including CR LF CR LF); nothing when it is not a
// "CONNECT host:port" nor a "GET"/"HEAD" of an absolute http address with a host or of a
// path in the guarded form (then `host` is empty), or it names user information.
std::optional<ProxyRequest> parse_proxy_request(std::string_view head);

// "127.0.0.1:<port>" of the running proxy, started on the first call; nothing when it
// could not listen (then a phone's address is not opened at all).
std::optional<std::string> guarded_proxy_address();
// The `guard` argument of the user's own road on the running proxy
// ("127.0.0.1:<port>/u/<key>", `users_guard`), the key made once per run; nothing when the
// proxy could not listen.
std::optional<std::string> users_guard_address();
// `text` with this run's user's-road key masked wherever it appears (plain or inside a
// percent-encoded address, whose hex digits stay as they are): for every line the player
// prints or writes that may name an address in the user's own form.
std::string hide_users_key(std::string_view text);

}  // namespace catalogo
