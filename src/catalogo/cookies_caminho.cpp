/*
 * Turns Set-Cookie values into stored cookies and picks the ones a request sends back. Both
 * directions reduce an address through `place_of`, so the origin a cookie is kept under and the
 * one asked for later are spelt alike. `keep` reads and labels the cookie first, then under the
 * lock drops stale ones, makes room and appends. Since additions go only to the end, the vector's
 * order is the age order that eviction relies on.
 */
#include "catalogo/cookies_caminho.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "catalogo/busca_guardada.h"
#include "catalogo/partes_url.h"
#include "catalogo/proxy_guardado.h"

namespace catalogo {

namespace {

// An http or https address cut to the parts a cookie is matched on. Scheme and host are lower
// case; the path keeps its case and is never empty.
struct Place {
  std::string origin;  // "scheme://host:port"
  std::string host;
  std::string path;
  bool https = false;
};

std::optional<Place> place_of(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  const auto host = url_part(u.get(), CURLUPART_HOST);
  // The flag fills in the scheme's own port when the address names none, so an http address
  // without a port and the same one with ":80" give one origin.
  const auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto path = url_part(u.get(), CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  const std::string s = base::ascii_lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  Place p;
  p.host = base::ascii_lower(*host);
  p.origin = s + "://" + p.host + ":" + *port;
  p.path = path->empty() ? "/" : *path;
  p.https = s == "https";
  return p;
}

// RFC 6265's path-match: a prefix that ends at a "/" of the asked path.
bool path_matches(std::string_view asked, std::string_view cookie_path) {
  if (!asked.starts_with(cookie_path)) return false;
  // A cookie path "/live" covers "/live" and "/live/1" but not "/livery"; "/" ends in a slash
  // itself and covers every path.
  return asked.size() == cookie_path.size() || cookie_path.ends_with('/') ||
         asked[cookie_path.size()] == '/';
}

bool expired(const Cookie& c, std::chrono::system_clock::time_point now) {
  // The moment of expiry itself already counts as expired; a cookie without one never does.
  return c.expires && *c.expires <= now;
}

// A cookie lives 400 days at most, however far its date or age: "Expires=...9999" (the usual
// "never") would overflow the clock's nanoseconds into the past.
constexpr long long kMaxCookieAge = 400LL * 86400;

std::chrono::system_clock::time_point expiry_of(time_t when,
                                                std::chrono::system_clock::time_point now) {
  const time_t now_t = std::chrono::system_clock::to_time_t(now);
  // The clock's minimum marks a cookie as already expired, which makes `keep` delete the stored
  // one of that name.
  if (when <= now_t) return std::chrono::system_clock::time_point::min();
  const long long ahead = static_cast<long long>(when) - static_cast<long long>(now_t);
  // The cap is applied before the addition, so the sum can't overflow: a date 1000 days ahead
  // becomes now plus 34,560,000 seconds.
  return now + std::chrono::seconds(std::min(ahead, kMaxCookieAge));
}

}  // namespace

std::optional<Cookie> read_set_cookie(const std::string& url, std::string_view value,
                                      std::chrono::system_clock::time_point now) {
  if (value.size() > kMaxCookieBytes) return std::nullopt;
  const auto at = place_of(url);
  if (!at) return std::nullopt;
  Cookie c;
  c.origin = at->origin;
  const size_t first_end = value.find(';');
  const std::string_view pair = base::trim(value.substr(0, first_end));
  // Only the first "=" splits the pair, so "a=b=c" is the name "a" with the value "b=c".
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  c.name = std::string(base::trim(pair.substr(0, eq)));
  c.value = std::string(base::trim(pair.substr(eq + 1)));
  // What would break the request's header line is never sent.
  const auto unsafe = [](const std::string& s) {
    // The explicit length is needed: built from the literal alone, the view would end at the NUL
    // and miss both it and the semicolon.
    return s.find_first_of(std::string_view("\r\n\0;", 4)) != std::string::npos;
  };
  if (c.name.empty() || unsafe(c.name) || unsafe(c.value) || c.name.find('=') != std::string::npos)
    return std::nullopt;
  std::optional<std::chrono::system_clock::time_point> by_age, by_date;
  std::string_view rest = first_end == std::string_view::npos ? "" : value.substr(first_end + 1);
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    // Each pass cuts one attribute off the front. Without an "=" the whole piece is the name and
    // its value is empty, which is how a bare "Secure" is read.
    const std::string_view piece = base::trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? "" : rest.substr(semi + 1);
    const size_t e = piece.find('=');
    const std::string_view name = base::trim(piece.substr(0, e));
    const std::string_view attr =
        e == std::string_view::npos ? std::string_view() : base::trim(piece.substr(e + 1));
    if (base::ascii_iequals(name, "path")) {
      // A Path that doesn't start with "/" also clears an earlier good one, so the default
      // directory below applies.
      c.path = attr.starts_with('/') ? std::string(attr) : std::string();
    } else if (base::ascii_iequals(name, "domain")) {
      const std::string domain = base::ascii_lower(attr.starts_with('.') ? attr.substr(1) : attr);
      // A suffix counts only at a label of a name: an address's digits are not a domain.
      const bool named =
          std::any_of(domain.begin(), domain.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
      // The dot put before the domain makes the suffix start at a label: the host "cdn.site"
      // passes for the Domain "site", "mysite" does not. An empty Domain is ignored.
      if (!domain.empty() && at->host != domain && !(named && at->host.ends_with("." + domain)))
        return std::nullopt;
    } else if (base::ascii_iequals(name, "secure")) {
      c.secure = true;
    } else if (base::ascii_iequals(name, "max-age")) {
      const std::string digits(attr);
      char* end = nullptr;
      const long long seconds = std::strtoll(digits.c_str(), &end, 10);
      // The whole text must be a number, so "3600x" is ignored and a date may still decide. A
      // number too large for the type comes back from strtoll as its maximum, and the cap brings
      // it down.
      if (!digits.empty() && end && *end == '\0')
        by_age = seconds <= 0 ? std::chrono::system_clock::time_point::min()
                              : now + std::chrono::seconds(std::min(seconds, kMaxCookieAge));
    } else if (base::ascii_iequals(name, "expires")) {
      const time_t when = curl_getdate(std::string(attr).c_str(), nullptr);
      // curl_getdate gives -1 for a date it can't read; such an attribute sets no expiry.
      if (when != -1) by_date = expiry_of(when, now);
    }
  }
  if (c.path.empty()) {
    // The default path: the asked path's directory.
    const size_t slash = at->path.rfind('/');
    // "/live/7/list" gives "/live/7", while "/list" has its only slash at the start and gives "/".
    c.path = slash == 0 || slash == std::string::npos ? "/" : at->path.substr(0, slash);
  }
  c.expires = by_age ? by_age : by_date;
  return c;
}

void CookieJar::keep(const std::string& url, std::string_view set_cookie,
                     std::chrono::system_clock::time_point now,
                     const std::optional<plataforma::IpAddress>& server) {
  auto cookie = read_set_cookie(url, set_cookie, now);
  if (!cookie) return;
  if (server) {
    cookie->machine = place_host(*server);
  } else if (const auto at = place_of(url)) {
    cookie->machine = place_host(at->host);
  }
  std::lock_guard lock(mutex_);
  // A renewed cookie is removed here and appended below, so it counts as the newest. Expired ones
  // of every origin leave too, before the bounds are counted.
  std::erase_if(cookies_, [&](const Cookie& c) {
    return expired(c, now) ||
           (c.origin == cookie->origin && c.name == cookie->name && c.path == cookie->path);
  });
  if (expired(*cookie, now)) return;  // an expiry in the past deletes it
  const auto of_origin = std::count_if(cookies_.begin(), cookies_.end(),
                                       [&](const Cookie& c) { return c.origin == cookie->origin; });
  // One removal is enough because each `keep` adds at most one: an origin at 50 goes to 49 and
  // back to 50. The same holds for the total below.
  if (static_cast<size_t>(of_origin) >= kMaxCookiesPerOrigin)
    cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& c) { return c.origin == cookie->origin; }));
  if (cookies_.size() >= kMaxCookies) {
    // Room is made at the machine that holds the most (the newcomer counted with its own),
    // oldest first: a server with many ports, names or addresses can't push out another
    // provider's session.
    std::map<std::string_view, size_t> per_machine;
    // The map's keys are views of the stored cookies' own strings, so it must not be read after
    // the erase, which moves those strings.
    for (const Cookie& c : cookies_) ++per_machine[c.machine];
    // With two machines at 500 each, a newcomer from the second makes it 501, so that machine
    // gives up its oldest cookie.
    if (const auto own = per_machine.find(cookie->machine); own != per_machine.end()) ++own->second;
    size_t most = 0;
    for (const auto& [machine, count] : per_machine) most = std::max(most, count);
    cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& c) { return per_machine[c.machine] == most; }));
  }
  cookies_.push_back(std::move(*cookie));
}

std::string CookieJar::for_request(const std::string& url,
                                   std::chrono::system_clock::time_point now) const {
  const auto at = place_of(url);
  if (!at) return {};
  // These point into the guarded vector, so the lock is held until the header text is built.
  std::vector<const Cookie*> matching;
  std::lock_guard lock(mutex_);
  // Expired cookies are passed over, not removed, since this method is const; the next `keep` that
  // reads a cookie clears them.
  for (const Cookie& c : cookies_)
    if (c.origin == at->origin && !expired(c, now) && (!c.secure || at->https) &&
        path_matches(at->path, c.path))
      matching.push_back(&c);
  // Longer paths first, as RFC 6265 orders them; the same length in the order kept.
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    return a->path.size() > b->path.size();
  });
  std::string header;
  for (const Cookie* c : matching) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

// Never destroyed: the guard's connection threads may still keep or send cookies while the
// process exits.
CookieJar& users_cookie_jar() {
  static auto* jar = new CookieJar;
  return *jar;
}

}  // namespace catalogo
