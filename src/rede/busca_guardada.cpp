#include "rede/busca_guardada.h"
#include "rede/partes_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "plataforma/ambiente.h"
#include "rede/cookies_caminho.h"
#include "rede/endereco_web.h"
#include "rede/http.h"

namespace rede {

namespace {

using RegistryClock = HandedOutRegistry::Clock;

struct GivenBy {
  plataforma::IpAddress phone;
  RegistryClock::time_point at;
};

std::mutex g_registry_mutex;
std::map<std::string, RegistryClock::time_point, std::less<>> g_registry;
std::map<std::string, GivenBy, std::less<>> g_given;

RegistryClock::time_point stamp(RegistryClock::time_point t) {
  return t;
}
RegistryClock::time_point stamp(const GivenBy& g) {
  return g.at;
}

// Drops expired entries, then the oldest while full. A phone's mark pushed out early takes
// its address out of the open list too, so it never turns open to everyone.
template <typename Map>
void make_room(Map& map, RegistryClock::time_point now) {
  std::erase_if(
      map, [&](const auto& e) { return now - stamp(e.second) > HandedOutRegistry::kLifetime; });
  while (map.size() >= HandedOutRegistry::kCapacity) {
    auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
      return stamp(a.second) < stamp(b.second);
    });
    if constexpr (std::is_same_v<typename Map::mapped_type, GivenBy>)
      g_registry.erase(oldest->first);
    map.erase(oldest);
  }
}

// A use of an address keeps its phone's mark as long as the address itself.
void touch_given(std::string_view url, RegistryClock::time_point now) {
  auto given = g_given.find(url);
  if (given != g_given.end()) given->second.at = now;
}

// One transfer's bookkeeping shared with its callbacks.
struct Transfer {
  const GuardedFetchConfig* config = nullptr;
  CURL* easy = nullptr;
  std::vector<plataforma::IpAddress> own;  // for a peer: this host's addresses
  std::string body;
  // Hops are followed here: the hop asked now (with the jar's cookies, if any), and whether
  // its answer is a redirect, to where; `redirect_ended` once its head is whole.
  CookieJar* jar = nullptr;
  std::string hop;
  CookieJar::Exchange cookies;  // the hop's: what it sent and its answer set
  long status = 0;
  bool redirect = false;
  bool redirect_ended = false;
  std::string location;
  bool first_hop_seen = false;
  bool first_hop_local = false;
  bool for_peer = false;
  bool refused_hop = false;
  bool too_long = false;
  bool cut = false;
  bool users_cookies = false;

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t bytes = size * n;
    const size_t room = t->config->max_bytes - std::min(t->config->max_bytes, t->body.size());
    if (bytes > room) {
      t->body.append(data, room);
      if (t->config->cut_is_success)
        t->cut = true;
      else
        t->too_long = true;
      return 0;  // stops the transfer
    }
    t->body.append(data, bytes);
    return bytes;
  }

  // Each answer's cookies kept for the hop that set them; a redirect ends with its head.
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t bytes = size * n;
    if (const std::string_view raw(data, bytes); raw == "\r\n" || raw == "\n") {
      // Its body is never read: it may not end. The aborted transfer's connection is closed
      // (none is kept here anyway), and its cookies are in.
      if (!t->redirect) return bytes;
      t->redirect_ended = true;
      return 0;
    }
    const std::string_view line = base::trim(std::string_view(data, bytes));
    if (line.starts_with("HTTP/")) {  // a new block, after an interim answer too
      const size_t sp = line.find(' ');
      t->status =
          sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      t->redirect = false;
      t->location.clear();
      return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = base::trim(line.substr(colon + 1));
    if (base::ascii_iequals(name, "location") && !value.empty() && t->status / 100 == 3 &&
        !t->redirect) {
      t->redirect = true;  // the first Location counts, as libcurl reads it
      t->location = std::string(value);
    }
    if (t->jar && base::ascii_iequals(name, "set-cookie")) {
      t->users_cookies = true;
      t->jar->keep(t->hop, value, std::chrono::system_clock::now(), answering_server(t->easy),
                   &t->cookies);
    }
    return bytes;
  }

  static curl_socket_t on_open(void* self, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(self);
    const auto hop = curl_hop_address(address);
    if (!hop) {
      t->refused_hop = true;
      return CURL_SOCKET_BAD;
    }
    const bool restricted = restricted_hop_address(hop->bytes.data(), hop->v6);
    // Judged on the address about to be connected: a name can't smuggle it past.
    if (t->for_peer && refused_for_peer(*hop, t->own)) {
      t->refused_hop = true;
      return CURL_SOCKET_BAD;
    }
    if (!t->first_hop_seen) {
      t->first_hop_seen = true;
      t->first_hop_local = restricted;
    } else if (restricted && !t->first_hop_local) {
      t->refused_hop = true;
      return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
  }
};

}  // namespace

