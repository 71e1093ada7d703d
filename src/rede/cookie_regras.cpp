/*
 * Stateless checks behind the cookie jar: text and prefix rules while reading a Set-Cookie, the
 * secure-cookie test before storing, path and size limits while building a request's header.
 * Domains are compared byte for byte, so callers lowercase them first. The secure-cookie test
 * combines the domain and path matches.
 */
#include "rede/cookie_regras.h"

#include "base/servidor_local.h"
#include "plataforma/rede.h"

namespace rede {

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The size test keeps the index from wrapping; the dot test rejects "badexample.com" for
  // "example.com".
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !host.starts_with('[') &&
         !plataforma::parse_ip(host);
}

bool path_matches(std::string_view asked, std::string_view cookie_path) {
  if (!asked.starts_with(cookie_path)) return false;
  // "/docs" covers "/docs/x" but not "/docsx"; equal sizes return before the index could pass the
  // end.
  return asked.size() == cookie_path.size() || cookie_path.ends_with('/') ||
         asked[cookie_path.size()] == '/';
}

bool cookie_text_allowed(std::string_view text) {
  for (const char c : text) {
    // Unsigned, so bytes from 0x80 up pass instead of comparing as negative.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

bool prefix_kept(std::string_view name, const CookieClaims& claims) {
  const auto starts = [&](std::string_view prefix) {
    return name.size() >= prefix.size() &&
           base::ascii_iequals(name.substr(0, prefix.size()), prefix);
  };
  if (starts("__Secure-")) return claims.secure && claims.from_https;
  if (starts("__Host-"))
    return claims.secure && claims.from_https && claims.host_only && claims.path_is_root;
  return true;
}

bool would_touch_secure(std::string_view domain, std::string_view path,
                        std::string_view secure_domain, std::string_view secure_path) {
  return (domain_matches(domain, secure_domain) || domain_matches(secure_domain, domain)) &&
         path_matches(path, secure_path);
}

bool cookie_header_takes(size_t bytes, size_t count, std::string_view name,
                         std::string_view value) {
  if (count >= kMaxCookiesSent) return false;
  // "Cookie: ", the separator, "name=value".
  const size_t line = 8 + bytes + (count > 0 ? 2 : 0) + name.size() + 1 + value.size();
  return line < kMaxCookieHeaderLine;
}

}  // namespace rede
