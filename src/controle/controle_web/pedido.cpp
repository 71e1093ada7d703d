/*
 * Turns the bytes of one HTTP request into one reply, without doing the slow or outside work
 * itself. `scan_request` runs on the bytes so far until they are whole, then
 * `route_web_remote_request` uses its offsets to split head from body and pick a reply. A reply
 * may carry work for the caller: an input to deliver, a playlist to fetch or a permission to wait
 * for. The last two hold a provisional status, which `web_remote_playlist_reply` or
 * `permission_reply` replaces once the result is known. `format_web_remote_response` then writes
 * the bytes.
 */
#include "controle/controle_web/pedido.h"

#include <charconv>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "base/versao.h"
#include "controle/controle_web/pagina.h"
#include "rede/http.h"

namespace controle {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool has_control_byte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

WebReply reply(int status, std::string type, std::string body) {
  WebReply r;
  r.status = status;
  r.type = std::move(type);
  r.body = std::move(body);
  return r;
}

WebReply hls_reply(std::string_view request) {
  // Only the request line is searched, so a header containing "u=" can't pass for a parameter.
  std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  auto u = query_param(line, "u");
  // The check runs on decoded values, because "%0D%0A" is harmless text until decoding makes it CR
  // LF. `r` and `ua` become the fetch's referrer and user agent, where a line break could start a
  // header of its own.
  for (const char* name : {"u", "r", "ua"}) {
    auto v = query_param(line, name);
    if (v && has_control_byte(*v)) return reply(400, "text/plain", "url?");
  }
  if (!u || u->size() < 4 || u->compare(0, 4, "http") != 0) return reply(400, "text/plain", "url?");
  // The same 502 that `web_remote_playlist_reply` gives for a failed fetch, so the reply reads
  // alike if the fetch never happens.
  WebReply r = reply(502, "text/plain", "origem");
  r.fetch = PlaylistFetch{*u, query_param(line, "r"), query_param(line, "ua")};
  return r;
}

// Only JSON: a page on another site can't send it without a preflight, which is never granted.
bool json_body(std::string_view head) {
  auto type = header_value(head, "content-type");
  if (!type) return false;
  // Drops parameters: "application/json; charset=utf-8" still counts as JSON.
  std::string_view media = type->substr(0, type->find(';'));
  return base::ascii_iequals(base::trim(media), "application/json");
}

WebReply command_reply(std::string_view head, std::string_view body, bool trusted) {
  if (!json_body(head)) return not_here();
  // Permission is checked before the word, so an unapproved browser gets the 403 that makes the
  // page ask for permission, even for an unknown word.
  if (!trusted) return reply(403, "text/plain", "permissao");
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
    // At the limit without a blank line, the complete headers can no longer fit, so waiting for
    // more is pointless.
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
  // `pos` sits on the CR LF before the next line, which skips the request line at the start. The
  // head ends in CR LF, so `next` is found on each pass, and the loop stops when `pos` reaches
  // that last pair.
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(pos + 2, next - pos - 2);
    pos = next;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !base::ascii_iequals(line.substr(0, colon), "content-length"))
      continue;
    std::string_view v = base::trim(line.substr(colon + 1));
    size_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole trimmed value must be digits that fit a size_t: "+5", "5, 5", an empty value and
    // an overflowing number are refused. Two lines both saying 5 pass; 5 and then 6 do not.
    if (v.empty() || ec != std::errc() || p != v.data() + v.size() || (seen && n != length)) {
      scan.state = RequestScan::State::Refused;
      return scan;
    }
    seen = true;
    length = n;
  }
  // Testing the length alone first keeps the sum from wrapping around. With 200 header bytes, a
  // body of 7992 just fits in 8192 and 7993 is refused.
  if (length > kMaxRequestBytes || scan.header_end + length > kMaxRequestBytes) {
    scan.state = RequestScan::State::Refused;
    return scan;
  }
  scan.body_length = length;
  // Bytes past the body don't hold the request back; the route cuts the body by `body_length` and
  // ignores them.
  if (bytes.size() >= scan.header_end + length) scan.state = RequestScan::State::Whole;
  return scan;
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
  // "num7" becomes the text "7"; "num" and "num12" fail the length test.
  if (word.size() == 4 && word.substr(0, 3) == "num" && word[3] >= '0' && word[3] <= '9')
    return WebRemoteInput{std::string(1, word[3])};
  return std::nullopt;
}

std::string parse_web_remote_action(std::string_view body) {
  size_t key = body.find("\"acao\"");
  if (key == std::string_view::npos) return {};
  // Skips the six characters of the quoted key, so the next quote opens the value. In {"acao":
  // "ok"} the key is at 1, the quotes at 9 and 12, and the word is the two characters between
  // them. This is a plain search, so escapes are not interpreted.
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
  // A space ends the value as well as '&', which keeps " HTTP/1.1" out of the last parameter.
  raw = raw.substr(0, raw.find_first_of(" &"));
  return base::percent_decode_query(raw);
}

std::string resolve_against_playlist_url(const std::optional<std::string>& base,
                                         std::string_view uri) {
  if (!base) return std::string(uri);
  return rede::join_url(*base, std::string(uri)).value_or(std::string(uri));
}

