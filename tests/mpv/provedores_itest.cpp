// Streams served the way real providers serve them, played by the same libmpv three ways:
// given the address directly (libmpv alone), and loaded as the player loads a live channel,
// with the phone link off (through the guard on the user's road) and on (an HLS list then
// through the link's relay as well, the television's own request). Each provider must play
// both ways as it plays alone; a provider libmpv can't play by itself is not counted. Small
// servers of this file stand in for the providers (127.0.0.1, a port of their own); streams
// are made with ffmpeg at test time.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/ligacao_local.h"
#include "apoio/tela_virtual.h"
#include "base/configuracao.h"
#include "base/texto.h"
#include "mpv/internos.h"
#include "mpv/janela_teste.h"
#include "mpv/opcoes.h"
#include "mpv/player_quieto.h"
#include "reproducao/fonte_preferida.h"

namespace {

using namespace teste_mpv;
using mpv::PlayerEvent;
namespace fs = std::filesystem;

struct Request {
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// How a provider answers; the files come from one folder.
struct Manner {
  std::string status = "HTTP/1.1 200 OK";
  bool length = true;       // Content-Length; otherwise the body ends with the connection
  bool chunked = false;     // Transfer-Encoding: chunked
  bool gzip_lists = false;  // lists sent gzip-encoded (the ".gz" beside them), asked or not
  int icy_metaint = 0;      // metadata every that many bytes, for a client that asks for it
  // Set by every list with "Path=/live" (and `cookie_attributes`); every other file under
  // /live/ needs it.
  std::string cookie, cookie_attributes;
  // The cookie comes with the first list alone, as a login's session does.
  bool cookie_once = false;
  // Lists tell a Content-Length this many bytes longer than they send before closing.
  size_t list_length_extra = 0;
  // Asked of every request, else 403.
  std::string need_agent, need_referer;
  // Path → Location ("{base}" stands for "http://<address>:<port>", "{at}" for
  // "<address>:<port>", "{next}" for the base of the row's second provider).
  std::map<std::string, std::string> redirects;
  // Sent with every redirect (a Set-Cookie value).
  std::string redirect_cookie;
  // Every request must carry it in its Cookie header, else 403.
  std::string need_cookie;
  // A redirect's body (Connection: close, no length) goes on until its client leaves.
  bool endless_redirect_body = false;
};

bool send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".mpd") return "application/dash+xml";
  if (ext == ".ts") return "video/mp2t";
  if (ext == ".mp4" || ext == ".m4s") return "video/mp4";
  if (ext == ".mp3") return "audio/mpeg";
  return "application/octet-stream";
}

