#pragma once
// An address's parts as libcurl's URL API reads them, as the guard reads them: its forms and
// cookie partitions, its hosts, the cookies' places, the update dialog's download check, and
// the host and port of `read_address`. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// Nothing decoded; a part is absent when libcurl gives none.
struct WebAddress {
  std::optional<std::string> scheme;  // lower-case, as libcurl gives it
  std::optional<std::string> host;    // an IPv6 literal in its brackets
  std::optional<std::string> port;    // the scheme's default when none is written
  bool port_written = false;          // the address writes its port
  std::optional<std::string> path;
  std::optional<std::string> query;
  bool names_user = false;      // a user name (maybe empty), or libcurl could not tell
  bool names_password = false;  // a password
  bool clean_text = false;      // no control byte nor backslash anywhere in the text
};

// Whether `s` holds a control byte (below 0x20, or DEL): no address of a fetch may.
bool has_bad_byte(std::string_view s);

// Nothing when libcurl refuses the address (read up to a NUL, as its C string ends there).
std::optional<WebAddress> read_web_address(std::string_view address);

}  // namespace rede
