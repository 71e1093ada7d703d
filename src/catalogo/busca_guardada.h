#pragma once
// Fetches on behalf of other machines (the web remote's and the phone link's playlist
// relays): only addresses this player handed out to its own players, every redirect hop
// checked on the address actually connected, hard time and size limits. Also the registry
// of handed-out addresses. Any thread; each call uses its own curl handle.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogo {

// Stream addresses the engine opened (kept 10 minutes after last use, at most 1,024).
class HandedOutRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kCapacity = 1024;
  static constexpr std::chrono::minutes kLifetime{10};

  void hand_out(std::string_view url, Clock::time_point now = Clock::now());
  // True when handed out and not expired; a hit counts as use.
  bool handed_out(std::string_view url, Clock::time_point now = Clock::now());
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
};

struct GuardedFetchResult {
  std::string body;
  std::string final_url;  // after redirects
};

enum class GuardedFetchError { NotHandedOut, BadValue, Failed };

// GET of a handed-out http(s) address. Hops may reach loopback, link-local, unspecified
// or multicast addresses only when the first one did (the address was on this host).
struct GuardedFetch {
  std::optional<GuardedFetchResult> result;
  std::optional<GuardedFetchError> error;
};
GuardedFetch guarded_get(const std::string& url, const GuardedFetchConfig& config,
                         bool require_handed_out = true);

// Loopback, link-local, unspecified or multicast (IPv4-mapped judged as IPv4).
bool restricted_hop_address(const unsigned char* bytes, bool v6);

// `uri` joined to `base` by the URL standard (libcurl's URL API); nothing when it fails.
std::optional<std::string> join_url(const std::string& base, const std::string& uri);

}  // namespace catalogo
