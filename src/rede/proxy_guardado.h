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
// until the process ends. A request that goes upstream takes one of the places that
// `OriginPlaces` shares out per server, so one slow or hostile server can't hold them all,
// however many names and address forms it goes by (`place_host`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/rede.h"

namespace rede {

// libmpv keeps a few connections per stream (playlist reloads, segments, a seek).
constexpr size_t kMaxProxyConnections = 64;
// A request head past this size is refused: the proxy's clients send short heads.
constexpr size_t kMaxProxyHead = 16 * 1024;
constexpr auto kProxyHeadDeadline = std::chrono::seconds(10);
constexpr auto kProxyConnectTimeout = std::chrono::seconds(8);
// A paused player leaves its connection quiet; past this it reconnects when it plays on.
constexpr auto kProxyIdle = std::chrono::minutes(5);

// How the places for upstream fetches are shared out. The stream on screen keeps a list
// reload and a segment or two going at once (an audio rendition beside them, a second
// screen): it holds few places, so the last `kept` places are kept for origins holding
// fewer than `few`, and no origin ever holds more than `per_origin`.
struct PlaceRules {
  size_t total = 0;
  size_t per_origin = 0;
  size_t kept = 0;
  size_t few = 0;
};
// Eight threads stay free to read heads and answer refusals at once, so a full guard says
// 503 instead of resetting connections.
constexpr PlaceRules kProxyPlaces{kMaxProxyConnections - 8, 16, 16, 4};

// The places held per server ("<road> <server>", `place_key`); any thread, under its own
// lock.
class OriginPlaces {
 public:
  explicit OriginPlaces(PlaceRules rules) : rules_(rules) {}
  // A place for `origin`, or false when that origin has its share or the places left are
  // kept for origins holding few.
  bool take(const std::string& origin);
  // One place of `from` counted for `to` instead, judged as if given back and taken again
  // at once; false (the place stays with `from`) when `to` may not take it or `from` holds
  // none.
  bool move(const std::string& from, const std::string& to);
  void give_back(const std::string& origin);
  size_t in_use() const;

 private:
  bool may_take(size_t others_in_use, size_t mine) const;
  const PlaceRules rules_;
  mutable std::mutex mutex_;
  std::map<std::string, size_t, std::less<>> held_;  // guarded by mutex_; no zero entries
  size_t in_use_ = 0;                                // guarded by mutex_
};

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
// proxy could not listen. With `chosen`, the address the user chose to play, its form names
// the cookie partition of that address's origin (`particoes_cookies.h`).
std::optional<std::string> users_guard_address(std::string_view chosen = {});
// The same with that partition already known (`cookie_partition_of`; empty: none).
std::optional<std::string> users_guard_in_partition(std::string_view partition);
// The key that marks a request to the phone link's relay as the television's own: 128
// random bits in hex, made once per run, never destroyed. Only the player writes it, into the
// relay addresses it builds for its own player; nothing sends it to a phone or a server.
std::string_view television_relay_key();
// Whether `candidate` is that key, compared in constant time.
bool is_television_relay_key(std::string_view candidate);
// `text` with this run's keys (the user's road's and the television relay's) masked wherever
// they appear (plain or inside a percent-encoded address, whose hex digits stay as they
// are): for every line the player prints or writes that may name an address holding one.
std::string hide_users_key(std::string_view text);

}  // namespace rede