std::string absolutize_playlist_line(std::string_view line,
                                     const std::optional<std::string>& base) {
  std::string_view t = base::trim_unicode(line);
  if (t.empty()) return std::string(line);
  // An address line is replaced by its joined, trimmed text, while blank lines and tags without a
  // URI keep their own whitespace.
  if (t.front() != '#') return resolve_against_playlist_url(base, t);
  const size_t open = line.find("URI=\"");
  if (open == std::string_view::npos) return std::string(line);
  const size_t start = open + 5;
  const size_t close = line.find('"', start);
  if (close == std::string_view::npos) return std::string(line);
  // Only the text between the quotes changes: in a key tag with URI="k.bin",IV=1 the method before
  // it and the IV after it are copied as they are.
  std::string out(line.substr(0, start));
  out += resolve_against_playlist_url(base, line.substr(start, close - start));
  out += line.substr(close);
  return out;
}

WebReply web_remote_playlist_reply(const std::optional<rede::GuardedFetchResult>& fetched) {
  if (!fetched || !base::is_valid_utf8(fetched->body) ||
      fetched->body.find("#EXTM3U") == std::string::npos)
    return reply(502, "text/plain", "origem");
  // Relative lines resolve against where the playlist really came from, after redirects.
  const std::optional<std::string> base = fetched->final_url;
  std::string out;
  out.reserve(fetched->body.size() * 2);
  std::string_view body = fetched->body;
  size_t pos = 0;
  // Splits at each line feed and puts it back, so the line count and a missing or present final
  // line feed carry over from the source.
  for (;;) {
    size_t end = body.find('\n', pos);
    out += absolutize_playlist_line(
        body.substr(pos, end == std::string_view::npos ? end : end - pos), base);
    if (end == std::string_view::npos) break;
    out += '\n';
    pos = end + 1;
  }
  return reply(200, "application/vnd.apple.mpegurl", std::move(out));
}

rede::GuardedFetchConfig web_remote_fetch_config(const PlaylistFetch& fetch) {
  rede::GuardedFetchConfig c;
  // A `ua` that was given but is empty is still used; the browser's user agent stands in only when
  // the parameter is absent.
  c.user_agent = fetch.ua ? *fetch.ua : std::string(rede::kBrowserUserAgent);
  c.referer = fetch.r;
  c.max_bytes = 10 * 1024 * 1024;
  c.for_peer = rede::FetchPeer{};  // a browser on the network: no loopback, no phone's
  return c;
}

WebReply not_here() {
  return WebReply{};
}

WebReply permission_reply(const PermissionVerdict& verdict) {
  using Kind = PermissionVerdict::Kind;
  // The short bodies are keys the page looks up for its messages. `Busy` leaves the switch for the
  // 503 below, the one refusal here that carries a retry time.
  switch (verdict.kind) {
    case Kind::Allowed: {
      WebReply r = reply(200, "text/plain", "ok");
      r.set_cookie = remote_cookie_header(verdict.token);
      return r;
    }
    case Kind::Refused:
      return reply(403, "text/plain", "recusado");
    case Kind::TimedOut:
      return reply(403, "text/plain", "sem resposta");
    case Kind::CoolingDown:
      return reply(429, "text/plain", "espere");
    case Kind::Busy:
      break;
  }
  WebReply r = reply(503, "text/plain", "ocupado");
  r.retry_after = static_cast<uint32_t>(verdict.retry_after.count());
  return r;
}

WebReply route_web_remote_request(std::string_view request, const RequestScan& scan,
                                  const RouteContext& ctx, bool trusted) {
  std::string_view head = request.substr(0, scan.header_end);
  // Comes before all routes, so a foreign Host or Origin gets the same 404 as an unknown path,
  // even for "/info".
  if (!host_and_origin_allowed(header_value(head, "host"), header_value(head, "origin"),
                               ctx.own_name))
    return not_here();
  auto starts = [&](std::string_view p) { return request.substr(0, p.size()) == p; };
  if (starts("GET /info"))
    return reply(200, "application/json",
                 "{\"nome\":\"Quorvex\",\"versao\":\"" + std::string(base::kVersion) +
                     "\",\"porta\":" + std::to_string(ctx.port) + ",\"tipo\":\"quorvex-pc\"}");
  if (starts("GET /hls?")) return trusted ? hls_reply(request) : reply(403, "text/plain", "");
  if (starts("GET / ") || starts("GET /index"))
    return reply(200, "text/html; charset=utf-8", std::string(web_remote_page()));
  if (starts("POST /cmd"))
    return command_reply(head, request.substr(scan.header_end, scan.body_length), trusted);
  // The space after the path demands an exact match, unlike the "/cmd" prefix. A trusted browser
  // is answered at once and gets no new cookie; for others the 503 is provisional.
  if (starts("POST /permissao ")) {
    if (!json_body(head)) return not_here();
    if (trusted) return reply(200, "text/plain", "ok");
    WebReply r = reply(503, "text/plain", "ocupado");
    r.await_permission = true;
    return r;
  }
  return not_here();
}

std::optional<std::string> format_web_remote_response(int status, std::string_view type,
                                                      std::string_view body,
                                                      std::string_view set_cookie,
                                                      uint32_t retry_after) {
  // The explicit length 3 keeps the NUL in the set; built from a plain C string, the view would
  // stop before it.
  constexpr std::string_view kBreaks("\r\n\0", 3);
  if (type.find_first_of(kBreaks) != std::string_view::npos ||
      set_cookie.find_first_of(kBreaks) != std::string_view::npos)
    return std::nullopt;
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out += base::http_reason_phrase(status);
  out += "\r\ncontent-type: ";
  out += type;
  if (!set_cookie.empty()) {
    out += "\r\nset-cookie: ";
    out += set_cookie;
    out += "\r\ncache-control: no-store";
  }
  if (retry_after > 0) out += "\r\nretry-after: " + std::to_string(retry_after);
  out += "\r\ncontent-length: " + std::to_string(body.size());
  out += "\r\nconnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace controle
