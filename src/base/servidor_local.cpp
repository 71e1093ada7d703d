/*
 * Judges who may talk to a local server, by peer address and by request headers, and puts status
 * codes and listen errors into words. No state is kept between calls. The address checks unwrap an
 * IPv4-mapped address first, so one rule covers both spellings of the same peer. The Host check
 * strips the port, tests the name that is left, then compares Origin with the whole Host, port
 * included. Header values come back as views into the caller's text, which must outlive them.
 */
#include "base/servidor_local.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/texto.h"

namespace base {
namespace {

// Splits "name:port" / "[v6]:port"; the port must be digits when present.
std::optional<std::string_view> host_without_port(std::string_view host) {
  // An IPv6 literal has colons of its own, so the brackets are handled before looking for a port:
  // "[::1]:8080" gives "::1". After the bracket only nothing, or a colon and digits, is accepted.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
      for (char c : rest.substr(1))
        if (c < '0' || c > '9') return std::nullopt;
    }
    return host.substr(1, close - 1);
  }
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return host;
  std::string_view port = host.substr(colon + 1);
  if (port.empty()) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  return host.substr(0, colon);
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<std::string_view> header_value(std::string_view head, std::string_view name) {
  // The search starts at the first CR LF, which skips the request line. A last line without its CR
  // LF is still read, to the end of `head`. The name must touch the colon: "Host : x" doesn't
  // match "Host".
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(
        pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    pos = next;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), name))
      return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

bool is_loopback(const plataforma::IpAddress& peer) {
  const plataforma::IpAddress a = plataforma::without_v4_mapping(peer);
  const auto& b = a.bytes;
  if (!a.v6) return b[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (b[i] != 0) return false;
  return b[15] == 1;
}

bool peer_allowed(const plataforma::IpAddress& peer) {
  const plataforma::IpAddress a = plataforma::without_v4_mapping(peer);
  const auto& b = a.bytes;
  auto v4 = [](uint8_t x, uint8_t y) {
    // The mask keeps the high four bits of the second byte, so 172.16 to 172.31 pass (31 & 0xF0 is
    // 16) and 172.32 doesn't.
    return x == 127 || x == 10 || (x == 172 && (y & 0xF0) == 16) || (x == 192 && y == 168) ||
           (x == 169 && y == 254);
  };
  if (!a.v6) return v4(b[0], b[1]);
  if (is_loopback(a)) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  return false;
}

std::string listen_failure_reason(int error_number) {
  switch (error_number) {
    case EADDRINUSE:
      return "a porta já está em uso por outro programa";
    case EACCES:
    case EPERM:
      return "permissão negada para esta porta";
    case EADDRNOTAVAIL:
      return "este computador não tem esse endereço";
    case EINVAL:
    case EAFNOSUPPORT:
      return "endereço inválido";
    case EMFILE:
    case ENFILE:
      return "arquivos abertos demais";
    case ENOBUFS:
    case ENOMEM:
      return "memória insuficiente";
    default:
      return std::strerror(error_number);
  }
}

bool host_and_origin_allowed(std::optional<std::string_view> host,
                             std::optional<std::string_view> origin, std::string_view own_name) {
  // Without a Host there is nothing to compare an Origin with, so the request passes only when it
  // carries neither.
  if (!host) return !origin;
  auto name = host_without_port(*host);
  if (!name || name->empty()) return false;
  bool ok = plataforma::parse_ip(*name).has_value() || ascii_iequals(*name, "localhost") ||
            (!own_name.empty() && ascii_iequals(*name, own_name));
  if (!ok) return false;
  if (!origin) return true;
  return *origin == "http://" + std::string(*host);
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

}  // namespace base