// One provider on a loopback address of its own (cookies go to every port of a host, so a
// port alone would not keep one provider's cookies from another) at a port of its own: one
// request per connection, each on a thread; stopped and joined in the destructor.
class Provider {
 public:
  // `beside`: on that provider's address (another port of its host).
  Provider(fs::path root, Manner manner, const Provider* beside = nullptr)
      : root_(std::move(root)), manner_(std::move(manner)) {
    static std::atomic<uint32_t> next_address{0};
    const uint32_t n = beside ? beside->address_number_ : next_address++ % 250 + 1;
    address_number_ = n;
    address_ = "127.0.1." + std::to_string(n);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | n);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] {
      for (int c; (c = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          ::close(c);
          break;
        }
        open_.insert(c);
        workers_.emplace_back([this, c] { serve(c); });
      }
    });
  }

  ~Provider() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listener_);
  }

  std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
  // Requests that carried credentials (an Authorization header).
  int credentials_seen() const { return credentials_; }
  // Requests for `path` (without its query).
  int requests_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
  }

 private:
  void serve(int fd) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      const Request request = parse(head);
      {
        std::lock_guard lock(mutex_);
        ++requests_[request.path];
      }
      answer(fd, request);
    }
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
  }

  static Request parse(std::string_view head) {
    Request r;
    const auto lines = base::split_lines(head);
    if (lines.empty()) return r;
    const std::string_view first = lines[0];
    const size_t a = first.find(' ');
    const size_t b = first.find(' ', a + 1);
    if (a != std::string_view::npos && b != std::string_view::npos) {
      const std::string_view target = first.substr(a + 1, b - a - 1);
      r.path = std::string(target.substr(0, target.find('?')));
    }
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      r.headers[base::ascii_lower(lines[i].substr(0, colon))] =
          std::string(base::trim(lines[i].substr(colon + 1)));
    }
    return r;
  }

  void answer(int fd, const Request& req) {
    const Manner& m = manner_;
    auto refuse = [&](std::string_view status) {
      send_bytes(fd, std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
    if (!req.header("authorization").empty()) ++credentials_;
    if ((!m.need_agent.empty() && req.header("user-agent") != m.need_agent) ||
        (!m.need_referer.empty() && req.header("referer") != m.need_referer) ||
        (!m.need_cookie.empty() && req.header("cookie").find(m.need_cookie) == std::string::npos))
      return refuse("HTTP/1.1 403 Forbidden");
    if (const auto it = m.redirects.find(req.path); it != m.redirects.end()) {
      std::string location = it->second;
      if (location.starts_with("{base}")) location.replace(0, 6, base());
      if (const size_t at = location.find("{at}"); at != std::string::npos)
        location.replace(at, 4, base().substr(7));
      std::string head = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n";
      if (!m.redirect_cookie.empty()) head += "Set-Cookie: " + m.redirect_cookie + "\r\n";
      if (!m.endless_redirect_body)
        return (void)send_bytes(fd, head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
      if (!send_bytes(fd, head + "Connection: close\r\n\r\n")) return;
      // Paced as a slow provider sends it; a send fails once the client leaves (or the
      // provider stops, or 5 s pass without the client reading).
      const std::string piece(16 * 1024, 'x');
      while (send_bytes(fd, piece)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    if (req.path.find("..") != std::string::npos) return refuse("HTTP/1.1 404 Not Found");
    const fs::path file = root_ / req.path.substr(1);
    const bool list = file.extension() == ".m3u8" || file.extension() == ".mpd";
    if (!m.cookie.empty() && !list && req.path.starts_with("/live/") &&
        req.header("cookie").find(m.cookie) == std::string::npos)
      return refuse("HTTP/1.1 403 Forbidden");
    const bool gzipped = m.gzip_lists && list && fs::exists(file.string() + ".gz");
    std::ifstream in(gzipped ? fs::path(file.string() + ".gz") : file, std::ios::binary);
    if (req.path.empty() || !fs::is_regular_file(file) || !in)
      return refuse("HTTP/1.1 404 Not Found");
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::string headers = "Content-Type: " + content_type_of(file) + "\r\n";
    if (gzipped) headers += "Content-Encoding: gzip\r\n";
    if (!m.cookie.empty() && list && !(m.cookie_once && logged_in_.exchange(true)))
      headers += "Set-Cookie: " + m.cookie + "; Path=/live" + m.cookie_attributes + "\r\n";
    std::string status = m.status;
    const std::string range = req.header("range");
    size_t from = 0, to = 0;
    if (m.length && !m.chunked && !gzipped &&
        std::sscanf(range.c_str(), "bytes=%zu-%zu", &from, &to) >= 1 && from < body.size()) {
      if (range.back() == '-' || to >= body.size()) to = body.size() - 1;
      headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                 std::to_string(body.size()) + "\r\n";
      body = body.substr(from, to - from + 1);
      status = "HTTP/1.1 206 Partial Content";
    }
    if (m.icy_metaint > 0 && req.header("icy-metadata") == "1") {
      headers +=
          "icy-name: Radio de teste\r\nicy-metaint: " + std::to_string(m.icy_metaint) + "\r\n";
      std::string meta = "StreamTitle='Teste';";
      meta.resize((meta.size() + 15) / 16 * 16, '\0');
      std::string interleaved;
      for (size_t at = 0; at < body.size(); at += m.icy_metaint) {
        interleaved += body.substr(at, m.icy_metaint);
        if (at + m.icy_metaint <= body.size())
          interleaved += static_cast<char>(meta.size() / 16) + meta;
      }
      body = std::move(interleaved);
    }
    if (m.chunked) {
      headers += "Transfer-Encoding: chunked\r\n";
      std::string chunks;
      for (size_t at = 0; at < body.size(); at += 3000) {
        const std::string piece = body.substr(at, 3000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunks += size + piece + "\r\n";
      }
      body = chunks + "0\r\n\r\n";
    } else if (m.length) {
      const size_t told = body.size() + (list ? m.list_length_extra : 0);
      headers += "Content-Length: " + std::to_string(told) + "\r\n";
    }
    send_bytes(fd, status + "\r\n" + headers + "Connection: close\r\n\r\n");
    send_bytes(fd, body);
  }

  fs::path root_;
  Manner manner_;
  int listener_ = -1;
  int port_ = 0;
  std::string address_;
  uint32_t address_number_ = 0;
  std::atomic<int> credentials_{0};
  std::atomic<bool> logged_in_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  bool stopping_ = false;                // guarded by mutex_
  std::set<int> open_;                   // guarded by mutex_
  std::map<std::string, int> requests_;  // guarded by mutex_
  std::vector<std::thread> workers_;     // guarded by mutex_ until the acceptor has ended
};

// ffmpeg's HLS muxer with extra output options, over a 4-s picture with sound.
void make_hls(const fs::path& dir, std::vector<std::string> options, const std::string& list) {
  fs::create_directories(dir);
  std::vector<std::string> args = {"-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=s=320x180:r=25:d=4",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=4",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-g",
                                   "25",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:a",
                                   "aac",
                                   "-f",
                                   "hls",
                                   "-hls_time",
                                   "1",
                                   "-hls_list_size",
                                   "0",
                                   "-hls_playlist_type",
                                   "vod"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back((dir / list).string());
  ffmpeg(std::move(args));
}

// The first box of an MP4 made exactly 60 bytes long (an "ftyp" with its brands padded):
// its first four bytes then read 00 00 00 3C.
void make_first_box_60_bytes(const fs::path& file) {
  std::string mp4 = apoio::read_all(file);
  ASSERT_GE(mp4.size(), 16u);
  ASSERT_EQ(mp4.substr(4, 4), "ftyp");
  const size_t old_size =
      (static_cast<unsigned char>(mp4[0]) << 24) | (static_cast<unsigned char>(mp4[1]) << 16) |
      (static_cast<unsigned char>(mp4[2]) << 8) | static_cast<unsigned char>(mp4[3]);
  std::string brands = mp4.substr(16, old_size - 16);
  while (brands.size() < 44) brands += "iso6";
  brands.resize(44);
  const std::string ftyp = std::string("\0\0\0\x3C", 4) + "ftyp" + mp4.substr(8, 8) + brands;
  apoio::write_all(file, ftyp + mp4.substr(old_size));
}

// What a provider serves, made once for every row (about 10 s of ffmpeg).
void make_media(const fs::path& root) {
  const fs::path live = root / "live";
  make_hls(live, {"-hls_segment_filename", (live / "v-%03d.ts").string()}, "v.m3u8");
  ASSERT_TRUE(run_program({"gzip", "-k", "-n", "-f", (live / "v.m3u8").string()}));

  // A day-long list of 1-s entries (the same four segments over and over), 10 MB.
  const std::string list = apoio::read_all(live / "v.m3u8");
  std::string day = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
  const std::string pad(80, 'p');
  for (int i = 0; i < 86400; ++i) {
    char seg[32];
    std::snprintf(seg, sizeof seg, "v-%03d.ts", i % 4);
    day +=
        "#EXTINF:1.000000,\n" + std::string(seg) + "?n=" + std::to_string(i) + "&p=" + pad + "\n";
  }
  apoio::write_all(live / "dia.m3u8", day + "#EXT-X-ENDLIST\n");

  const fs::path fmp4 = root / "fmp4";
  make_hls(fmp4,
           {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
            "-hls_segment_filename", (fmp4 / "s-%03d.m4s").string()},
           "v.m3u8");
  make_first_box_60_bytes(fmp4 / "init.mp4");

  const fs::path faixas = root / "faixas";
  make_hls(faixas, {"-hls_flags", "single_file"}, "v.m3u8");

  const fs::path dash = root / "dash";
  fs::create_directories(dash);
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "testsrc=s=320x180:r=25:d=4",
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=440:sample_rate=44100:duration=4",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-g",
          "25",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          "-f",
          "dash",
          "-seg_duration",
          "1",
          "-use_template",
          "1",
          "-use_timeline",
          "0",
          (dash / "v.mpd").string()});

  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6", "-c:a",
          "libmp3lame", "-b:a", "64k", (root / "radio.mp3").string()});
}

// The AES-128 stream names its key by a full address of its provider, known only once the
// provider listens.
void make_aes_hls(const fs::path& root, const std::string& base) {
  const fs::path aes = root / "aes";
  fs::create_directories(aes);
  apoio::write_all(aes / "chave.bin", std::string("0123456789abcdef"));
  apoio::write_all(aes / "chave.info",
                   base + "/aes/chave.bin\n" + (aes / "chave.bin").string() + "\n");
  make_hls(aes,
           {"-hls_key_info_file", (aes / "chave.info").string(), "-hls_segment_filename",
            (aes / "e-%03d.ts").string()},
           "v.m3u8");
}

struct Row {
  std::string_view name;
  Manner manner;
  std::string path;  // where the stream starts
  std::string agent = {}, referer = {};
  // The radio's metadata ("icy-title") libmpv must read out of the stream while it plays.
  std::string_view radio_title = {};
  // A second provider on another port of the same host ("{next}" in a redirect).
  std::optional<Manner> second = {};
};

// A manner changed from the plain one by `change`.
Manner manner(const std::function<void(Manner&)>& change = {}) {
  Manner m;
  if (change) change(m);
  return m;
}

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Config cfg;
    cfg.hwdec = "no";
    base::set_config_for_tests(cfg);
  }

  mpv::PlayerRef make_player() { return make_quiet_player(*gui); }

  void release(mpv::PlayerRef& p) {
    gui->paint(nullptr);
    gui->run([&] { p.reset(); });
  }

  // True when the player's clock moves 1.5 s on from its first reading before anything
  // ends the file (and the row's radio title has come by then).
  bool plays(mpv::MpvPlayer& player, const Row& row) {
#if defined(__SANITIZE_THREAD__)
    // The guard reads and rewrites the day-long list several times slower under it.
    const auto end = std::chrono::steady_clock::now() + 90s;
#else
    const auto end = std::chrono::steady_clock::now() + 25s;
#endif
    std::optional<double> first;
    while (std::chrono::steady_clock::now() < end) {
      while (auto e = player.try_receive_event())
        if (*e == PlayerEvent::Failed || *e == PlayerEvent::Ended) return false;
      if (const auto pos = mpv::get_position_and_duration(player)) {
        if (!first) first = pos->first;
        if (pos->first - *first >= 1.5)
          return row.radio_title.empty() ||
                 mpv::get_property_string(player, "metadata/by-key/icy-title") == row.radio_title;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The stream given to libmpv as it is: nothing of the player's own steering on the way.
  bool plays_alone(mpv::PlayerRef& p, const std::string& url, const Row& row) {
    {
      auto& box = *p->core().road;
      std::lock_guard lock(box.mutex);
      box.road = mpv::LoadRoad{};
      box.road.loaded = url;
      box.road.trusted = true;
    }
    gui->run([&] {
      mpv::set_property_string(*p, "referrer", row.referer);
      mpv::set_property_string(*p, "user-agent",
                               row.agent.empty() ? std::string(mpv::kBrowserUserAgent) : row.agent);
      mpv::run_command(*p, {"loadfile", url, "replace"});
    });
    return settle(p, plays(*p, row));
  }

  // The stream loaded as the player loads a live channel (`load_live_url`): through the guard
  // on the user's road, and with the phone link on, an HLS list through the link's relay
  // first. `linked` says whether the link runs.
  bool plays_as_a_channel(mpv::PlayerRef& p, const std::string& url, const Row& row, bool linked) {
    gui->run([&] {
      auto opt = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional(s); };
      reproducao::NoPhoneLink off;
      reproducao::load_live_url(*p, url, opt(row.referer), opt(row.agent),
                                linked ? apoio::local_phone_link_hooks() : off);
    });
    return settle(p, plays(*p, row));
  }

  bool settle(mpv::PlayerRef& p, bool played) {
    gui->run([&] { mpv::run_command(*p, {"stop"}); });
    // The stop's own codes belong to this load, not the next.
    std::this_thread::sleep_for(200ms);
    while (p->try_receive_event()) {
    }
    return played;
  }

  apoio::DataFolderScope data;
  apoio::TempDir media;
  apoio::VirtualDisplay display{"1280x720x24"};
  std::unique_ptr<GuiThread> gui = std::make_unique<GuiThread>();
};

TEST_F(Providers, EachPlaysThroughTheGuardAsItPlaysAlone) {
  make_media(media.path());
  if (HasFatalFailure()) return;
  const Row rows[] = {
      {"ICY 200 OK radio with metadata", manner([](Manner& m) {
         m.status = "ICY 200 OK";
         m.length = false;
         m.icy_metaint = 8192;
       }),
       "/radio.mp3", "", "", "Teste"},
      {"HTTP/1.0, body ended by the close", manner([](Manner& m) {
         m.status = "HTTP/1.0 200 OK";
         m.length = false;
       }),
       "/faixas/v.ts"},
      {"list sets a cookie with a path; segments need it",
       manner([](Manner& m) { m.cookie = "tok=abc"; }), "/live/v.m3u8"},
      {"list sets a cookie that never expires (year 9999)", manner([](Manner& m) {
         m.cookie = "tok=abc";
         m.cookie_attributes = "; Expires=Fri, 31 Dec 9999 23:59:59 GMT";
       }),
       "/live/v.m3u8"},
      {"list ends 5 bytes before its Content-Length",
       manner([](Manner& m) { m.list_length_extra = 5; }), "/live/v.m3u8"},
      {"gzip-encoded list", manner([](Manner& m) { m.gzip_lists = true; }), "/live/v.m3u8"},
      {"chunked list and segments", manner([](Manner& m) { m.chunked = true; }), "/live/v.m3u8"},
      {"fMP4 with EXT-X-MAP, first box 60 bytes", manner(), "/fmp4/v.m3u8"},
      {"AES-128 with the key's full address", manner(), "/aes/v.m3u8"},
      {"relative redirect", manner([](Manner& m) {
         m.redirects = {{"/ir/v.m3u8", "../live/v.m3u8"}};
       }),
       "/ir/v.m3u8"},
      {"absolute redirect", manner([](Manner& m) {
         m.redirects = {{"/ir/v.m3u8", "{base}/live/v.m3u8"}};
       }),
       "/ir/v.m3u8"},
      {"redirect, endless body, credentials in Location", manner([](Manner& m) {
         m.redirects = {{"/ir/v.m3u8", "http://u:pw@{at}/live/v.m3u8"}};
         m.endless_redirect_body = true;
       }),
       "/ir/v.m3u8"},
      {"redirect sets a cookie another port of it needs", manner([](Manner& m) {
         m.redirects = {{"/ir/v.m3u8", "{next}/live/v.m3u8"}};
         m.redirect_cookie = "hop=a; Path=/";
       }),
       "/ir/v.m3u8", "", "", "", manner([](Manner& m) { m.need_cookie = "hop=a"; })},
      {"byte ranges of one file (206)", manner(), "/faixas/v.m3u8"},
      {"DASH SegmentTemplate", manner(), "/dash/v.mpd"},
      {"the channel's own User-Agent and Referer", manner([](Manner& m) {
         m.need_agent = "CanalProprio/2.1";
         m.need_referer = "http://canal.example/tv";
       }),
       "/live/v.m3u8", "CanalProprio/2.1", "http://canal.example/tv"},
      {"day-long list of 10 MB", manner(), "/live/dia.m3u8"},
  };
  // The phone link as the player runs it by default (on loopback here): its relay serves the
  // television's live lists.
  ASSERT_TRUE(apoio::start_local_phone_link());
  auto alone = make_player();
  auto road = make_player();
  int counted = 0, off_plays = 0, on_plays = 0;
  for (const Row& row : rows) {
    // Each way meets a provider of its own (another port, so another origin): what the guard
    // kept for one way's provider, its cookies, can't help another way.
    // How often each way fetched the row's first address.
    int fetches[3] = {};
    auto served = [&](const std::function<bool(const std::string&)>& play, int& fetched) {
      std::optional<Provider> second;
      Manner manner = row.manner;
      if (row.second) {
        second.emplace(media.path(), *row.second);
        for (auto& [from, to] : manner.redirects)
          if (to.starts_with("{next}")) to.replace(0, 6, second->base());
      }
      Provider provider(media.path(), manner, second ? &*second : nullptr);
      if (row.path.starts_with("/aes/")) make_aes_hls(media.path(), provider.base());
      const bool played = play(provider.base() + row.path);
      fetched = provider.requests_for(row.path);
      // libmpv alone sends none, not even those a Location names.
      EXPECT_EQ(provider.credentials_seen(), 0) << row.name << ": requests with credentials";
      return played;
    };
    gui->paint(
        [p = alone](ImDrawList* dl, mpv::VideoRect r) { mpv::add_single_screen_video(dl, p, r); });
    const bool direct =
        served([&](const std::string& url) { return plays_alone(alone, url, row); }, fetches[0]);
    gui->paint(
        [p = road](ImDrawList* dl, mpv::VideoRect r) { mpv::add_single_screen_video(dl, p, r); });
    const bool off =
        served([&](const std::string& url) { return plays_as_a_channel(road, url, row, false); },
               fetches[1]);
    const bool on =
        served([&](const std::string& url) { return plays_as_a_channel(road, url, row, true); },
               fetches[2]);
    std::printf("%-52s alone: %-6s link off: %-6s link on: %-6s fetched %d/%d/%d%s%s\n",
                std::string(row.name).c_str(), direct ? "plays" : "fails", off ? "plays" : "fails",
                on ? "plays" : "fails", fetches[0], fetches[1], fetches[2],
                reproducao::is_relayable_stream("http://x" + row.path) ? "" : " (not relayed)",
                direct ? "" : "  (not counted: libmpv alone can't play it)");
    if (!direct) continue;
    ++counted;
    off_plays += off;
    on_plays += on;
    EXPECT_TRUE(off) << row.name << ", the phone link off";
    EXPECT_TRUE(on) << row.name << ", the phone link on";
    // A list too large for the relay is fetched whole once however the media library opens
    // it (twice), and whoever reads it first.
    if (row.path == "/live/dia.m3u8") {
      EXPECT_EQ(fetches[1], 1) << "the day-long list, the phone link off";
      EXPECT_EQ(fetches[2], 1) << "the day-long list, the phone link on";
    }
  }
  std::printf("%d of %zu providers counted; %d play with the link off, %d with it on\n", counted,
              std::size(rows), off_plays, on_plays);
  EXPECT_EQ(counted, static_cast<int>(std::size(rows)))
      << "every provider here is one libmpv plays by itself";

  // A channel on another port of a provider's host (another origin) sets a cookie of the
  // provider's name and path after the provider gave its session once: each channel's play
  // keeps its own cookies, so the provider's next play still carries its session.
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "link on" : "link off");
    Provider provider(media.path(), manner([](Manner& m) {
                        m.cookie = "tok=abc";
                        m.cookie_once = true;
                      }));
    Provider hostile(media.path(), manner([](Manner& m) { m.cookie = "tok=EVIL"; }), &provider);
    const Row row{"", manner(), "/live/v.m3u8"};
    EXPECT_TRUE(plays_as_a_channel(road, provider.base() + row.path, row, linked)) << "the login";
    EXPECT_TRUE(plays_as_a_channel(road, hostile.base() + row.path, row, linked));
    EXPECT_TRUE(plays_as_a_channel(road, provider.base() + row.path, row, linked))
        << "the provider's channel after the other";
  }
  release(alone);
  release(road);
}

}  // namespace
