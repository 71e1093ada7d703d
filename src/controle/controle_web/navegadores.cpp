/*
 * Makes, recognises and stores the tokens that approved browsers carry in a cookie. `new_token`
 * makes one, `remote_cookie_header` wraps it for the browser, and `add` keeps its digest. On a
 * later request `remote_cookie_values` pulls the candidates out of the header and `admit_from`
 * hashes them and searches the list. The text functions turn that list into file lines and back.
 */
#include "controle/controle_web/navegadores.h"

#include <sodium.h>

#include <stdexcept>

#include "base/texto.h"

namespace controle {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Upper-case digits are refused too, so each digest and token has a single spelling.
  return -1;
}

std::string hex_text(const uint8_t* bytes, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::optional<TokenDigest> parse_digest(std::string_view text) {
  // Two digits for each of the 32 bytes; this also keeps the indexing below within the text.
  if (text.size() != 64) return std::nullopt;
  TokenDigest d{};
  for (size_t i = 0; i < d.size(); ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    d[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return d;
}

void ensure_sodium() {
  // Thread-safe and idempotent; a failure means no usable randomness at all.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
}

}  // namespace

// The results are views into `header`, which must outlive them. The limit of four counts matching
// cookies, not all pairs.
std::vector<std::string_view> remote_cookie_values(std::string_view header) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  // pos may equal the size after a trailing ';'. substr then gives an empty pair, which has no '='
  // and is passed over.
  while (pos <= header.size() && out.size() < 4) {
    size_t end = header.find(';', pos);
    std::string_view pair =
        header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Splits at the first '=', so further ones stay in the value.
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && base::trim(pair.substr(0, eq)) == kRemoteCookieName)
      out.push_back(base::trim(pair.substr(eq + 1)));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

bool token_well_formed(std::string_view token) {
  if (token.size() != kTokenHexLength) return false;
  for (char c : token)
    if (hex_value(c) < 0) return false;
  return true;
}

TokenDigest token_digest(std::string_view token) {
  TokenDigest d{};
  // Hashes the hex text as the cookie carries it, not the 16 bytes behind it.
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return d;
}

std::string new_token() {
  // libsodium must be initialised before its generator is used; a failure throws, so no weak token
  // is handed out.
  ensure_sodium();
  uint8_t bytes[kTokenHexLength / 2];
  randombytes_buf(bytes, sizeof bytes);
  return hex_text(bytes, sizeof bytes);
}

std::string remote_cookie_header(std::string_view token) {
  std::string out(kRemoteCookieName);
  out += '=';
  out += token;
  out += "; Path=/; Max-Age=";
  out += std::to_string(kCookieMaxAgeSeconds);
  // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps the browser from
  // sending it with requests started by other sites.
  out += "; HttpOnly; SameSite=Strict";
  return out;
}

std::string approved_browsers_text(const std::vector<ApprovedBrowser>& browsers) {
  std::string out;
  for (const auto& b : browsers) {
    out += hex_text(b.digest.data(), b.digest.size());
    if (b.address) {
      out += '\t';
      out += plataforma::ip_text(*b.address);
    }
    out += '\n';
  }
  return out;
}

std::vector<ApprovedBrowser> parse_approved_browsers(std::string_view text) {
  std::vector<ApprovedBrowser> out;
  for (std::string_view line : base::split_lines(text)) {
    line = base::trim(line);
    const size_t tab = line.find('\t');
    // Without a tab, `tab` is npos and substr takes the whole line.
    auto d = parse_digest(line.substr(0, tab));
    if (!d) continue;
    ApprovedBrowser b{*d, std::nullopt};
    if (tab != std::string_view::npos) b.address = plataforma::parse_ip(line.substr(tab + 1));
    out.push_back(b);
  }
  // The file is oldest first, so the front goes: of 70 entries the first 6 are erased.
  if (out.size() > kMaxApprovedBrowsers)
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxApprovedBrowsers));
  return out;
}

ApprovedBrowsers::ApprovedBrowsers(std::vector<ApprovedBrowser> browsers)
    : browsers_(std::move(browsers)) {}

// Malformed values are dropped before hashing. The loop doesn't stop at a match; `found` keeps the
// first one while the remaining entries are still compared.
std::optional<size_t> ApprovedBrowsers::find(const std::vector<std::string_view>& values) const {
  std::optional<size_t> found;
  for (std::string_view v : values) {
    if (!token_well_formed(v)) continue;
    const TokenDigest d = token_digest(v);
    for (size_t i = 0; i < browsers_.size(); ++i)
      if (sodium_memcmp(d.data(), browsers_[i].digest.data(), d.size()) == 0 && !found) found = i;
  }
  return found;
}

bool ApprovedBrowsers::admits(const std::vector<std::string_view>& values) const {
  return find(values).has_value();
}

ApprovedBrowsers::Admission ApprovedBrowsers::admit_from(
    const std::vector<std::string_view>& values, const plataforma::IpAddress& peer) {
  auto i = find(values);
  if (!i) return {};
  auto& address = browsers_[*i].address;
  // An entry without an address also counts as moved, so its first sighting gets written to the
  // file.
  const bool moved = address != peer;
  address = peer;
  return {true, moved};
}

bool ApprovedBrowsers::known_address(const plataforma::IpAddress& peer) const {
  // An entry without an address never equals a peer.
  for (const auto& b : browsers_)
    if (b.address == peer) return true;
  return false;
}

void ApprovedBrowsers::add(std::string_view token, std::optional<plataforma::IpAddress> address) {
  browsers_.push_back({token_digest(token), address});
  // One entry is added per call, so erasing one is enough for a list that was within the cap.
  if (browsers_.size() > kMaxApprovedBrowsers) browsers_.erase(browsers_.begin());
}

}  // namespace controle
