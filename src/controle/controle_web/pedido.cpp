#include "controle/controle_web/pedido.h"

#include <charconv>

#include "base/texto.h"
#include "base/versao.h"
#include "controle/controle_web/pagina.h"

namespace controle {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (base::ascii_lower(a[i]) != base::ascii_lower(b[i])) return false;
  return true;
}

// Splits "name:port" / "[v6]:port"; the port must be digits when present.
std::optional<std::string_view> host_without_port(std::string_view host) {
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_control_byte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

WebReply reply(int status, std::string type, std::string body) {
  return WebReply{status, std::move(type), std::move(body), std::nullopt};
}

WebReply hls_reply(std::string_view request) {
  std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  auto u = query_param(line, "u");
  for (const char* name : {"u", "r", "ua"}) {
    auto v = query_param(line, name);
    if (v && has_control_byte(*v)) return reply(400, "text/plain", "url?");
  }
  if (!u || u->size() < 4 || u->compare(0, 4, "http") != 0) return reply(400, "text/plain", "url?");
  // Only addresses this player handed out may be fetched; none is registered yet.
  return reply(502, "text/plain", "origem");
}

WebReply command_reply(std::string_view head, std::string_view body) {
  auto type = header_value(head, "content-type");
  if (!type) return not_here();
  std::string_view media = type->substr(0, type->find(';'));
  if (!iequals(base::trim(media), "application/json")) return not_here();
  auto input = web_remote_action_input(parse_web_remote_action(body));
  if (!input) return reply(404, "text/plain", "acao desconhecida");
  WebReply r = reply(200, "text/plain", "ok");
  r.input = std::move(input);
  return r;
}

}  // namespace

RequestScan scan_request(std::string_view bytes) {
  RequestScan scan;
  size_t end = bytes.find(kHeaderEnd);
  if (end == std::string_view::npos) {
    if (bytes.size() >= kMaxRequestBytes) scan.state = RequestScan::State::Refused;
    return scan;
  }
  scan.header_end = end + kHeaderEnd.size();
  std::string_view head = bytes.substr(0, scan.header_end);
  if (header_value(head, "transfer-encoding")) {
    scan.state = RequestScan::State::Refused;
    return scan;
  }
  // Every Content-Length line must agree with the first: a second, different one is a
  // smuggling attempt.
  size_t length = 0;
  bool seen = false;
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(pos + 2, next - pos - 2);
    pos = next;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "content-length"))
      continue;
    std::string_view v = base::trim(line.substr(colon + 1));
    size_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || p != v.data() + v.size() || (seen && n != length)) {
      scan.state = RequestScan::State::Refused;
      return scan;
    }
    seen = true;
    length = n;
  }
  if (length > kMaxRequestBytes || scan.header_end + length > kMaxRequestBytes) {
    scan.state = RequestScan::State::Refused;
    return scan;
  }
  scan.body_length = length;
  if (bytes.size() >= scan.header_end + length) scan.state = RequestScan::State::Whole;
  return scan;
}

std::optional<std::string_view> header_value(std::string_view head, std::string_view name) {
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(
        pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    pos = next;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), name))
      return base::trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

bool is_loopback(const plataforma::IpAddress& a) {
  const auto& b = a.bytes;
  if (!a.v6) return b[0] == 127;
  static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, b.begin())) return b[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (b[i] != 0) return false;
  return b[15] == 1;
}

bool peer_allowed(const plataforma::IpAddress& a) {
  const auto& b = a.bytes;
  auto v4 = [](uint8_t x, uint8_t y) {
    return x == 127 || x == 10 || (x == 172 && (y & 0xF0) == 16) || (x == 192 && y == 168) ||
           (x == 169 && y == 254);
  };
  if (!a.v6) return v4(b[0], b[1]);
  static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, b.begin())) return v4(b[12], b[13]);
  if (is_loopback(a)) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  return false;
}

bool host_and_origin_allowed(std::optional<std::string_view> host,
                             std::optional<std::string_view> origin, std::string_view own_name) {
  if (!host) return !origin;
  auto name = host_without_port(*host);
  if (!name || name->empty()) return false;
  bool ok = plataforma::parse_ip(*name).has_value() || iequals(*name, "localhost") ||
            (!own_name.empty() && iequals(*name, own_name));
  if (!ok) return false;
  if (!origin) return true;
  return *origin == "http://" + std::string(*host);
}

std::optional<WebRemoteInput> web_remote_action_input(std::string_view word) {
  using nucleo::Key;
  static constexpr std::pair<std::string_view, Key> keys[] = {
      {"up", Key::ArrowUp},       {"down", Key::ArrowDown}, {"left", Key::ArrowLeft},
      {"right", Key::ArrowRight}, {"ok", Key::Enter},       {"back", Key::Escape},
      {"tab", Key::Tab},          {"pgup", Key::PageUp},    {"pgdn", Key::PageDown},
      {"play", Key::Space},       {"mudo", Key::M},         {"guia", Key::G},
      {"volup", Key::Plus},       {"voldown", Key::Minus},  {"lista", Key::L},
      {"cheia", Key::F},          {"ficha", Key::I},        {"favoritar", Key::S},
      {"episodios", Key::E},
  };
  for (const auto& [w, k] : keys)
    if (w == word) return WebRemoteInput{k};
  if (word.size() == 4 && word.substr(0, 3) == "num" && word[3] >= '0' && word[3] <= '9')
    return WebRemoteInput{std::string(1, word[3])};
  return std::nullopt;
}

std::string parse_web_remote_action(std::string_view body) {
  size_t key = body.find("\"acao\"");
  if (key == std::string_view::npos) return {};
  size_t open = body.find('"', key + 6);
  if (open == std::string_view::npos) return {};
  size_t close = body.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(body.substr(open + 1, close - open - 1));
}

std::optional<std::string> query_param(std::string_view line, std::string_view name) {
  std::string pattern = std::string(name) + "=";
  size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view raw = line.substr(at + pattern.size());
  raw = raw.substr(0, raw.find_first_of(" &"));
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
               hex_value(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return base::utf8_sanitize(out);
}

WebReply not_here() {
  return WebReply{};
}

WebReply route_web_remote_request(std::string_view request, const RequestScan& scan,
                                  const RouteContext& ctx) {
  std::string_view head = request.substr(0, scan.header_end);
  if (!host_and_origin_allowed(header_value(head, "host"), header_value(head, "origin"),
                               ctx.own_name))
    return not_here();
  auto starts = [&](std::string_view p) { return request.substr(0, p.size()) == p; };
  if (starts("GET /info"))
    return reply(200, "application/json",
                 "{\"nome\":\"Quorvex\",\"versao\":\"" + std::string(base::kVersion) +
                     "\",\"porta\":" + std::to_string(ctx.port) + ",\"tipo\":\"quorvex-pc\"}");
  if (starts("GET /hls?")) return hls_reply(request);
  if (starts("GET / ") || starts("GET /index"))
    return reply(200, "text/html; charset=utf-8", std::string(web_remote_page()));
  if (starts("POST /cmd"))
    return command_reply(head, request.substr(scan.header_end, scan.body_length));
  return not_here();
}

std::optional<std::string> format_web_remote_response(int status, std::string_view type,
                                                      std::string_view body) {
  if (type.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return std::nullopt;
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found");
  out += "\r\ncontent-type: ";
  out += type;
  out += "\r\ncontent-length: " + std::to_string(body.size());
  out += "\r\nconnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace controle
