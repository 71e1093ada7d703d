// Hostile lists played by the real player on the user's road and through the television's
// relay route: a master naming the media library's own protocols, answered on every path by
// itself, and text formats the media library opens by itself pointing at a loopback canary.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "base/configuracao.h"
#include "connect/rele.h"
#include "mpv/janela_teste.h"
#include "mpv/player_quieto.h"
#include "plataforma/rede.h"
#include "rede/busca_guardada.h"
#include "rede/proxy_guardado.h"

namespace {

using namespace teste_mpv;
using mpv::PlayerEvent;

// A loopback HTTP server whose every answer comes from `answer(request target)`; it counts
// the connections it took. Stopped and joined when it goes.
class ListServer {
 public:
  using Answer = std::function<std::string(const std::string& target)>;
  explicit ListServer(Answer answer = {}) : answer_(std::move(answer)) {
    std::string error;
    auto l = plataforma::listen_tcp("127.0.0.1", 0, &error);
    EXPECT_TRUE(l) << error;
    if (!l) return;
    listener_ = *l;
    thread_ = std::thread([this] {
      while (auto c = plataforma::accept_connection(listener_.fd)) {
        ++connections_;
        if (answer_) serve(c->fd);
        plataforma::close_socket(c->fd);
      }
    });
  }
  ~ListServer() {
    if (listener_.fd < 0) return;
    plataforma::shutdown_listener(listener_.fd);
    thread_.join();
    plataforma::close_socket(listener_.fd);
  }
  ListServer(const ListServer&) = delete;
  ListServer& operator=(const ListServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port) + path;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(listener_.port); }
  int connections() const { return connections_.load(); }

  static std::string reply(int status, std::string_view type, std::string_view body,
                           std::string_view extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) +
           "Connection: close\r\n\r\n" + std::string(body);
  }

 private:
  void serve(int fd) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (head.find("\r\n\r\n") == std::string::npos &&
           plataforma::read_some(fd, head, 65536, deadline) == plataforma::ReadResult::Data) {
    }
    const size_t sp = head.find(' ');
    if (sp == std::string::npos) return;
    const std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    (void)plataforma::write_all(fd, answer_(target));
  }

  Answer answer_;
  plataforma::Listener listener_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The television's relay route as the phone link serves it on loopback.
std::string relay_answer(const std::string& target, const std::string& host) {
  connect::RelayRequest request{target, host, true, static_cast<int64_t>(connect::unix_time_ms()),
                                std::nullopt};
  std::vector<connect::PtsProbeJob> jobs;
  const auto r = connect::serve_relay(request, connect::history_map(), jobs);
  return ListServer::reply(r.status, r.type, r.body,
                           r.location ? "Location: " + *r.location + "\r\n" : "");
}

class HostileLists : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Config cfg;
    cfg.hwdec = "no";
    base::set_config_for_tests(cfg);
  }

  mpv::PlayerRef make_player() { return make_quiet_player(*gui); }
  void load(mpv::PlayerRef& p, const std::string& url) {
    gui->run([&] { mpv::loadfile_with_options(*p, url, url, std::nullopt, std::nullopt, {}, {}); });
  }
  void release(mpv::PlayerRef& p) {
    gui->paint(nullptr);
    gui->run([&] { p.reset(); });
  }
  // The television's own load of a relayed channel.
  static std::string through_relay(const ListServer& relay, const std::string& upstream) {
    rede::handed_out_registry().hand_out(upstream);
    return relay.url("/hls?u=" + connect::percent_encode_component(upstream) + "&tv=1&" +
                     std::string(connect::kTelevisionKeyParameter) + "=" +
                     std::string(rede::television_relay_key()));
  }

  apoio::DataFolderScope data;
  apoio::TempDir media;
  apoio::VirtualDisplay display{"1280x720x24"};
  std::unique_ptr<GuiThread> gui = std::make_unique<GuiThread>();
};

