/*
 * Reduces hosts and addresses to the text under which servers are counted. A host that reads as a
 * literal is counted by its address, so its spellings share one key; any other is only
 * lower-cased, less one trailing dot.
 */
#include "rede/lugares.h"

#include <algorithm>

#include "base/texto.h"

namespace rede {

std::optional<plataforma::IpAddress> host_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.ends_with(".")) host.remove_suffix(1);
  if (auto v4 = plataforma::parse_ipv4_any_form(host)) return v4;
  if (host.find(':') != std::string_view::npos) return plataforma::parse_ip(host);
  return std::nullopt;
}

std::string place_host(const plataforma::IpAddress& address) {
  // Comes before the zeroing below, which would otherwise wipe the IPv4 held in a mapped address's
  // last four bytes.
  plataforma::IpAddress a = plataforma::without_v4_mapping(address);
  if (!a.v6) return plataforma::ip_text(a);
  // Clears the low 64 bits: 2001:db8::1 and 2001:db8::2 count as one server.
  std::fill(a.bytes.begin() + 8, a.bytes.end(), 0);
  return plataforma::ip_text(a) + "/64";
}

std::string place_host(std::string_view host) {
  if (auto a = host_literal(host)) return place_host(*a);
  if (host.ends_with(".")) host.remove_suffix(1);
  return base::ascii_lower(host);
}

std::string place_key(std::string_view road, std::string_view server) {
  std::string key(road);
  key += ' ';
  key += server;
  return key;
}

}  // namespace rede
