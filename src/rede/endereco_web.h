#pragma once
// An address read once by libcurl's URL API for all that the guarded form and the cookie
// partitions take from it, so a load reads the address it plays once. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// Nothing decoded; a part is absent when libcurl gives none.
struct WebAddress {
  std::optional<std::string> scheme;  // lower-case, as libcurl gives it
  std::optional<std::string> host;    // an IPv6 literal in its brackets
  std::optional<std::string> port;    // the scheme's default when none is written
  std::optional<std::string> path;
  std::optional<std::string> query;
  bool names_user = false;  // user information, or libcurl could not tell
  bool clean_text = false;  // no control byte nor backslash anywhere in the text
};

// Nothing when libcurl refuses the address (read up to a NUL, as its C string ends there).
std::optional<WebAddress> read_web_address(std::string_view address);

}  // namespace rede
