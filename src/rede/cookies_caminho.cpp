#include "rede/cookies_caminho.h"

#include <libpsl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "rede/cookie_datas.h"
#include "rede/cookie_regras.h"
#include "rede/endereco_web.h"
#include "rede/lugares.h"

namespace rede {

namespace {

struct Place {
  std::string host;
  std::string path;
  bool https = false;
};

std::optional<Place> place_of(const std::string& url) {
  const auto read = read_web_address(url);
  if (!read || !read->scheme || !read->host || !read->path) return std::nullopt;
  const std::string s = base::ascii_lower(*read->scheme);
  if (s != "http" && s != "https") return std::nullopt;
  Place p;
  p.host = base::ascii_lower(*read->host);
  p.path = read->path->empty() ? "/" : *read->path;
  p.https = s == "https";
  return p;
}

// An address, not a name: it has no parent domains and takes no Domain.
bool is_address(std::string_view host) {
  return host.starts_with('[') || plataforma::parse_ip(host).has_value();
}

// The public suffix list, loaded once and never freed: the newest of the system's file and
// the library's own copy.
const psl_ctx_t* public_suffixes() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

bool expired(const Cookie& c, std::chrono::system_clock::time_point now) {
  return c.expires && *c.expires <= now;
}

// A cookie lives 400 days at most, however far its date or age: "Expires=...9999" (the usual
// "never") would overflow the clock's nanoseconds into the past.
constexpr long long kMaxCookieAge = 400LL * 86400;

std::chrono::system_clock::time_point expiry_of(int64_t when,
                                                std::chrono::system_clock::time_point now) {
  const int64_t now_t = std::chrono::system_clock::to_time_t(now);
  if (when <= now_t) return std::chrono::system_clock::time_point::min();
  const long long ahead = when - now_t;
  return now + std::chrono::seconds(std::min(ahead, kMaxCookieAge));
}

// RFC 6265's identity of a cookie: a newer one of the same replaces it. Lengths first, so no
// two identities spell one key.
std::string identity(const Cookie& c) {
  return std::to_string(c.domain.size()) + ':' + c.domain + (c.host_only ? 'h' : 'd') +
         std::to_string(c.path.size()) + ':' + c.path + c.name;
}

}  // namespace

std::optional<Cookie> read_set_cookie(const std::string& url, std::string_view value,
                                      std::chrono::system_clock::time_point now) {
  if (value.size() > kMaxCookieBytes) return std::nullopt;
  const auto at = place_of(url);
  if (!at) return std::nullopt;
  Cookie c;
  c.domain = at->host;
  const size_t first_end = value.find(';');
  // A control byte (but a tab) anywhere in the name or value refuses the cookie.
  if (!cookie_text_allowed(value.substr(0, first_end))) return std::nullopt;
  const std::string_view pair = base::trim(value.substr(0, first_end));
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  c.name = std::string(base::trim(pair.substr(0, eq)));
  c.value = std::string(base::trim(pair.substr(eq + 1)));
  // What would break the request's header line is never sent.
  const auto unsafe = [](const std::string& s) {
    return s.find_first_of(std::string_view("\r\n\0;", 4)) != std::string::npos;
  };
  if (c.name.empty() || unsafe(c.name) || unsafe(c.value) || c.name.find('=') != std::string::npos)
    return std::nullopt;
  std::optional<std::chrono::system_clock::time_point> by_age, by_date;
  std::string domain;  // the last Domain given
  bool path_is_root = false;
  std::string_view rest = first_end == std::string_view::npos ? "" : value.substr(first_end + 1);
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string_view piece = base::trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? "" : rest.substr(semi + 1);
    const size_t e = piece.find('=');
    const std::string_view name = base::trim(piece.substr(0, e));
    const std::string_view attr =
        e == std::string_view::npos ? std::string_view() : base::trim(piece.substr(e + 1));
    if (base::ascii_iequals(name, "path")) {
      c.path = attr.starts_with('/') ? std::string(attr) : std::string();
      path_is_root = attr == "/";
    } else if (base::ascii_iequals(name, "domain")) {
      // An empty Domain is ignored, as RFC 6265 advises.
      if (!attr.empty()) domain = base::ascii_lower(attr.starts_with('.') ? attr.substr(1) : attr);
    } else if (base::ascii_iequals(name, "secure")) {
      c.secure = true;
    } else if (base::ascii_iequals(name, "max-age")) {
      if (const auto seconds = parse_max_age(attr))
        by_age = *seconds <= 0
                     ? std::chrono::system_clock::time_point::min()
                     : now + std::chrono::seconds(std::min<int64_t>(*seconds, kMaxCookieAge));
    } else if (base::ascii_iequals(name, "expires")) {
      if (const auto when = parse_cookie_date(attr)) by_date = expiry_of(*when, now);
    }
  }
  if (!domain.empty()) {
    // A Domain reaches the names under it: never for an address, nor a public suffix (a
    // cookie for every site under it), which equal to the host just leaves it host-only.
    const bool refused_kind =
        is_address(at->host) || psl_is_public_suffix(public_suffixes(), domain.c_str());
    if (refused_kind ? domain != at->host : domain != at->host && !at->host.ends_with("." + domain))
      return std::nullopt;
    c.domain = domain;
    c.host_only = refused_kind;
  }
  if (c.path.empty()) {
    // The default path: the asked path's directory.
    const size_t slash = at->path.rfind('/');
    c.path = slash == 0 || slash == std::string::npos ? "/" : at->path.substr(0, slash);
  }
  c.expires = by_age ? by_age : by_date;
  // Only an https answer sets a Secure cookie, and a prefix's promises hold.
  if (c.secure && !at->https) return std::nullopt;
  if (!prefix_kept(c.name, {c.secure, at->https, c.host_only, path_is_root})) return std::nullopt;
  return c;
}

