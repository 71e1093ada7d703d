#include "rede/proxy_caminho.h"

#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "plataforma/rede.h"
#include "rede/busca_guardada.h"
#include "rede/cabecalhos_salto.h"
#include "rede/cookies_caminho.h"
#include "rede/formas_guardadas.h"
#include "rede/http.h"
#include "rede/leitura_hls.h"
#include "rede/listas_entregues.h"
#include "rede/lugares.h"
#include "rede/medida_listas.h"
#include "rede/particoes_cookies.h"
#include "rede/reescrita_listas.h"
#include "rede/soquetes_mantidos.h"
#include "rede/tipo_lista.h"

namespace rede {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(8);
// Decides whether a body is a list; a list's first line says so at once.
constexpr size_t kSniffBytes = 4096;

// Response headers the player uses; the rest stays upstream.
bool passed_on(std::string_view name) {
  for (std::string_view h : {"content-type", "content-length", "content-range", "accept-ranges",
                             "last-modified", "etag"})
    if (base::ascii_iequals(name, h)) return true;
  return false;
}

// Request headers the origin may need; the rest (encodings, metadata asks) stays here.
bool sent_on(std::string_view name) {
  for (std::string_view h : {"user-agent", "referer", "range", "if-range", "accept", "cookie"})
    if (base::ascii_iequals(name, h)) return true;
  return false;
}

// Headers of one hop only, or that this relay answers for itself (the body comes decoded,
// its length told again).
bool hop_only(std::string_view name) {
  if (is_hop_header(name)) return true;
  for (std::string_view h : {"host", "accept-encoding", "location"})
    if (base::ascii_iequals(name, h)) return true;
  return false;
}

// How often a fetch looks whether the media library is still there while data flows (the
// wait itself wakes when the client's socket closes): it learns of a channel change within
// this, and pays one poll per look.
constexpr auto kClientLook = std::chrono::milliseconds(250);
// Bytes of lists held by all the guard's connections at once.
std::atomic<size_t> g_list_bytes{0};

// One connection's part of the list budget, given back when the connection ends.
class ListShare {
 public:
  ListShare() = default;
  ListShare(const ListShare&) = delete;
  ListShare& operator=(const ListShare&) = delete;
  ~ListShare() { g_list_bytes.fetch_sub(held_); }
  // False when the budget has no room for `bytes` more.
  bool grow(size_t bytes) {
    size_t now = g_list_bytes.load();
    do {
      if (bytes > kListBytesBudget - std::min(now, kListBytesBudget)) return false;
    } while (!g_list_bytes.compare_exchange_weak(now, now + bytes));
    held_ += bytes;
    return true;
  }

 private:
  size_t held_ = 0;
};

struct Relay {
  int fd = -1;
  bool users_road = false;
  const GuardedPathRequest* request = nullptr;
  // A connection refused: its server had no place left. A fetch that then fails (its
  // other addresses failing too) is answered 503.
  bool no_place = false;
  std::vector<plataforma::IpAddress> own;
  bool refused_hop = false;
  bool client_gone = false;
  bool head_sent = false;
  bool buffering = false;  // a list, rewritten at the end
  bool too_long = false;
  bool too_late = false;
  // Before anything is sent, the whole answer (a list's every byte) is due by then.
  std::chrono::steady_clock::time_point answer_due{};
  std::chrono::steady_clock::time_point next_look{};
  bool refused_body = false;  // a text the media library would open by itself
  ListShare share;
  long status = 0;
  std::string status_line;
  std::string headers;  // passed on, each with CR LF
  std::string content_type;
  std::optional<std::string> content_length;
  // The body comes decoded (libcurl inflates it): its encoding and length are not told on.
  bool encoded = false;
  std::string address;  // what is fetched: the origin whose cookies these are
  // On the user's road: the jar of its partition, and what this request sent and its answer
  // set.
  std::shared_ptr<CookieJar> jar;
  CookieJar::Exchange cookies;
  std::optional<std::string> location;
  // A redirect's head is whole: it is answered from that, its body never read (it may not end).
  bool redirect_ended = false;
  std::string body;  // sniffed or buffered bytes
  // Leading white space and byte-order marks of `body` counted so far: a body arriving in
  // small pieces is scanned once, not again at every piece.
  size_t lead = 0;
  CURL* easy = nullptr;