std::optional<plataforma::IpAddress> curl_hop_address(const curl_sockaddr* address) {
  plataforma::IpAddress hop;
  if (address->family == AF_INET) {
    const auto* b = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr);
    std::copy(b, b + 4, hop.bytes.begin());
  } else if (address->family == AF_INET6) {
    const auto* b = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr);
    std::copy(b, b + 16, hop.bytes.begin());
    hop.v6 = true;
  } else {
    return std::nullopt;
  }
  return hop;
}

bool users_proxy_in_environment() {
  static const bool set = [] {
    // The names libcurl reads (it ignores an upper-case HTTP_PROXY).
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      if (auto v = plataforma::env_bytes(name); v && !v->empty()) return true;
    return false;
  }();
  return set;
}

std::optional<plataforma::IpAddress> answering_server(void* easy) {
  if (users_proxy_in_environment()) return std::nullopt;
  char* ip = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip) return std::nullopt;
  return plataforma::parse_ip(ip);
}

namespace {

// Name look-ups and TLS sessions shared between handles; each handle has one thread.
struct Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  Share() {
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks[data].unlock();
  }
};

Share& shared_agent() {
  init_curl();
  static Share* share = new Share;  // lives as long as the process; handles may outlive exit
  return *share;
}

}  // namespace

void HandedOutRegistry::hand_out(std::string_view url, Clock::time_point now) {
  if (url.empty()) return;
  std::lock_guard lock(g_registry_mutex);
  auto it = g_registry.find(url);
  if (it != g_registry.end()) {
    it->second = now;
    touch_given(url, now);
    return;
  }
  make_room(g_registry, now);
  g_registry.emplace(std::string(url), now);
}

void HandedOutRegistry::phone_gave(std::string_view url, const plataforma::IpAddress& phone,
                                   Clock::time_point now) {
  if (url.empty()) return;
  std::lock_guard lock(g_registry_mutex);
  auto open = g_registry.find(url);
  if (open != g_registry.end() && now - open->second <= kLifetime && !g_given.count(url))
    return;  // the engine's own address: not the phone's to keep
  make_room(g_given, now);
  g_given.insert_or_assign(std::string(url), GivenBy{phone, now});
}

void HandedOutRegistry::hand_out_like(std::string_view url, std::string_view parent,
                                      Clock::time_point now) {
  if (url.empty()) return;
  std::lock_guard lock(g_registry_mutex);
  auto given = g_given.find(parent);
  if (given != g_given.end() && now - given->second.at <= kLifetime) {
    const plataforma::IpAddress phone = given->second.phone;
    make_room(g_given, now);
    g_given.insert_or_assign(std::string(url), GivenBy{phone, now});
  }
  auto it = g_registry.find(url);
  if (it != g_registry.end()) {
    it->second = now;
    return;
  }
  make_room(g_registry, now);
  g_registry.emplace(std::string(url), now);
}

bool HandedOutRegistry::handed_out(std::string_view url, const FetchPeer* peer,
                                   Clock::time_point now) {
  std::lock_guard lock(g_registry_mutex);
  auto it = g_registry.find(url);
  if (it == g_registry.end() || now - it->second > kLifetime) return false;
  if (peer) {
    auto given = g_given.find(url);
    if (given != g_given.end() && !(peer->address && *peer->address == given->second.phone))
      return false;
  }
  it->second = now;
  touch_given(url, now);
  return true;
}

size_t HandedOutRegistry::size() {
  std::lock_guard lock(g_registry_mutex);
  return g_registry.size();
}

HandedOutRegistry& handed_out_registry() {
  static HandedOutRegistry registry;
  return registry;
}

bool restricted_hop_address(const unsigned char* b, bool v6) {
  if (v6) {
    plataforma::IpAddress a;
    a.v6 = true;
    std::copy(b, b + 16, a.bytes.begin());
    if (a = plataforma::without_v4_mapping(a); !a.v6)
      return restricted_hop_address(a.bytes.data(), false);
    bool zero_prefix = true;
    for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;      // fe80::/10
    return b[0] == 0xFF;                                         // multicast
  }
  return b[0] == 127 || b[0] == 0 || (b[0] == 169 && b[1] == 254) || b[0] >= 224;
}

bool refused_for_peer(const plataforma::IpAddress& address,
                      const std::vector<plataforma::IpAddress>& own) {
  const plataforma::IpAddress a = plataforma::without_v4_mapping(address);
  if (restricted_hop_address(a.bytes.data(), a.v6)) return true;
  return std::any_of(own.begin(), own.end(), [&](const plataforma::IpAddress& o) {
    return plataforma::without_v4_mapping(o) == a;
  });
}

