#pragma once
// The web remote's request handling as pure functions over bytes: the header guard that
// decides when a request is whole, the peer and Host/Origin rules shared with the phone
// link, the action words, "/hls?" query values, and the route that turns one request into
// one reply (knowing whether its browser may steer). No sockets and no state: safe from
// any thread, and callable from a fuzzer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/servidor_local.h"
#include "controle/controle_web/acesso.h"
#include "nucleo/teclas.h"
#include "plataforma/rede.h"
#include "rede/busca_guardada.h"

namespace controle {

// A request may hold this many bytes in all, headers and body.
constexpr size_t kMaxRequestBytes = 8192;

// Where reading a request stands after the bytes received so far.
struct RequestScan {
  enum class State { NeedMore, Whole, Refused } state = State::NeedMore;
  size_t header_end = 0;  // offset just past CR LF CR LF
  size_t body_length = 0;
};
// NeedMore until CR LF CR LF and then Content-Length body bytes arrived; Refused for a
// chunked body, a malformed or repeated Content-Length, or more than kMaxRequestBytes.
RequestScan scan_request(std::string_view bytes);

// The local-server rules live below, shared with the phone link.
using base::header_value;
using base::host_and_origin_allowed;
using base::is_loopback;
using base::peer_allowed;

// What an action word becomes: a key, or a one-digit text.
using WebRemoteInput = std::variant<nucleo::Key, std::string>;
std::optional<WebRemoteInput> web_remote_action_input(std::string_view word);
// The word after the "acao" key's quoted value opens; empty when there is none.
std::string parse_web_remote_action(std::string_view body);
// The value of `name` in the request line (first "name=" anywhere), decoded.
std::optional<std::string> query_param(std::string_view line, std::string_view name);

// A playlist the server must fetch before it can answer "/hls?".
struct PlaylistFetch {
  std::string u;
  std::optional<std::string> r;
  std::optional<std::string> ua;
};

struct WebReply {
  int status = 404;
  std::string type = "text/plain";
  std::string body = "nada aqui";
  std::optional<WebRemoteInput> input;  // to hand to the GUI thread
  std::optional<PlaylistFetch> fetch;   // the reply waits for this fetch
  bool await_permission = false;        // the reply waits for the user's answer on the TV
  std::string set_cookie;               // a Set-Cookie value, or empty
  uint32_t retry_after = 0;             // seconds for a Retry-After header, 0: none
};

// One playlist line with its address (or the first `URI="` value of a tag) made absolute
// against `base`; other lines byte for byte.
std::string absolutize_playlist_line(std::string_view line, const std::optional<std::string>& base);
// `uri` joined to `base` by the URL standard; `uri` itself without a base or on failure.
std::string resolve_against_playlist_url(const std::optional<std::string>& base,
                                         std::string_view uri);
// The "/hls?" reply once the fetch is done (nothing: it failed or was refused).
WebReply web_remote_playlist_reply(const std::optional<rede::GuardedFetchResult>& fetched);
// The fetch's settings: the handed-out check, 10 MiB, the user agent and referrer.
rede::GuardedFetchConfig web_remote_fetch_config(const PlaylistFetch& fetch);
WebReply not_here();

struct RouteContext {
  uint16_t port = 8899;
  std::string own_name;  // this host's name, for the Host check
};
// One whole request (as `scan_request` delimited it) to its reply. `trusted`: the browser
// is on this computer or carries an approved cookie; otherwise "/cmd" and "/hls?" are
// refused (403, nothing sent, nothing fetched) and "/permissao" waits for the user.
WebReply route_web_remote_request(std::string_view request, const RequestScan& scan,
                                  const RouteContext& ctx, bool trusted);
// The answer to a waiting "/permissao": the cookie when allowed, else why not.
WebReply permission_reply(const PermissionVerdict& verdict);

// The reply's bytes; nothing when the type or the cookie holds CR, LF or NUL. A cookie
// reply is marked not to be stored by caches; a `retry_after` above 0 is sent as
// "Retry-After".
std::optional<std::string> format_web_remote_response(int status, std::string_view type,
                                                      std::string_view body,
                                                      std::string_view set_cookie = {},
                                                      uint32_t retry_after = 0);

}  // namespace controle
