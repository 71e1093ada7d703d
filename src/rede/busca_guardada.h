#pragma once
// Fetches on behalf of other machines (the web remote's and the phone link's playlist
// relays): only addresses this player handed out to its own players, every hop checked on
// the address actually connected, hard time and size limits. Also the registry of
// handed-out addresses and of the ones a phone gave. Any thread; each call uses its own
// curl handle.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/rede.h"

struct curl_sockaddr;

namespace rede {

class CookieJar;

// The address libcurl is about to connect, as the hop rule reads it (from an
// opensocket callback); nothing for a family other than IPv4 and IPv6.
std::optional<plataforma::IpAddress> curl_hop_address(const curl_sockaddr* address);

// Whether the environment names a proxy that libcurl would take for the player's own
// fetches: then the address connected is the proxy's, which says nothing of the server.
bool users_proxy_in_environment();
// The server that answers the current transfer of `easy` (a libcurl easy handle; from a
// header callback on), for a fetch that may go through the user's proxy: the address of the
// connection it came on, new or kept; nothing behind a proxy of the environment.
std::optional<plataforma::IpAddress> answering_server(void* easy);

// Who asked for a fetch, when it was a machine on the network: its address when known.
struct FetchPeer {
  std::optional<plataforma::IpAddress> address;
};

// Stream addresses the engine opened (kept 10 minutes after last use, at most 1,024), and
// the addresses phones gave with the phone that gave each (same limits): what a phone made
// the player open is fetched again for that phone only.
class HandedOutRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kCapacity = 1024;
  static constexpr std::chrono::minutes kLifetime{10};

  void hand_out(std::string_view url, Clock::time_point now = Clock::now());
  // `url` came from the phone at `phone`; an address the engine opened before stays open.
  void phone_gave(std::string_view url, const plataforma::IpAddress& phone,
                  Clock::time_point now = Clock::now());
  // The entries a phone gave for `parent` go to `url` too (a master playlist's variants).
  void hand_out_like(std::string_view url, std::string_view parent,
                     Clock::time_point now = Clock::now());
  // True when handed out and not expired, and, for a peer, not given by another phone; a
  // hit counts as use. Nothing for `peer`: the player itself asks.
  bool handed_out(std::string_view url, const FetchPeer* peer = nullptr,
                  Clock::time_point now = Clock::now());
  size_t size();
};
// The process's registry: libmpv loads and master-playlist variants go in.
HandedOutRegistry& handed_out_registry();

struct GuardedFetchConfig {
  std::string user_agent;
  std::optional<std::string> referer;
  std::optional<std::string> range;  // "0-131071"
  std::chrono::milliseconds connect_timeout{8'000};
  std::chrono::milliseconds overall_timeout{15'000};
  size_t max_bytes = 0;         // a body past this fails the fetch
  bool cut_is_success = false;  // or: stop there and keep what came
  long max_redirects = 5;
  // Set when a machine on the network asked: then no hop, the first included, may connect
  // to a restricted address, and addresses another phone gave are refused.
  std::optional<FetchPeer> for_peer;
  // The user's own cookies (`cookies_caminho.h`), for the player's own fetches alone (never
  // with `for_peer`): each hop sends what its origin set and keeps what it sets. Redirects
  // are then followed one hop at a time, each judged as ever, so no hop gets another's.
  CookieJar* cookies = nullptr;
};

struct GuardedFetchResult {
  std::string body;
  std::string final_url;  // after redirects
  // Some hop sent the user's cookies or was answered with a Set-Cookie for them: what came
  // may be what only the user's session opens.
  bool users_cookies = false;
};

enum class GuardedFetchError { NotHandedOut, BadValue, Failed };

// GET of a handed-out http(s) address. For a peer no hop may reach a loopback,
// link-local, unspecified or multicast address nor one of this host's own, and no proxy of
// the environment is used; for the player itself, later hops may reach the first four only
// when the first one did (the address was on this host), through the user's proxy if set.
// Redirects are followed one hop at a time: a redirect's transfer ends with its head (its
// body may never end), and the next hop is its `redirect_target`.
struct GuardedFetch {
  std::optional<GuardedFetchResult> result;
  std::optional<GuardedFetchError> error;
};
GuardedFetch guarded_get(const std::string& url, const GuardedFetchConfig& config,
                         bool require_handed_out = true);

// Loopback, link-local, unspecified or multicast (IPv4-mapped judged as IPv4).
bool restricted_hop_address(const unsigned char* bytes, bool v6);
// What a fetch for a machine on the network may never connect to: a restricted address or
// one of `own` (this host's interface addresses); IPv4-mapped judged as IPv4.
bool refused_for_peer(const plataforma::IpAddress& address,
                      const std::vector<plataforma::IpAddress>& own);

// The host of an http(s) address as libcurl reads it (brackets of an IPv6 literal gone);
// nothing when it does not parse or holds user information.
std::optional<std::string> url_host(const std::string& url);

// `uri` joined to `base` by the URL standard (libcurl's URL API); nothing when it fails.
std::optional<std::string> join_url(const std::string& base, const std::string& uri);

// The next address of a redirect from `base`: its `location` joined as `join_url` joins. User
// information goes on only as the user gave it, on the origin it came with (a relative
// Location); any other is dropped, since libcurl would send it as the next hop's credentials
// and the media library sends none. Nothing when the join fails.
std::optional<std::string> redirect_target(const std::string& base, const std::string& location);

}  // namespace rede
