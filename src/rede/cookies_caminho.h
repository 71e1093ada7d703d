#pragma once
// The cookies of the user's own road, kept by the guard. The media library matches a
// cookie's path against the address it asks, and behind the guard that is the guard's own
// form, so it can't keep a provider's cookies itself: the guard keeps them and sends them back
// as a browser would (RFC 6265: a host's cookies to all its ports and both schemes, a Domain's
// to its subdomains). Only the user's road has jars (and the phone link's relay, for the
// television's own lists, whose segments take that road): a phone's fetches never carry the
// user's cookies, and nothing a phone's origin sets is kept. Any thread; the jar locks itself.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "plataforma/rede.h"

namespace rede {

struct Cookie {
  std::string name, value;
  // Lower case. Host-only: the host that set it, and it goes back to that host alone; else a
  // Domain, and it goes to that name and every name under it.
  std::string domain;
  bool host_only = true;
  std::string path;  // starts with "/"
  bool secure = false;
  std::optional<std::chrono::system_clock::time_point> expires;  // none: for the whole run
  // The server that set it, as the guard's places count one (`place_host`): what a full
  // store counts cookies by.
  std::string machine;
};

// A Set-Cookie value sent by `url` (an http(s) address), read as RFC 6265 reads it: a
// Domain must cover the host and not be a public suffix (one equal to the host leaves the
// cookie host-only), and an address takes none; no Path, or one that is not a path, gives the
// address's directory; Max-Age wins over Expires, each read as the RFC reads it
// (`cookie_datas.h`). Nothing for a value without a name, with a Domain refused, or against
// `cookie_regras.h` (control bytes, Secure from http, a prefix's promises). Pure.
std::optional<Cookie> read_set_cookie(const std::string& url, std::string_view value,
                                      std::chrono::system_clock::time_point now);

// Bounds that keep a provider from filling memory or pushing out another's session: a
// cookie's size; cookies of one domain (its least recently used goes first); what one answer
// may set (the rest is ignored, as libcurl does); and in all. A full store gives up expired
// cookies first, then one of the machine holding the most (the newcomer counted; among as
// many, the one that gained a cookie last, a cookie set again being no gain), so a machine
// over its share of the store gives before one under it: a machine is the address that
// answered, its names, ports and IPv6 /64 together. Inside it goes the least recently used
// cookie of its name holding the most; being sent or set again is a use. What the current
// exchange sent and set goes last. A cookie lives 400 days at most. One jar serves one
// channel's play (`particoes_cookies.h`).
inline constexpr size_t kMaxCookieBytes = 4096;
inline constexpr size_t kMaxCookiesPerDomain = 50;
inline constexpr size_t kMaxCookiesPerAnswer = 50;
inline constexpr size_t kMaxCookies = 1000;

class CookieJar {
 public:
  // One request and its answer. What the request sent and what its answer set are the last
  // cookies a full store gives up while that answer is read (a login answer can't push out
  // the session it came with), and its answer sets at most kMaxCookiesPerAnswer. Made per
  // request by the thread that makes it; works with one jar.
  class Exchange {
   private:
    friend class CookieJar;
    size_t kept = 0;                    // cookies its answer set so far
    std::unordered_set<uint64_t> ours;  // cookies sent or set in it
  };

  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Keeps (or, expired, drops) what a Set-Cookie answer of `url` says; an http answer
  // leaves Secure cookies alone (`would_touch_secure`). `server` is the
  // address the answer came from, when known; it names the cookie's machine. Without it
  // (behind the user's proxy, whose address says nothing of the server) the host as
  // spelt does.
  void keep(const std::string& url, std::string_view set_cookie,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
            const std::optional<plataforma::IpAddress>& server = std::nullopt,
            Exchange* exchange = nullptr);
  // The "Cookie" header value for a request of `url`; empty when nothing matches. Bounded as
  // libcurl bounds it (`kMaxCookiesSent`, `kMaxCookieHeaderLine`). What it sends counts as
  // used.
  std::string for_request(
      const std::string& url,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
      Exchange* exchange = nullptr);

 private:
  struct Store;
  std::mutex mutex_;
  std::unique_ptr<Store> store_;  // guarded by mutex_
};

}  // namespace rede