  void send(std::string_view bytes) {
    if (!client_gone && !plataforma::write_all(fd, bytes)) client_gone = true;
  }

  void send_head(bool with_length_headers) {
    std::string head = status_line + "\r\n";
    if (with_length_headers) {
      head += headers;
      if (content_length && !encoded) head += "Content-Length: " + *content_length + "\r\n";
    } else if (!content_type.empty()) {
      head += "Content-Type: " + content_type + "\r\n";
    }
    send(head + "Connection: close\r\n\r\n");
    head_sent = true;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* r = static_cast<Relay*>(self);
    const size_t bytes = size * n;
    if (const std::string_view raw(data, bytes); raw == "\r\n" || raw == "\n") {
      // The transfer stops here: libcurl closes a connection it aborts, never keeps it
      // half-read.
      if (r->status / 100 != 3 || !r->location) return bytes;
      r->redirect_ended = true;
      return 0;
    }
    const std::string_view line = base::trim(std::string_view(data, bytes));
    // A new block (after an interim answer); old radio servers answer "ICY 200 OK".
    if (line.starts_with("HTTP/") || (r->users_road && line.starts_with("ICY "))) {
      long port = 0;
      if (curl_easy_getinfo(r->easy, CURLINFO_LOCAL_PORT, &port) == CURLE_OK)
        acknowledge_reply_head(port);
      r->headers.clear();
      r->content_type.clear();
      r->content_length.reset();
      r->encoded = false;
      r->location.reset();
      const size_t sp = line.find(' ');
      r->status_line =
          "HTTP/1.1" + std::string(sp == std::string_view::npos ? "" : line.substr(sp));
      r->status =
          sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = base::trim(line.substr(colon + 1));
    if (base::ascii_iequals(name, "location")) r->location = std::string(value);
    if (base::ascii_iequals(name, "content-type")) r->content_type = std::string(value);
    if (base::ascii_iequals(name, "content-encoding")) {
      r->encoded = !base::ascii_iequals(value, "identity");
      return bytes;
    }
    if (base::ascii_iequals(name, "content-length")) {
      r->content_length = std::string(value);
      return bytes;
    }
    if (base::ascii_iequals(name, "set-cookie")) {
      // The media library would match it against the guard's address: the guard keeps it,
      // counted under the server that answered (a kept connection's too).
      if (r->jar)
        r->jar->keep(r->address, value, std::chrono::system_clock::now(), answering_server(r->easy),
                     &r->cookies);
      return bytes;
    }
    if (r->users_road ? !hop_only(name) : passed_on(name)) r->headers += std::string(line) + "\r\n";
    return bytes;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* r = static_cast<Relay*>(self);
    const size_t bytes = size * n;
    if (r->head_sent) {
      r->send(std::string_view(data, bytes));
      return r->client_gone ? 0 : bytes;
    }
    // Counted twice: a growing buffer holds its old copy while it moves.
    if (r->body.size() + bytes > kMaxGuardedList || !r->share.grow(2 * bytes)) {
      r->too_long = true;
      return 0;
    }
    r->body.append(data, bytes);
    if (!r->buffering) {
      r->lead = list_lead(r->body, r->lead);
      const ListKind kind =
          r->status / 100 == 2
              ? list_kind(std::string_view(r->body).substr(r->lead), r->content_type)
              : ListKind::None;
      if (kind == ListKind::Refused) {
        r->refused_body = true;
        return 0;
      }
      if (kind != ListKind::None) {
        r->buffering = true;
      } else if (r->body.size() >= kSniffBytes + r->lead || r->status / 100 != 2) {
        r->send_head(true);
        r->send(r->body);
        r->body.clear();
        return r->client_gone ? 0 : bytes;
      }
    }
    return bytes;
  }

  // Ends the fetch when the media library has gone (it changed channel or gave up), also
  // while the head is awaited or a list is buffered, and a list that is not whole in time.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* r = static_cast<Relay*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (!r->head_sent && now >= r->answer_due) {
      r->too_late = true;
      return 1;
    }
    if (now < r->next_look) return 0;
    r->next_look = now + kClientLook;
    if (plataforma::peer_left(r->fd)) r->client_gone = true;
    return r->client_gone ? 1 : 0;
  }

