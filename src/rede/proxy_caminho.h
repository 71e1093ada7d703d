#pragma once
// The guarded proxy's answer to a request in its own form ("/g/<scheme>/<host>:<port>/..."):
// it fetches the address itself with libcurl (https included, no proxy from the
// environment), judging every connection on the very address connected as a fetch for a
// machine on the network; a redirect goes back to the player in the guarded form, so its
// next hop is judged the same way. Media bodies are streamed as they come, decoded when the
// origin encoded them; HLS playlists and DASH manifests are read whole and served rewritten
// (`formas_guardadas.h`). Runs on the proxy connection's own thread. Upstream connections are
// kept for later requests of the same road; a fetch ends when the media library's side of the
// connection closes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/rede.h"

namespace rede {

struct GuardedPathRequest {
  std::string address;  // the http(s) address the form stands for
  bool head_only = false;
  // Header lines passed on ("Range: bytes=0-\r\n"...).
  std::string headers;
  // The user's own road: every address allowed, the user's proxy from the environment
  // kept, the request's and answer's own headers passed on (a channel's headers, a radio's
  // metadata, an "ICY 200 OK" answer) but the hop-by-hop ones, and cookies kept by the guard
  // for their origin (`cookies_caminho.h`).
  bool users_road = false;
  // Asked as a master's variant or rendition: a master in answer is refused.
  bool media_only = false;
  // When set, called on the fetching thread with each address about to be connected (after
  // it is judged): false refuses that connection, since that server holds its share of the
  // guard's places, and when nothing else connects the answer is 503.
  std::function<bool(const plataforma::IpAddress&)> connecting;
  // On the user's road: the cookie partition its form names (`particoes_cookies.h`).
  std::string cookie_partition;
};

// An answer whose head is not sent by then (a list is sent whole, once rewritten) is ended
// with 502, so a server trickling a list can't hold a place for ever: the media library's
// own network time-out (20 s, `mpv/opcoes`) is per read, and a byte a second keeps it quiet.
// A day-long live list (about 10 MB) arrives well within it at 4 Mbit/s.
constexpr auto kGuardedAnswerDeadline = std::chrono::seconds(30);

// A list fetched past this size is refused. A day of one-second live segments is about
// 10 MB; this leaves room for week-long DVR windows with long addresses.
constexpr size_t kMaxGuardedList = 64 * 1024 * 1024;
// A rewritten list is held whole, and served when its rewriting fits in this size: one whose
// smallest rewriting (`measure_list`) passes it is refused before any of it is built, and any
// other is given room up to it at most and refused once its rewriting outgrows it
// (`rewrite_room`). Each relative entry grows by the guard's form of its list's folder (about
// 50-85 bytes), so a day list of 10 MB becomes about 17 MB, while a list of one-character
// entries fits only up to about 3 MiB.
constexpr size_t kMaxRewrittenList = 128 * 1024 * 1024;
// Addresses of a list that the rewriting must parse one by one (the common ones are joined
// as text): about 12 s of one core at a million, where a week of one-second segments is
// 604,800. A list past it is refused before its rewriting starts.
constexpr size_t kMaxParsedAddresses = 1'000'000;
// Bytes of lists held at once by all the guard's connections, fetched and rewritten: many
// connections with large lists wait for nothing, they are refused past it.
constexpr size_t kListBytesBudget = 384 * 1024 * 1024;

// Answers `request` on `fd` (which the caller closes); `guard` is the proxy's
// "127.0.0.1:<port>" (`users_guard` of it on the user's road), `tls_verify` whether https
// certificates are checked.
void serve_guarded_path(int fd, const GuardedPathRequest& request, std::string_view guard,
                        bool tls_verify);

}  // namespace rede