// The store's indexes, so that keeping or sending a cookie costs lookups, not a scan. Every
// kept cookie is in each of them; a tick of `clock` orders creation and use.
struct CookieJar::Store {
  struct Holder;
  struct Group;
  struct Entry {
    Cookie cookie;
    uint64_t id = 0;    // creation order (a replacement keeps its forerunner's)
    uint64_t used = 0;  // the tick it was last kept or sent
    Holder* holder = nullptr;
    Group* group = nullptr;
  };
  // One domain's cookies of one machine, least recently used first.
  struct Group {
    std::map<uint64_t, Entry*> by_use;
  };
  // Groups the most cookies first, then the one whose least recently used is oldest.
  using GroupKey = std::tuple<size_t, uint64_t, Group*>;
  struct MostFirst {
    bool operator()(const GroupKey& a, const GroupKey& b) const {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
      if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
      return std::less<Group*>()(std::get<2>(a), std::get<2>(b));
    }
  };
  struct Holder {
    size_t count = 0;
    uint64_t grown = 0;  // the tick it last gained a cookie
    std::unordered_map<std::string, Group> groups;
    std::set<GroupKey, MostFirst> by_size;
  };
  // Fewest first; among as many, the one that gained a cookie longest ago.
  using HolderKey = std::tuple<size_t, uint64_t, Holder*>;

  std::unordered_map<std::string, Entry> by_identity;
  std::unordered_map<std::string, std::vector<Entry*>> by_domain;
  // The Secure ones alone, by name: what an http answer must leave alone.
  std::unordered_map<std::string, std::vector<Entry*>> secure_by_name;
  std::unordered_map<std::string, Holder> holders;  // by machine
  std::set<HolderKey> holders_by_size;
  std::map<uint64_t, Entry*> by_use;
  // Soonest first; the creation order parts a tie.
  std::set<std::tuple<std::chrono::system_clock::time_point, uint64_t, Entry*>> by_expiry;
  uint64_t clock = 0;

  static GroupKey key_of(Group& g) { return {g.by_use.size(), g.by_use.begin()->first, &g}; }
  static HolderKey key_of(Holder& h) { return {h.count, h.grown, &h}; }