  static curl_socket_t on_open(void* self, curlsocktype, curl_sockaddr* address) {
    auto* r = static_cast<Relay*>(self);
    const auto hop = curl_hop_address(address);
    if (!hop) {
      r->refused_hop = true;
      return CURL_SOCKET_BAD;
    }
    // Judged on the address about to be connected: a name can't smuggle it past. The
    // user's own lists may name this computer's and the LAN's servers.
    if (!r->users_road && refused_for_peer(*hop, r->own)) {
      r->refused_hop = true;
      return CURL_SOCKET_BAD;
    }
    // The place counts by the server connected, whatever name led here.
    if (r->request && r->request->connecting && !r->request->connecting(*hop)) {
      r->no_place = true;
      return CURL_SOCKET_BAD;
    }
    return open_kept_socket(address->family, address->socktype, address->protocol);
  }
  static int on_close(void*, curl_socket_t fd) {
    close_kept_socket(fd);
    return 0;
  }
};

// Upstream connections kept between the requests of one road, so an https segment pays no
// handshake of its own. A kept connection was judged when it was opened (`Relay::on_open`
// sees the very address), and the two roads never share one: their rules differ.
class KeptConnections {
 public:
  KeptConnections() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &KeptConnections::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &KeptConnections::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<KeptConnections*>(self)->mutexes_[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<KeptConnections*>(self)->mutexes_[static_cast<size_t>(data)].unlock();
  }
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  CURLSH* share_;
};

// Never destroyed: connection threads may still fetch while the process exits.
KeptConnections& kept_connections(bool users_road) {
  static auto* phones = new KeptConnections;
  static auto* users = new KeptConnections;
  return users_road ? *users : *phones;
}

// Bytes a client may send past its request while it waits (a CR LF, a pipelined request)
// that are read and dropped: past them it is looked at by `Relay::on_progress` alone, so a
// client that keeps sending doesn't wake the wait again and again.
constexpr size_t kStrayClientBytes = 64 * 1024;

// The transfer, waiting on its own sockets and on the media library's: libcurl alone wakes
// about once a second while an upstream is quiet, so a client that left would hold its place
// that long. What a client sends past its request is never answered (the connection closes
// after this answer), so it is dropped and the watch goes on. A client that ends its sending
// half counts as gone, half-closed or not: the two look alike until a write fails, and the
// media library never half-closes.
CURLcode perform_watching_client(CURL* easy, Relay& r) {
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
    return curl_easy_perform(easy);
  bool watch = true;
  size_t stray = 0;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    curl_waitfd client{r.fd, CURL_WAIT_POLLIN, 0};
    if (curl_multi_poll(multi.get(), &client, watch ? 1 : 0, 1000, nullptr) != CURLM_OK) break;
    if (watch && client.revents != 0) {
      if (plataforma::peer_left(r.fd)) {
        r.client_gone = true;
        break;
      }
      char scrap[4096];
      size_t got = 0;
      const auto read = plataforma::read_waiting(r.fd, scrap, sizeof scrap, &got);
      if (read == plataforma::ReadResult::Closed || read == plataforma::ReadResult::Failed) {
        r.client_gone = true;  // it left since the look above
        break;
      }
      stray += got;
      if (stray > kStrayClientBytes) watch = false;
    }
  }
  CURLcode result = r.client_gone ? CURLE_ABORTED_BY_CALLBACK : CURLE_RECV_ERROR;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
    if (m->msg == CURLMSG_DONE && m->easy_handle == easy) result = m->data.result;
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