std::optional<std::string> url_host(const std::string& url) {
  const auto read = read_web_address(url);
  if (!read || !read->clean_text || read->names_user || !read->host) return std::nullopt;
  if (read->scheme != "http" && read->scheme != "https") return std::nullopt;
  std::string h = *read->host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (auto pct = h.find('%'); pct != std::string::npos) h.resize(pct);  // zone id
  if (h.empty()) return std::nullopt;
  return h;
}

std::optional<std::string> join_url(const std::string& base, const std::string& uri) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, uri.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* joined = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &joined, 0) == CURLUE_OK) out = joined;
    curl_free(joined);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> redirect_target(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto origin = [&u] {
    std::string o;
    for (CURLUPart part :
         {CURLUPART_SCHEME, CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_HOST, CURLUPART_PORT})
      o += url_part(u.get(), part, CURLU_DEFAULT_PORT).value_or("") + '\n';
    return o;
  };
  const std::string from = origin();
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (origin() != from) {
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  }
  return url_part(u.get(), CURLUPART_URL, 0);
}

namespace {

// The transfer of `url` hop by hop: each hop asks with its own origin's cookies from the
// jar, if any, and keeps what it sets (a Cookie header given to libcurl would go to every hop
// it follows). libcurl's own following would read a redirect's body to its end, and send
// credentials a Location names. The hops are judged by the transfer's open callback, and
// the redirects and the time are bounded as the config says.
CURLcode perform_hops(CURL* e, Transfer& t, const std::string& url) {
  const auto due = std::chrono::steady_clock::now() + t.config->overall_timeout;
  t.hop = url;
  for (long redirects = 0;; ++redirects) {
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    t.cookies = {};
    if (CookieJar* jar = t.jar) {
      if (const std::string cookies =
              jar->for_request(t.hop, std::chrono::system_clock::now(), &t.cookies);
          !cookies.empty()) {
        headers = curl_slist_append(headers, ("Cookie: " + cookies).c_str());
        t.users_cookies = true;
      }
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        due - std::chrono::steady_clock::now());
    if (left.count() <= 0) return CURLE_OPERATION_TIMEDOUT;
    curl_easy_setopt(e, CURLOPT_URL, t.hop.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    t.status = 0;
    t.redirect = false;
    t.redirect_ended = false;
    const CURLcode rc = curl_easy_perform(e);
    // libcurl sets no redirect address after the abort: the Location is joined here.
    if (rc != CURLE_WRITE_ERROR || !t.redirect_ended) return rc;
    if (redirects >= t.config->max_redirects) return CURLE_TOO_MANY_REDIRECTS;
    auto next = redirect_target(t.hop, t.location);
    if (!next) return CURLE_URL_MALFORMAT;  // a Location that names no address
    t.hop = std::move(*next);
  }
}

}  // namespace

GuardedFetch guarded_get(const std::string& url, const GuardedFetchConfig& config,
                         bool require_handed_out) {
  GuardedFetch out;
  if (has_bad_byte(url) || has_bad_byte(config.user_agent) ||
      (config.referer && has_bad_byte(*config.referer))) {
    out.error = GuardedFetchError::BadValue;
    return out;
  }
  const FetchPeer* peer = config.for_peer ? &*config.for_peer : nullptr;
  if (require_handed_out && !handed_out_registry().handed_out(url, peer)) {
    out.error = GuardedFetchError::NotHandedOut;
    return out;
  }
  Share& share = shared_agent();
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) {
    out.error = GuardedFetchError::Failed;
    return out;
  }
  Transfer t;
  t.config = &config;
  t.easy = easy.get();
  t.for_peer = config.for_peer.has_value();
  // A phone's fetch never carries the user's cookies.
  CookieJar* const jar = t.for_peer ? nullptr : config.cookies;
  t.jar = jar;
  // A redirect or variant to this host's own network address would reach its services.
  if (t.for_peer) t.own = plataforma::interface_addresses();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, share.handle);
  // Every hop, redirects' included, is asked by `perform_hops` under this list.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(config.overall_timeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (config.referer) curl_easy_setopt(e, CURLOPT_REFERER, config.referer->c_str());
  if (config.range) curl_easy_setopt(e, CURLOPT_RANGE, config.range->c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  // A fresh connection per hop, so every hop's address passes the check above.
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (t.for_peer) {
    // An environment proxy would be the address connected, so the hop rule would judge it
    // instead of the target (and a proxy on the network could reach this host for a peer).
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  const CURLcode rc = perform_hops(e, t, url);
  if ((rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cut)) || t.refused_hop || t.too_long) {
    out.error = GuardedFetchError::Failed;
    return out;
  }
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  out.result = GuardedFetchResult{std::move(t.body), effective ? effective : url, t.users_cookies};
  return out;
}

}  // namespace rede