  // `renewed`: the tick its holder last grew, when the cookie replaces one of the same
  // identity; set again it is a use, not a gain, or a provider that rotates a cookie on each
  // answer would look like the newest holder and give first.
  void add(Cookie&& c, uint64_t id, std::optional<uint64_t> renewed = std::nullopt) {
    const std::string key = identity(c);
    Entry& e = by_identity.emplace(key, Entry{std::move(c), id, ++clock}).first->second;
    Holder& h = holders[e.cookie.machine];
    if (h.count > 0) holders_by_size.erase(key_of(h));
    if (!renewed)
      h.grown = e.used;
    else if (h.count == 0)
      h.grown = *renewed;
    ++h.count;
    holders_by_size.insert(key_of(h));
    Group& g = h.groups[e.cookie.domain];
    if (!g.by_use.empty()) h.by_size.erase(key_of(g));
    g.by_use.emplace(e.used, &e);
    h.by_size.insert(key_of(g));
    e.holder = &h;
    e.group = &g;
    by_domain[e.cookie.domain].push_back(&e);
    if (e.cookie.secure) secure_by_name[e.cookie.name].push_back(&e);
    by_use.emplace(e.used, &e);
    if (e.cookie.expires) by_expiry.emplace(*e.cookie.expires, e.id, &e);
  }

  void remove(Entry* e) {
    Holder& h = *e->holder;
    Group& g = *e->group;
    h.by_size.erase(key_of(g));
    g.by_use.erase(e->used);
    if (!g.by_use.empty())
      h.by_size.insert(key_of(g));
    else
      h.groups.erase(e->cookie.domain);
    holders_by_size.erase(key_of(h));
    if (--h.count > 0)
      holders_by_size.insert(key_of(h));
    else
      holders.erase(e->cookie.machine);
    const auto of_domain = by_domain.find(e->cookie.domain);
    std::erase(of_domain->second, e);
    if (of_domain->second.empty()) by_domain.erase(of_domain);
    if (e->cookie.secure) {
      const auto of_name = secure_by_name.find(e->cookie.name);
      std::erase(of_name->second, e);
      if (of_name->second.empty()) secure_by_name.erase(of_name);
    }
    by_use.erase(e->used);
    if (e->cookie.expires) by_expiry.erase({*e->cookie.expires, e->id, e});
    by_identity.erase(identity(e->cookie));
  }

  void touch(Entry* e) {
    Holder& h = *e->holder;
    Group& g = *e->group;
    h.by_size.erase(key_of(g));
    g.by_use.erase(e->used);
    by_use.erase(e->used);
    e->used = ++clock;
    g.by_use.emplace(e->used, e);
    by_use.emplace(e->used, e);
    h.by_size.insert(key_of(g));
  }

  void drop_expired(std::chrono::system_clock::time_point now) {
    while (!by_expiry.empty() && std::get<0>(*by_expiry.begin()) <= now)
      remove(std::get<2>(*by_expiry.begin()));
  }

  // Room for one more of `machine`'s cookies in a full store: the machine holding the most
  // gives, the newcomer counted (among as many, the one that gained a cookie last: a flood
  // in progress before a provider that has held its few for long), so one over its share of
  // the store always gives before one under it; inside it, its name holding the most. The
  // exchange's own cookies go only when nothing else is left; the walks skip only those, so
  // they are bounded by what it sent and set.
  void make_room(const std::string& machine, const Exchange* exchange) {
    const auto ours = [&](const Entry* e) { return exchange && exchange->ours.contains(e->id); };
    const auto take_from = [&](Holder& h) {
      for (const auto& group : h.by_size)
        for (const auto& [used, e] : std::get<2>(group)->by_use)
          if (!ours(e)) {
            remove(e);
            return true;
          }
      return false;
    };
    const auto own_at = holders.find(machine);
    Holder* const own_holder = own_at == holders.end() ? nullptr : &own_at->second;
    Holder* own = own_holder;  // until walked
    for (auto h = holders_by_size.rbegin(); h != holders_by_size.rend(); ++h) {
      if (own && own->count + 1 >= std::get<0>(*h)) {
        if (take_from(*own)) return;
        own = nullptr;
      }
      if (std::get<2>(*h) != own_holder && take_from(*std::get<2>(*h))) return;
    }
    if (own && take_from(*own)) return;
    remove(by_use.begin()->second);  // the exchange's own, least recently used first
  }