constexpr long kRelayPiece = 256 * 1024;

// A kept connection idle this long is closed: a live channel asks every few seconds, and a
// channel left gives its descriptors back soon.
constexpr long kKeptConnectionIdleSeconds = 30;

constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A list's answer: rewritten into the guard's form, or refused.
void serve_list(Relay& r, const GuardedPathRequest& request, std::string_view guard,
                std::string_view body) {
  // Refused rather than served half-read: a list the rewriter can't vouch for, or one whose
  // every short line grew into a long guarded address.
  // A master's variant that is a master again would have the media library nest lists
  // without end.
  if (request.media_only && sniff_list(body) == ListKind::Hls && is_master_playlist(body))
    return r.send(kBadGateway);
  // Read once ahead, without building anything: a list whose smallest rewriting can't fit,
  // or whose addresses would take too long to read one by one, is refused at once. Any other
  // gets room for its largest rewriting, never past the limit, in one reservation; its
  // rewriting refuses it once it outgrows that room, and stops at the answer's deadline.
  const auto measure = measure_list(body, request.address, guard, kMaxRewrittenList);
  const auto room = measure ? rewrite_room(*measure, kMaxRewrittenList) : std::nullopt;
  if (!room || measure->parsed > kMaxParsedAddresses || !r.share.grow(*room))
    return r.send(kBadGateway);
  const auto list_body = rewrite_list(body, request.address, guard, *room, r.answer_due);
  if (!list_body) return r.send(kBadGateway);
  // A range asked of a list was answered whole: its length changed anyway.
  std::string head = "HTTP/1.1 200 OK\r\n";
  if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
  r.send(head + "Content-Length: " + std::to_string(list_body->size()) +
         "\r\nConnection: close\r\n\r\n");
  r.send(*list_body);
}

struct OfferedList {
  std::string asked;  // the address first asked (the relay's, when it handed the list over)
  std::shared_ptr<const std::string> body;
  std::string content_type;
  bool cut_short = false;
};

// A large list on the user's road stays handed over while it is answered: the media library
// opens it again at once, while it holds this answer having read only its start.
void serve_offered_list(Relay& r, const GuardedPathRequest& request, std::string_view guard,
                        OfferedList list) {
  const bool offered =
      request.users_road && !list.cut_short && list.body->size() > kHandedListBytes;
  if (offered)
    hand_over_list(request.cookie_partition, request.address,
                   {list.asked, list.body, list.content_type});
  serve_list(r, request, guard, *list.body);
  if (offered) withdraw_handed_list(list.body);
}

}  // namespace

