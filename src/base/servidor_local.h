#pragma once
// Rules shared by the local-network servers (the web remote and the phone link): who may
// talk to them (loopback and private ranges), the Host/Origin check against DNS rebinding
// and foreign pages, the header look-up, how long a request may take to arrive, and why a
// port could not be listened on. Pure functions; any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/rede.h"

namespace base {

// A whole request head (and a web remote's short body): browsers and phones send it in
// their first packets; a client slower than this is holding a connection, not asking.
constexpr std::chrono::milliseconds kRequestHeadDeadline{4'000};

// The value of the first header with this name (names compared ignoring ASCII case, value
// trimmed); nothing when absent. `head` is the text up to CR LF CR LF.
std::optional<std::string_view> header_value(std::string_view head, std::string_view name);

// Local network peers only: loopback and private ranges (IPv4-mapped judged as IPv4).
bool peer_allowed(const plataforma::IpAddress& peer);
bool is_loopback(const plataforma::IpAddress& peer);
// Host absent, an IP literal, "localhost" or this host's name (each with an optional port);
// an Origin, when present, equal to "http://" + Host. Stops DNS rebinding and foreign pages.
bool host_and_origin_allowed(std::optional<std::string_view> host,
                             std::optional<std::string_view> origin, std::string_view own_name);

// The reason phrase of a status the servers answer with ("Not Found" for 404); an unlisted
// one gets its class's general phrase.
std::string_view http_reason_phrase(int status);

// Why listening failed, from the system's error number, in the settings page's Portuguese;
// the system's own text for a rare one.
std::string listen_failure_reason(int error_number);

// ASCII case-insensitive equality.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace base
