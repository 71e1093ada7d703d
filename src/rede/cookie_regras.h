#pragma once
// What a cookie may hold and whom it may touch, past RFC 6265's parsing, as RFC 6265bis and
// libcurl have it: the bytes of a name and value, the "__Secure-" and "__Host-" prefixes, an
// insecure answer leaving secure cookies alone, and the bounds of one request's Cookie
// header. Pure functions, any thread.
#include <cstddef>
#include <string_view>

namespace rede {

// RFC 6265's domain-match: the host is the domain, or a name under it (an address only
// matches itself).
bool domain_matches(std::string_view host, std::string_view domain);
// RFC 6265's path-match: a prefix that ends at a "/" of the asked path.
bool path_matches(std::string_view asked, std::string_view cookie_path);

// A name and value hold no control byte but the tab: the rest would be sent back as is.
bool cookie_text_allowed(std::string_view text);

// A name's prefix makes promises the server can't break: "__Secure-" comes Secure from an
// https answer; "__Host-" too, and to its host alone (no Domain) with a "Path=/". Prefixes
// are matched in any case.
struct CookieClaims {
  bool secure = false;        // the Secure attribute
  bool from_https = false;    // the answer came over https
  bool host_only = true;      // no Domain attribute kept it
  bool path_is_root = false;  // a Path attribute said "/"
};
bool prefix_kept(std::string_view name, const CookieClaims& claims);

// An insecure answer leaves a kept Secure cookie of the same name alone: it can't overwrite
// it, delete it, nor shadow it with a longer path, when either domain domain-matches the
// other and the newcomer's path path-matches the kept one's.
bool would_touch_secure(std::string_view domain, std::string_view path,
                        std::string_view secure_domain, std::string_view secure_path);

// The Cookie header a request carries, bounded as libcurl bounds it (its header length since
// CVE-2022-32205, and its count): the header line stays under 8,190 bytes and names at most
// 150 cookies. The cookies are taken in their order until one would not fit; the rest stay
// out.
inline constexpr size_t kMaxCookieHeaderLine = 8190;
inline constexpr size_t kMaxCookiesSent = 150;
// Whether a header value of `bytes` bytes naming `count` cookies takes one more.
bool cookie_header_takes(size_t bytes, size_t count, std::string_view name, std::string_view value);

}  // namespace rede
