#pragma once
// The browsers the user approved for the web remote: each holds a random 128-bit token in
// an HttpOnly cookie; only the token's SHA-256 digest is kept (in memory and in the data
// folder's file), so the file alone steers nothing. Beside it, the address the browser's
// cookie last came from, so that after a restart its connections find their pool before
// any cookie is read. Pure functions and a plain set; the caller locks. Tokens are never
// logged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/rede.h"

namespace controle {

constexpr std::string_view kRemoteCookieName = "quorvex_controle";
// 16 random bytes as lower-case hex.
constexpr size_t kTokenHexLength = 32;
// Oldest approvals go first past this many: the file and the check stay small.
constexpr size_t kMaxApprovedBrowsers = 64;
constexpr std::string_view kApprovedBrowsersFile = "controle-web-navegadores.txt";
// A year: the approval lasts until the user forgets it, and browsers cap cookie lives.
constexpr int kCookieMaxAgeSeconds = 365 * 24 * 3600;

using TokenDigest = std::array<uint8_t, 32>;

// The values of every cookie named `kRemoteCookieName` in a Cookie header, at most four
// (a page on the same host may have set a look-alike under another path).
std::vector<std::string_view> remote_cookie_values(std::string_view cookie_header);
// Exactly kTokenHexLength lower-case hex digits.
bool token_well_formed(std::string_view token);
TokenDigest token_digest(std::string_view token);
// A fresh random token (the system's generator).
std::string new_token();
// The Set-Cookie value that hands `token` to the browser.
std::string remote_cookie_header(std::string_view token);

struct ApprovedBrowser {
  TokenDigest digest{};
  std::optional<plataforma::IpAddress> address;  // where its cookie last came from
  bool operator==(const ApprovedBrowser&) const = default;
};

// The list as the file holds it, oldest first: one lower-case hex digest per line, then a
// tab and the browser's last address when there is one.
std::string approved_browsers_text(const std::vector<ApprovedBrowser>& browsers);
// Lines that are not a digest are skipped; a digest alone (as older files hold it) or with
// an address that does not parse has no address. At most the newest kMaxApprovedBrowsers.
std::vector<ApprovedBrowser> parse_approved_browsers(std::string_view text);

class ApprovedBrowsers {
 public:
  explicit ApprovedBrowsers(std::vector<ApprovedBrowser> browsers = {});
  // True when a well-formed value's digest is on the list; every entry is compared in
  // constant time, so timing tells nothing about how much of a digest matched.
  bool admits(const std::vector<std::string_view>& cookie_values) const;
  struct Admission {
    bool admitted = false;
    bool moved = false;  // the browser's last address changed: the file is stale
  };
  // `admits`, and an admitted browser's last address becomes `peer`.
  Admission admit_from(const std::vector<std::string_view>& cookie_values,
                       const plataforma::IpAddress& peer);
  // Some approved browser was last seen at this address.
  bool known_address(const plataforma::IpAddress& peer) const;
  // Adds the token's digest, seen at `address`, dropping the oldest beyond the cap.
  void add(std::string_view token, std::optional<plataforma::IpAddress> address = std::nullopt);
  void clear() { browsers_.clear(); }
  size_t size() const { return browsers_.size(); }
  const std::vector<ApprovedBrowser>& browsers() const { return browsers_; }

 private:
  // The index of the entry a well-formed value matches.
  std::optional<size_t> find(const std::vector<std::string_view>& cookie_values) const;

  std::vector<ApprovedBrowser> browsers_;  // oldest first
};

}  // namespace controle
