#pragma once
// The cookies of the user's own road, kept by the guard. The media library matches a
// cookie's path against the address it asks, and behind the guard that is the guard's own
// form, so it can't keep a provider's cookies itself: the guard keeps them for the origin
// that set them and sends them back with that origin's requests, as a browser would. Only
// the user's road has a jar (and the phone link's relay, for the television's own lists,
// whose segments take that road): a phone's fetches never carry the user's cookies, and
// nothing a phone's origin sets is kept. Any thread; the jar locks itself.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/rede.h"

namespace catalogo {

struct Cookie {
  std::string origin;  // "scheme://host:port", lower case: the one origin it goes back to
  std::string name, value;
  std::string path;  // starts with "/"
  bool secure = false;
  std::optional<std::chrono::system_clock::time_point> expires;  // none: for the whole run
  // The server that set it, as the guard's places count one (`place_host`): what a full
  // store counts cookies by.
  std::string machine;
};

// A Set-Cookie value sent by `url` (an http(s) address), read as RFC 6265 reads it: a
// Domain must cover the host, yet the cookie stays with this origin alone; no Path, or one
// that is not a path, gives the address's directory; Max-Age wins over Expires. Nothing for
// a value without a name or a Domain that does not cover the host. Pure.
std::optional<Cookie> read_set_cookie(const std::string& url, std::string_view value,
                                      std::chrono::system_clock::time_point now);

// Bounds that keep a provider from filling memory: a cookie's size, cookies per origin
// (the oldest goes first), and in all (the oldest of the machine holding the most goes, its
// ports, names and IPv6 /64 together, so one server can't push out another's). A cookie
// lives 400 days at most.
inline constexpr size_t kMaxCookieBytes = 4096;
inline constexpr size_t kMaxCookiesPerOrigin = 50;
inline constexpr size_t kMaxCookies = 1000;

class CookieJar {
 public:
  // Keeps (or, expired, drops) what a Set-Cookie answer of `url` says. `server` is the
  // address the answer came from, when known; it names the cookie's machine. Without it
  // (behind the user's proxy, whose address says nothing of the server) the host as
  // spelt does.
  void keep(const std::string& url, std::string_view set_cookie,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
            const std::optional<plataforma::IpAddress>& server = std::nullopt);
  // The "Cookie" header value for a request of `url`; empty when nothing matches.
  std::string for_request(const std::string& url, std::chrono::system_clock::time_point now =
                                                      std::chrono::system_clock::now()) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;  // guarded by mutex_, oldest first
};

// The user's road's jar, for the whole run.
CookieJar& users_cookie_jar();

}  // namespace catalogo