void serve_guarded_path(int fd, const GuardedPathRequest& request, std::string_view guard,
                        bool tls_verify) {
  if (request.users_road && !request.head_only) {
    if (auto handed = take_handed_list(request.cookie_partition, request.address)) {
      Relay r;
      r.fd = fd;
      r.users_road = true;
      r.request = &request;
      r.answer_due = std::chrono::steady_clock::now() + kGuardedAnswerDeadline;
      r.content_type = handed->content_type;
      serve_offered_list(
          r, request, guard,
          {std::move(handed->asked), std::move(handed->body), std::move(handed->content_type)});
      return;
    }
  }
  init_curl();
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) {
    (void)plataforma::write_all(fd, kBadGateway);
    return;
  }
  Relay r;
  r.fd = fd;
  r.users_road = request.users_road;
  r.request = &request;
  r.answer_due = std::chrono::steady_clock::now() + kGuardedAnswerDeadline;
  if (!r.users_road) r.own = plataforma::interface_addresses();
  r.address = request.address;
  curl_slist* list = nullptr;
  std::string_view own_cookies;
  std::string_view lines = request.headers;
  while (!lines.empty()) {
    const size_t eol = std::min(lines.find("\r\n"), lines.size());
    const std::string_view line = lines.substr(0, eol);
    const std::string_view name = line.substr(0, line.find(':'));
    if (request.users_road && base::ascii_iequals(name, "cookie"))
      own_cookies = base::trim(line.substr(std::min(line.find(':') + 1, line.size())));
    else if (request.users_road ? !hop_only(name) : sent_on(name))
      list = curl_slist_append(list, std::string(line).c_str());
    lines.remove_prefix(std::min(eol + 2, lines.size()));
  }
  if (request.users_road) {
    // The channel's own cookies first, then what this origin set on the user's road.
    std::string cookies(own_cookies);
    r.jar = users_cookie_jar(request.cookie_partition);
    const std::string kept =
        r.jar->for_request(request.address, std::chrono::system_clock::now(), &r.cookies);
    if (!kept.empty()) cookies += (cookies.empty() ? "" : "; ") + kept;
    if (!cookies.empty()) list = curl_slist_append(list, ("Cookie: " + cookies).c_str());
  }
  // Asks for no encoding (the media library asks for none), yet decodes one that comes
  // anyway: a list is read, and passed on, as text.
  list = curl_slist_append(list, "Accept-Encoding:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, curl_slist_free_all);
  // Old radio servers answer "ICY 200 OK"; libcurl takes nothing else for a status line.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> aliases(
      request.users_road ? curl_slist_append(nullptr, "ICY 200 OK") : nullptr, curl_slist_free_all);
  CURL* e = easy.get();
  r.easy = e;
  curl_easy_setopt(e, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The user's proxy would be the address judged, not the target; the user's own streams
  // keep it.
  if (!request.users_road) curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  // A stalled origin must not hold the connection's thread for ever.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 300L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, tls_verify ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, tls_verify ? 2L : 0L);
  if (request.head_only) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (aliases) curl_easy_setopt(e, CURLOPT_HTTP200ALIASES, aliases.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Relay::on_open);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &r);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Relay::on_close);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Relay::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Relay::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  // Segments pass in large pieces: each piece costs a callback and a write to the player.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kRelayPiece);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Relay::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  if (CURLSH* share = kept_connections(request.users_road).get()) {
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kKeptConnectionIdleSeconds);
  } else {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  const CURLcode rc = perform_watching_client(e, r);

  if (r.head_sent || r.client_gone) return;  // streamed (an error ends the body early), or gone
  if (r.refused_hop) return (void)plataforma::write_all(fd, kForbidden);
  const bool redirected = rc == CURLE_WRITE_ERROR && r.redirect_ended;
  if (r.no_place && rc != CURLE_OK && !redirected)
    return (void)plataforma::write_all(fd, kNoPlaceReply);
  // A body its server ended before its told length is served as it came, as the media
  // library reads it (a streamed segment just ends early).
  const bool cut_short = rc == CURLE_PARTIAL_FILE && r.status / 100 == 2;
  if ((rc != CURLE_OK && !cut_short && !redirected) || r.too_long || r.refused_body ||
      r.status == 0)
    return (void)plataforma::write_all(fd, kBadGateway);
  if (cut_short) r.content_length = std::to_string(r.body.size());
  if (r.status >= 300 && r.status < 400 && r.location) {
    // The next hop comes back here, and is judged like this one; credentials the Location
    // names are not sent there.
    const auto next = redirect_target(request.address, *r.location);
    const std::string target =
        guarded_form(guard, next ? *next : std::string(), request.media_only);
    r.send(r.status_line + "\r\nLocation: " + target +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (request.head_only) return r.send_head(false);
  if (!r.buffering) {
    r.send_head(true);
    r.send(r.body);
    return;
  }
  auto body = std::make_shared<const std::string>(std::move(r.body));
  serve_offered_list(r, request, guard,
                     {request.address, std::move(body), r.content_type, cut_short});
}

}  // namespace rede