  // Room for one more cookie of a domain holding its most.
  void make_room_in(std::vector<Entry*>& of_domain, const Exchange* exchange) {
    const auto ours = [&](const Entry* e) { return exchange && exchange->ours.contains(e->id); };
    Entry* oldest = nullptr;
    for (Entry* e : of_domain)
      if (!ours(e) && (!oldest || e->used < oldest->used)) oldest = e;
    if (!oldest)
      oldest = *std::min_element(of_domain.begin(), of_domain.end(),
                                 [](const Entry* a, const Entry* b) { return a->used < b->used; });
    remove(oldest);
  }
};

CookieJar::CookieJar() : store_(std::make_unique<Store>()) {}
CookieJar::~CookieJar() = default;

void CookieJar::keep(const std::string& url, std::string_view set_cookie,
                     std::chrono::system_clock::time_point now,
                     const std::optional<plataforma::IpAddress>& server, Exchange* exchange) {
  // Past the answer's bound the rest costs a comparison.
  if (exchange && exchange->kept >= kMaxCookiesPerAnswer) return;
  auto cookie = read_set_cookie(url, set_cookie, now);
  if (!cookie) return;
  if (exchange) ++exchange->kept;
  if (server) {
    cookie->machine = place_host(*server);
  } else if (const auto at = place_of(url)) {
    cookie->machine = place_host(at->host);
  }
  std::lock_guard lock(mutex_);
  Store& s = *store_;
  s.drop_expired(now);
  // An http answer leaves Secure cookies alone (a Secure one of its own was refused).
  if (const auto of_name = s.secure_by_name.find(cookie->name);
      !cookie->secure && of_name != s.secure_by_name.end() && !place_of(url)->https)
    for (const Store::Entry* e : of_name->second)
      if (would_touch_secure(cookie->domain, cookie->path, e->cookie.domain, e->cookie.path))
        return;
  uint64_t id = 0;
  std::optional<uint64_t> renewed;
  if (const auto old = s.by_identity.find(identity(*cookie)); old != s.by_identity.end()) {
    id = old->second.id;
    renewed = old->second.holder->grown;
    s.remove(&old->second);
  }
  if (expired(*cookie, now)) return;  // an expiry in the past deletes it
  if (id == 0) {
    id = ++s.clock;
    if (const auto of_domain = s.by_domain.find(cookie->domain);
        of_domain != s.by_domain.end() && of_domain->second.size() >= kMaxCookiesPerDomain)
      s.make_room_in(of_domain->second, exchange);
    if (s.by_identity.size() >= kMaxCookies) s.make_room(cookie->machine, exchange);
  }
  s.add(std::move(*cookie), id, renewed);
  if (exchange) exchange->ours.insert(id);
}

std::string CookieJar::for_request(const std::string& url,
                                   std::chrono::system_clock::time_point now, Exchange* exchange) {
  const auto at = place_of(url);
  if (!at) return {};
  std::vector<Store::Entry*> matching;
  std::lock_guard lock(mutex_);
  Store& s = *store_;
  s.drop_expired(now);
  // The host's own cookies and its domain's, then each parent domain's.
  const bool address = is_address(at->host);
  std::string_view domain = at->host;
  for (;;) {
    if (const auto of_domain = s.by_domain.find(std::string(domain));
        of_domain != s.by_domain.end())
      for (Store::Entry* e : of_domain->second) {
        const Cookie& c = e->cookie;
        if ((!c.host_only || domain.size() == at->host.size()) && (!c.secure || at->https) &&
            path_matches(at->path, c.path))
          matching.push_back(e);
      }
    const size_t dot = domain.find('.');
    if (address || dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  // Longer paths first, as RFC 6265 orders them; the same length the earlier created first.
  std::sort(matching.begin(), matching.end(), [](const Store::Entry* a, const Store::Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size())
      return a->cookie.path.size() > b->cookie.path.size();
    return a->id < b->id;
  });
  std::string header;
  size_t sent = 0;
  for (Store::Entry* e : matching) {
    // Past the header's bounds the rest stays out, as libcurl leaves it.
    if (!cookie_header_takes(header.size(), sent++, e->cookie.name, e->cookie.value)) break;
    if (!header.empty()) header += "; ";
    header += e->cookie.name + "=" + e->cookie.value;
    s.touch(e);
    if (exchange) exchange->ours.insert(e->id);
  }
  return header;
}

}  // namespace rede
