#pragma once
// An address's parts, read in one place for every caller that shows, counts or judges an
// address by its parts: the history's keys, the player's labels, the disabled servers,
// telemetry, the media library's gates. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// Nothing decoded; the scheme's case kept.
struct AddressParts {
  std::optional<std::string> scheme;  // none: the address names none ("host/path")
  std::optional<std::string> user;    // the user information, a password included
  std::string host;                   // an IPv6 literal in its brackets; empty: none ("file:///x")
  std::string port;                   // empty when none is written
  std::string rest;                   // what follows the authority: path, query and fragment
  // `rest` up to its query or fragment.
  std::string_view path() const;
};

// The scheme is whatever comes before the first "://" (unchecked: "concat:http" in
// "concat:http://h/x"; who judges a scheme checks it); without "://" the address starts at
// its authority, as lists write "host/path". The authority runs to the first "/", "?" or
// "#", and its last "@" ends the user information, as the media library reads it (libcurl
// refuses an "@" in a password). libcurl's URL API reads the host and port, as the guard
// reads them (an IPv4 address in any form as dotted decimal, a port without leading zeros);
// nothing when it refuses them (a space in a name, a port past 65535).
std::optional<AddressParts> read_address(std::string_view address);

// Where the origin (scheme and authority) of an address that names a scheme ends in its own
// text, as `read_address` splits it; nothing for an address without "://".
std::optional<size_t> origin_end(std::string_view address);

}  // namespace rede