// Until libmpv has tried everything it was given and sits idle.
bool wait_idle(mpv::MpvPlayer& player, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::this_thread::sleep_for(300ms);
  while (std::chrono::steady_clock::now() < end) {
    if (mpv::get_property_string(player, "idle-active") == std::optional<std::string>("yes"))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A server answering every path with a master whose audio rendition names the media
// library's own protocols ("concat:http://..."): read as a path under the master, each
// answer nested the master one level deeper until the media library's reader died. Both
// roads refuse the entry and refuse a variant that is a master again; the player lives on
// and still plays a good stream.
TEST_F(HostileLists, AMasterNamingAnotherSchemeOnEveryPathNeitherCrashesNorNests) {
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=2", "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts", (media.path() / "bom.ts").string()});
  apoio::FixtureService good(media.path());
  auto player = make_player();
  for (std::string_view prefix : {"concat:", "tee:", "x:"}) {
    std::string master;
    ListServer origin([&](const std::string&) {
      return ListServer::reply(200, "application/vnd.apple.mpegurl", master);
    });
    master = "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",DEFAULT=YES,URI=\"" +
             std::string(prefix) + origin.url("/m/7/x.m3u8") +
             "\"\n#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"a\"\nv.m3u8\n";
    std::string relay_host;
    ListServer relay_route([&](const std::string& t) { return relay_answer(t, relay_host); });
    relay_host = relay_route.host();
    for (const auto& [what, url] :
         {std::pair{std::string("user's road"), origin.url("/m/7/x.m3u8")},
          std::pair{std::string("relay"), through_relay(relay_route, origin.url("/m/7/x.m3u8"))}}) {
      const int before = origin.connections();
      load(player, url);
      EXPECT_TRUE(wait_idle(*player, 30s)) << prefix << " " << what;
      // The master, then its variant (refused: a master again); nothing nests further.
      EXPECT_LE(origin.connections() - before, 4) << prefix << " " << what;
    }
  }
  load(player, good.url("/bom.ts"));
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  release(player);
}

// Text formats the media library opens by itself, each naming RTSP on a loopback canary:
// its edit-decision list (whose parts no hook sees) on the user's road and through the
// relay, an "edl://" entry, and the others it reads (ffconcat, cue, ASX, XSPF). None
// reaches the canary.
TEST_F(HostileLists, TextFormatsTheLibraryOpensReachNoLoopbackCanary) {
  ListServer canary;
  const std::string rtsp = "rtsp://" + canary.host() + "/x";
  apoio::FixtureService origin(media.path());
  const struct {
    std::string path, body;
  } files[] = {
      {"/edl.m3u8", "# mpv EDL v0\n" + rtsp + "\n"},
      {"/edl", "# mpv EDL v0\n" + rtsp + ",start=0,length=5\n" + rtsp + "\n"},
      {"/edl.pls", "[playlist]\nFile1=edl://" + rtsp + "\nNumberOfEntries=1\n"},
      {"/lista.ffconcat", "ffconcat version 1.0\nfile '" + rtsp + "'\n"},
      {"/lista.cue", "FILE \"" + rtsp + "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"/lista.asx", "<asx version=\"3.0\"><entry><ref href=\"" + rtsp + "\"/></entry></asx>"},
      {"/lista.xspf",
       "<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
       "<trackList><track><location>" +
           rtsp + "</location></track></trackList></playlist>"},
  };
  for (const auto& f : files) origin.rule({{"caminho", f.path}, {"corpo", f.body}});
  std::string relay_host;
  ListServer relay([&](const std::string& t) { return relay_answer(t, relay_host); });
  relay_host = relay.host();
  auto player = make_player();
  std::vector<std::pair<std::string, std::string>> loads;
  for (const auto& f : files) loads.emplace_back(f.path, origin.url(f.path));
  loads.emplace_back("relay /edl.m3u8", through_relay(relay, origin.url("/edl.m3u8")));
  loads.emplace_back("edl:// load", "edl://" + rtsp);
  for (const auto& [what, url] : loads) {
    load(player, url);
    EXPECT_TRUE(wait_idle(*player, 30s)) << what;
    EXPECT_EQ(canary.connections(), 0) << what;
  }
  release(player);
}

}  // namespace
