#pragma once
// The server a host or an address names, as the guard shares out its places per server
// (`OriginPlaces`, `proxy_guardado.h`) and the cookie store counts cookies per machine
// (`cookies_caminho.h`). Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/rede.h"

namespace rede {

// The server a host names, as the places count it; nothing is looked up. An address
// literal in any form a resolver takes (IPv4 as one to four numbers in decimal, octal or
// hex; a trailing dot; IPv6 with or without brackets, in either case; IPv4-mapped IPv6 as
// its IPv4) gives its address: IPv4 whole, IPv6 as its /64, the network one machine
// answers on, whose every address a server may use. A name gives itself in lower case
// without its trailing dot, until its connection shows the address behind it. The port is
// no part of it: a machine listens on as many ports as it likes.
std::string place_host(std::string_view host);
// The same for an address about to be connected.
std::string place_host(const plataforma::IpAddress& address);
// The address a host spells as a literal, in any of the forms above; nothing for a name.
std::optional<plataforma::IpAddress> host_literal(std::string_view host);
// "<road> <server>": the roads ("u" the user's, "g" the guard's own form for phones, "p"
// the plain proxy and its tunnels) count apart.
std::string place_key(std::string_view road, std::string_view server);

// The answer when the server (or the guard) has no place left.
constexpr std::string_view kNoPlaceReply =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";

}  // namespace rede
