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
  if (text.size() != 64) return std::nullopt;
  TokenDigest d{};
  for (size_t i = 0; i < d.size(); ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return d;
}

void ensure_sodium() {
  // Thread-safe and idempotent; a failure means no usable randomness at all.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
}

}  // namespace

std::vector<std::string_view> remote_cookie_values(std::string_view header) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= header.size() && out.size() < 4) {
    size_t end = header.find(';', pos);
    std::string_view pair =
        header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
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
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return d;
}

std::string new_token() {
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
  out += "; HttpOnly; SameSite=Strict";
  return out;
}

std::string approved_browsers_text(const std::vector<TokenDigest>& digests) {
  std::string out;
  for (const auto& d : digests) {
    out += hex_text(d.data(), d.size());
    out += '\n';
  }
  return out;
}

std::vector<TokenDigest> parse_approved_browsers(std::string_view text) {
  std::vector<TokenDigest> out;
  for (std::string_view line : base::split_lines(text))
    if (auto d = parse_digest(base::trim(line))) out.push_back(*d);
  if (out.size() > kMaxApprovedBrowsers)
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxApprovedBrowsers));
  return out;
}

ApprovedBrowsers::ApprovedBrowsers(std::vector<TokenDigest> digests)
    : digests_(std::move(digests)) {}

bool ApprovedBrowsers::admits(const std::vector<std::string_view>& values) const {
  bool found = false;
  for (std::string_view v : values) {
    if (!token_well_formed(v)) continue;
    const TokenDigest d = token_digest(v);
    for (const auto& known : digests_)
      found |= sodium_memcmp(d.data(), known.data(), d.size()) == 0;
  }
  return found;
}

void ApprovedBrowsers::add(std::string_view token) {
  digests_.push_back(token_digest(token));
  if (digests_.size() > kMaxApprovedBrowsers) digests_.erase(digests_.begin());
}

}  // namespace controle
