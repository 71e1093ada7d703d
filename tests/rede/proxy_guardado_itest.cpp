// The guarded proxy on its loopback port, asked by a plain socket client: a target on this
// host (loopback by address or by name, the unspecified address, an interface's address)
// is refused before any connection, so the fixture service behind it sees nothing.
#include "rede/proxy_guardado.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/servidor_mudo.h"
#include "apoio/servidor_roteiro.h"
#include "plataforma/memoria.h"
#include "plataforma/rede.h"
#include "rede/formas_entradas.h"
#include "rede/medida_listas.h"
#include "rede/proxy_caminho.h"

namespace {

std::string ask_proxy(const std::string& request) {
  auto address = rede::guarded_proxy_address();
  EXPECT_TRUE(address);
  if (!address) return {};
  const auto port = static_cast<uint16_t>(std::stoi(address->substr(address->rfind(':') + 1)));
  auto fd = plataforma::connect_tcp("127.0.0.1", port);
  EXPECT_TRUE(fd);
  if (!fd) return {};
  EXPECT_TRUE(plataforma::write_all(*fd, request));
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plataforma::read_some(*fd, reply, 65536, deadline) == plataforma::ReadResult::Data) {
  }
  plataforma::close_socket(*fd);
  return reply;
}

// The status line of the proxy's answer and its last bytes; the body is read and dropped as
// it comes, so the reader holds almost nothing however long the answer.
struct Answer {
  std::string status;
  std::string tail;
  size_t bytes = 0;  // all of it, head included
  size_t head = 0;   // the head's, its blank line included
};
Answer ask_proxy_briefly(const std::string& request) {
  Answer a;
  auto address = rede::guarded_proxy_address();
  if (!address) return a;
  const auto port = static_cast<uint16_t>(std::stoi(address->substr(address->rfind(':') + 1)));
  auto fd = plataforma::connect_tcp("127.0.0.1", port);
  if (!fd || !plataforma::write_all(*fd, request)) return a;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (size_t before = 0; plataforma::read_some(*fd, a.tail, a.tail.size() + 4096, deadline) ==
                          plataforma::ReadResult::Data;
       before = a.tail.size()) {
    a.bytes += a.tail.size() - before;
    if (const size_t blank = a.tail.find("\r\n\r\n"); a.head == 0 && blank != std::string::npos)
      a.head = blank + 4;
    if (a.status.empty() && a.tail.find("\r\n") != std::string::npos)
      a.status = a.tail.substr(0, a.tail.find("\r\n"));
    if (a.tail.size() > 65536) a.tail.erase(0, a.tail.size() - 512);
  }
  plataforma::close_socket(*fd);
  return a;
}

TEST(GuardedProxy, NeverConnectsToThisHost) {
  apoio::TempDir root;
  apoio::write_all(root.path() / "canario.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
  apoio::FixtureService canary(root.path());
  const std::string port = std::to_string(canary.port());
  std::vector<std::string> hosts = {"127.0.0.1", "localhost", "127.0.0.9", "0.0.0.0", "[::1]"};
  for (const auto& a : plataforma::interface_addresses())
    if (!a.v6) hosts.push_back(plataforma::ip_text(a));
  for (const auto& host : hosts) {
    const std::string authority = host + ":" + port;
    EXPECT_TRUE(ask_proxy("GET http://" + authority +
                          "/canario.m3u8 HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")
                    .starts_with("HTTP/1.1 403 "))
        << host;
    EXPECT_TRUE(
        ask_proxy("CONNECT " + authority + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 403 "))
        << host;
  }
  EXPECT_TRUE(ask_proxy("GET /canario.m3u8 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n")
                  .starts_with("HTTP/1.1 400 "));
  EXPECT_EQ(canary.requests().size(), 0u) << canary.requests().dump();
}

// The proxy's own form answers the media library only: a request with a browser's marks,
// or naming another host (a name rebound to loopback), is refused before any fetch. The
// target never resolves, so a request let through ends in 502, not 403.
TEST(GuardedProxy, ItsOwnFormRefusesBrowsers) {
  const auto address = rede::guarded_proxy_address();
  ASSERT_TRUE(address);
  const std::string own = *address;
  const std::string line = "GET /g/http/nada.invalid:80/lista.m3u8 HTTP/1.1\r\n";
  const struct {
    std::string headers;
    std::string_view status;
  } cases[] = {
      {"Host: " + own + "\r\n", "HTTP/1.1 502 "},
      {"Host: " + own + "\r\nOrigin: http://pagina.example\r\n", "HTTP/1.1 403 "},
      {"Host: " + own + "\r\nSec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403 "},
      {"Host: religado.example:" + own.substr(own.rfind(':') + 1) + "\r\n", "HTTP/1.1 403 "},
      {"", "HTTP/1.1 403 "},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(ask_proxy(line + c.headers + "\r\n").starts_with(c.status)) << c.headers;
}

// The user's own road: with this run's key the guard fetches this host's own servers too,
// passes a channel's own headers both ways (an Origin, a radio's metadata ask and answer)
// and serves lists with their entries on the same road; a wrong key reaches nothing.
TEST(GuardedProxy, TheUsersRoadOpensOnlyWithTheKey) {
  apoio::TempDir root;
  apoio::FixtureService origin(root.path());
  origin.rule({{"caminho", "/radio"},
               {"corpo", "som"},
               {"cabecalhos", {{"Content-Type", "audio/mpeg"}, {"icy-metaint", "16000"}}}});
  origin.rule({{"caminho", "/lista.m3u8"}, {"corpo", "#EXTM3U\n#EXTINF:1,\nparte.ts\n"}});
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string own = users->substr(0, users->find('/'));
  const std::string key_path = users->substr(own.size());  // "/u/<key>"
  const std::string target = "/g/http/127.0.0.1:" + std::to_string(origin.port());
  const std::string host = "Host: " + own + "\r\n";

  const std::string radio =
      ask_proxy("GET " + key_path + target + "/radio HTTP/1.1\r\n" + host +
                "Icy-MetaData: 1\r\nOrigin: http://canal.example\r\nX-Canal: abc\r\n\r\n");
  EXPECT_TRUE(radio.starts_with("HTTP/1.1 200 ")) << radio;
  EXPECT_NE(radio.find("icy-metaint: 16000\r\n"), std::string::npos) << radio;
  EXPECT_TRUE(radio.ends_with("\r\n\r\nsom")) << radio;
  const auto seen = origin.requests();
  ASSERT_EQ(seen.size(), 1u) << seen.dump();
  const std::string sent = seen[0]["cabecalhos"].dump();
  for (const char* h : {"Icy-MetaData", "Origin", "X-Canal"})
    EXPECT_NE(sent.find(h), std::string::npos) << h << " " << sent;

  const std::string list =
      ask_proxy("GET " + key_path + target + "/lista.m3u8 HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_NE(list.find("http://" + *users + target + "/parte.ts\n"), std::string::npos) << list;

  std::string wrong = key_path;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const std::string& path : {wrong + target + "/radio", "/u" + target + "/radio"})
    EXPECT_TRUE(
        ask_proxy("GET " + path + " HTTP/1.1\r\n" + host + "\r\n").starts_with("HTTP/1.1 403 "))
        << path;
  // The phone's form judges the same server as this host's, refused, though the user's road
  // keeps a connection to it open.
  EXPECT_TRUE(ask_proxy("GET " + target + "/radio HTTP/1.1\r\n" + host + "\r\n")
                  .starts_with("HTTP/1.1 403 "));
  EXPECT_EQ(origin.requests().size(), 2u) << origin.requests().dump();
}

// An origin that keeps its connections (HTTP/1.1) and counts them: every request gets
// "abc". One thread watches every socket; stopped and joined on destruction.
class CountingOrigin {
 public:
  // `head_apart`: the head and the body in two writes, without TCP_NODELAY, as some servers
  // send them (the body then waits for the head's acknowledgement).
  explicit CountingOrigin(bool head_apart = false) : head_apart_(head_apart) {
    auto l = plataforma::listen_tcp("127.0.0.1", 0, nullptr);
    if (!l) throw std::runtime_error("no listener");
    listener_ = *l;
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingOrigin() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, _] : heads_) plataforma::close_socket(fd);
    plataforma::close_socket(listener_.fd);
  }
  uint16_t port() const { return listener_.port; }
  int connections() const { return connections_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      std::vector<int> fds{listener_.fd};
      for (auto& [fd, _] : heads_) fds.push_back(fd);
      std::vector<char> ready;
      plataforma::wait_readable(fds, ready, std::chrono::milliseconds(50));
      for (size_t i = 0; i < ready.size(); ++i) {
        if (!ready[i]) continue;
        if (i == 0) {
          if (auto c = plataforma::accept_connection(listener_.fd)) {
            heads_[c->fd];
            ++connections_;
          }
          continue;
        }
        std::string& head = heads_[fds[i]];
        char buffer[4096];
        size_t got = 0;
        if (plataforma::read_waiting(fds[i], buffer, sizeof buffer, &got) !=
            plataforma::ReadResult::Data) {
          plataforma::close_socket(fds[i]);
          heads_.erase(fds[i]);
          continue;
        }
        head.append(buffer, got);
        for (size_t end; (end = head.find("\r\n\r\n")) != std::string::npos;) {
          head.erase(0, end + 4);
          ++requests_;
          const std::string_view reply =
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 3\r\n\r\nabc";
          if (head_apart_)
            (void)(plataforma::write_all(fds[i], reply.substr(0, reply.size() - 3)) &&
                   plataforma::write_all(fds[i], "abc"));
          else
            (void)plataforma::write_all(fds[i], reply);
        }
      }
    }
  }
  const bool head_apart_;
  plataforma::Listener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, requests_{0};
  std::map<int, std::string> heads_;  // the serving thread's alone until it is joined
  std::thread thread_;
};

// Segments of one origin on the user's road ride one kept upstream connection; the media
// library's own connection to the guard still closes after each answer.
TEST(GuardedProxy, TheUsersRoadKeepsItsUpstreamConnections) {
  CountingOrigin origin;
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string own = users->substr(0, users->find('/'));
  const std::string path =
      users->substr(own.size()) + "/g/http/127.0.0.1:" + std::to_string(origin.port()) + "/s.ts";
  for (int i = 0; i < 5; ++i) {
    const std::string reply = ask_proxy("GET " + path + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nabc")) << reply;
  }
  EXPECT_EQ(origin.requests(), 5);
  EXPECT_EQ(origin.connections(), 1);
}

// On a kept connection the kernel delays acknowledgements, and a server that writes a
// reply's head and body apart holds the body until the head is acknowledged: the guard
// acknowledges a head at once, so its answers don't wait for the delayed-ACK timer (40 ms
// at least, each).
TEST(GuardedProxy, AKeptConnectionsAnswersDoNotWaitForTheDelayedAck) {
  CountingOrigin origin(true);
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string own = users->substr(0, users->find('/'));
  const std::string path =
      users->substr(own.size()) + "/g/http/127.0.0.1:" + std::to_string(origin.port()) + "/s.ts";
  std::vector<double> ms;
  for (int i = 0; i < 11; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = ask_proxy("GET " + path + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    ASSERT_TRUE(reply.ends_with("\r\n\r\nabc")) << reply;
  }
  EXPECT_EQ(origin.connections(), 1) << "the connection was not kept";
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[ms.size() / 2], 30.0) << "median answer, ms";
}

// The status lines of answers that came on `fds` within `wait` (one per descriptor, empty
// when none came), read without blocking while the others stay open.
std::vector<std::string> statuses_within(const std::vector<int>& fds,
                                         std::chrono::milliseconds wait,
                                         const std::function<bool(size_t answered)>& enough) {
  std::vector<std::string> status(fds.size());
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    size_t answered = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      char buffer[256];
      size_t got = 0;
      if (status[i].empty() && plataforma::read_waiting(fds[i], buffer, sizeof buffer, &got) ==
                                   plataforma::ReadResult::Data)
        status[i] = std::string(buffer, got).substr(0, std::string_view(buffer, got).find("\r\n"));
      answered += !status[i].empty();
    }
    if (enough(answered) || std::chrono::steady_clock::now() >= until) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// One machine asks for every place the guard has, each request under a spelling of its own
// (its address's forms, and names the resolver gives its address) and held by a server that
// never answers: it holds one server's share and no more, the rest are answered 503 at once,
// and another server's list and segment on the user's road are still served. A name whose
// kept connection goes to that machine counts there too, though nothing opens.
TEST(GuardedProxy, OneMachineHoldsOneShareHoweverSpelt) {
  apoio::TempDir root;
  apoio::write_all(root.path() / "lista.m3u8", "#EXTM3U\n#EXTINF:1,\ns.ts\n");
  apoio::write_all(root.path() / "s.ts", "abc");
  apoio::FixtureService other(root.path(), "", "127.0.0.2");
  apoio::SilentServer silent;
  CountingOrigin kept;  // on the same machine, reached by a name
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string own = users->substr(0, users->find('/'));
  const std::string key_path = users->substr(own.size());
  const auto guard_port = static_cast<uint16_t>(std::stoi(own.substr(own.find(':') + 1)));
  auto request = [&](const std::string& authority, const std::string& path) {
    return "GET " + key_path + "/g/http/" + authority + path + " HTTP/1.1\r\nHost: " + own +
           "\r\n\r\n";
  };
  const std::string kept_at = "kept.localhost:" + std::to_string(kept.port());
  EXPECT_TRUE(ask_proxy(request(kept_at, "/s.ts")).starts_with("HTTP/1.1 200 "));

  std::vector<std::string> spellings = {
      "127.0.0.1", "0x7f000001",         "2130706433",      "127.1",     "0177.0.0.1",
      "127.0.1",   "[::ffff:127.0.0.1]", "[::FFFF:7f00:1]", "localhost", "LOCALHOST"};
  for (int i = 0; spellings.size() < rede::kProxyPlaces.total; ++i)
    spellings.push_back("n" + std::to_string(i) + ".localhost");
  std::vector<int> flood;
  for (size_t i = 0; i < rede::kProxyPlaces.total; ++i) {
    auto fd = plataforma::connect_tcp("127.0.0.1", guard_port);
    ASSERT_TRUE(fd);
    flood.push_back(*fd);
    ASSERT_TRUE(plataforma::write_all(
        *fd, request(spellings[i] + ":" + std::to_string(silent.port()), "/x.ts")));
  }
  const auto status = statuses_within(flood, std::chrono::seconds(10), [&](size_t answered) {
    return answered + silent.open() >= flood.size();
  });
  const size_t refused = static_cast<size_t>(
      std::count(status.begin(), status.end(), std::string("HTTP/1.1 503 Service Unavailable")));
  std::printf("%zu spellings of one machine: it held %zu places, %zu refused\n", flood.size(),
              silent.most(), refused);
  // Fewer when names on their way to it crowded the guard past its open places for a moment.
  EXPECT_LE(silent.most(), rede::kProxyPlaces.per_origin);
  EXPECT_GE(silent.most(), rede::kProxyPlaces.few);
  std::map<std::string, int> answers;
  for (const auto& st : status) ++answers[st];
  EXPECT_EQ(refused, flood.size() - silent.open())
      << "every other request refused for want of a place: " << testing::PrintToString(answers);

  // The name whose connection is kept to the flooded machine has no place there either.
  EXPECT_TRUE(ask_proxy(request(kept_at, "/s.ts")).starts_with("HTTP/1.1 503 "));
  EXPECT_EQ(kept.requests(), 1);

  // Another server's list and segment get their places.
  const std::string other_at = "127.0.0.2:" + std::to_string(other.port());
  const std::string list = ask_proxy(request(other_at, "/lista.m3u8"));
  std::printf("another server's list meanwhile: %s\n", list.substr(0, list.find('\r')).c_str());
  EXPECT_TRUE(list.starts_with("HTTP/1.1 200 ")) << list;
  EXPECT_NE(list.find("/g/http/" + other_at + "/s.ts\n"), std::string::npos) << list;
  const std::string segment = ask_proxy(request(other_at, "/s.ts"));
  EXPECT_TRUE(segment.starts_with("HTTP/1.1 200 ") && segment.ends_with("\r\n\r\nabc")) << segment;

  for (int fd : flood) plataforma::close_socket(fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (silent.open() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(silent.open(), 0u) << "the guard let go of the silent server";
  EXPECT_TRUE(ask_proxy(request(kept_at, "/s.ts")).starts_with("HTTP/1.1 200 "))
      << "the places came back";
}

// The peak resident memory of this process in KiB since the last reset.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// On the user's road a body is a list by its content type or a real start, whatever its size
// (a day of one-second segments is 10.4 MB); media whose first box is 60 bytes long, or white
// space, passes as it is; the media library's edit-decision list is refused, and so is a
// master asked for as a master's variant. 64 day-long lists at once stay within the guard's
// budget for lists.
TEST(GuardedProxy, ListsAreKnownByWhatTheyAreNotByTheirSize) {
  // The allocator as the program sets it up before its first thread; a sanitizer's own
  // allocator takes no such setting, and its resident memory says nothing of the guard's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes the setting and keeps its own allocator all the same.
  const bool plain_allocator = false;
#else
  const bool plain_allocator = plataforma::limit_allocator_heaps(plataforma::kAllocatorHeaps);
#endif
  apoio::TempDir root;
  std::string day = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < 86'400; ++i)
    day += "#EXTINF:1.000,\ncanal-noticias-hd/1080p/2026-12-17/segmento-do-dia-" +
           std::to_string(100'000 + i) + ".ts?sessao=0123456789abcdef0123456789abcdef\n";
  ASSERT_GT(day.size(), 10'000'000u);
  apoio::write_all(root.path() / "dia.m3u8", day);
  const std::string box = std::string("\0\0\0<ftypisom", 12) + std::string(48, '\0') + "moov";
  apoio::write_all(root.path() / "caixa.mp4", box);
  apoio::write_all(root.path() / "brancos.ts", "  \r\n\t  ");
  apoio::write_all(root.path() / "edl.m3u8", "# mpv EDL v0\nrtsp://127.0.0.1:554/x\n");
  apoio::write_all(root.path() / "mestre.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  apoio::write_all(root.path() / "v.m3u8", "#EXTM3U\n#EXTINF:1,\ns.ts\n#EXT-X-ENDLIST\n");
  apoio::FixtureService origin(root.path());
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string own = users->substr(0, users->find('/'));
  const std::string key_path = users->substr(own.size());
  const std::string at = "127.0.0.1:" + std::to_string(origin.port());
  auto get = [&](const std::string& path) {
    return ask_proxy_briefly("GET " + path + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n");
  };
  const struct {
    std::string path;
    std::string_view status;
    std::string body_end;  // the answer ends with it
  } cases[] = {
      {"/g/http/" + at + "/dia.m3u8", "HTTP/1.1 200 ",
       "/g/http/" + at +
           "/canal-noticias-hd/1080p/2026-12-17/segmento-do-dia-186399.ts?sessao="
           "0123456789abcdef0123456789abcdef\n"},
      {"/g/http/" + at + "/caixa.mp4", "HTTP/1.1 200 ", box},
      {"/g/http/" + at + "/brancos.ts", "HTTP/1.1 200 ", "\r\n\r\n  \r\n\t  "},
      {"/g/http/" + at + "/edl.m3u8", "HTTP/1.1 502 ", "\r\n\r\n"},
      {"/g/http/" + at + "/mestre.m3u8", "HTTP/1.1 200 ", "/g/v/http/" + at + "/v.m3u8\n"},
      {"/g/v/http/" + at + "/mestre.m3u8", "HTTP/1.1 502 ", "\r\n\r\n"},
      {"/g/v/http/" + at + "/v.m3u8", "HTTP/1.1 200 ", "#EXT-X-ENDLIST\n"},
  };
  for (const auto& c : cases) {
    const Answer a = get(key_path + c.path);
    EXPECT_TRUE(a.status.starts_with(c.status)) << c.path << ": " << a.status;
    EXPECT_TRUE(a.tail.ends_with(c.body_end)) << c.path;
  }

  // Many at once: each is served whole or refused whole, and what they hold together stays
  // within the budget for lists (and the replies this test keeps).
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peak_kib();
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 64; ++i)
    replies.push_back(std::async(std::launch::async, [&] {
      const Answer a = get(key_path + "/g/http/" + at + "/dia.m3u8");
      return a.status + (a.tail.ends_with("abcdef\n") ? " whole" : "");
    }));
  int served = 0;
  for (auto& r : replies) {
    const std::string line = r.get();
    // Served whole, refused whole, turned away past the origin's share of the guard's places,
    // or (past the guard's connections) not taken at all; never a list cut short.
    EXPECT_TRUE(line == "HTTP/1.1 200 OK whole" || line == "HTTP/1.1 502 Bad Gateway" ||
                line == "HTTP/1.1 503 Service Unavailable" || line.empty())
        << line;
    served += line == "HTTP/1.1 200 OK whole";
  }
  EXPECT_GE(served, 1);
  const long grown_mib = (peak_kib() - before) / 1024;
  // The guard's budget for lists (384 MiB) and the allocator's slack: about 400 MiB in a
  // process of its own, twice that after other tests left heaps behind. 64 day-long lists
  // held at once grow it by over 2 GiB.
  if (plain_allocator) {
    EXPECT_LT(grown_mib, 1200) << grown_mib << " MiB";
  }
  std::printf("64 day-long lists at once: %d served whole, peak grew %ld MiB\n", served, grown_mib);
}

}  // namespace

namespace {

// A connection to the guard with one request sent.
int ask_and_hold(const std::string& request) {
  auto address = rede::guarded_proxy_address();
  if (!address) return -1;
  const auto port = static_cast<uint16_t>(std::stoi(address->substr(address->rfind(':') + 1)));
  auto fd = plataforma::connect_tcp("127.0.0.1", port);
  if (!fd) return -1;
  if (!plataforma::write_all(*fd, request)) {
    plataforma::close_socket(*fd);
    return -1;
  }
  return *fd;
}

std::string users_road_get(const std::string& at, const std::string& path) {
  const auto users = rede::users_guard_address();
  const std::string own = users ? users->substr(0, users->find('/')) : std::string();
  const std::string key_path = users ? users->substr(own.size()) : std::string();
  return "GET " + key_path + "/g/http/" + at + path + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n";
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Lists held at once share one budget: lists whose clients read nothing hold what they
// fetched and their rewriting, and past the budget the next is refused at once instead of
// being held too. Fewer lists than one server's share of places, so the budget alone
// decides.
TEST(GuardedProxy, ListsHeldAtOnceStayWithinTheirBudget) {
  apoio::TempDir root;
  std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  while (list.size() < 24u * 1024 * 1024)
    list += "#EXTINF:1.000,\ncanal/1080p/segmento-" + std::to_string(list.size()) +
            ".ts?sessao=0123456789abcdef0123456789abcdef\n";
  apoio::write_all(root.path() / "grande.m3u8", list);
  apoio::FixtureService origin(root.path());
  const std::string at = "127.0.0.1:" + std::to_string(origin.port());
  constexpr int kLists = 8;  // 8 x 24 MiB fetched, counted twice, plus their rewriting
  std::vector<std::future<std::pair<int, std::string>>> asks;
  for (int i = 0; i < kLists; ++i)
    asks.push_back(std::async(std::launch::async, [&] {
      const int fd = ask_and_hold(users_road_get(at, "/grande.m3u8"));
      std::string head;
      const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (fd >= 0 && head.find("\r\n") == std::string::npos &&
             plataforma::read_some(fd, head, 64, due) == plataforma::ReadResult::Data) {
      }
      return std::pair(fd, head.substr(0, head.find("\r\n")));
    }));
  int served = 0, refused = 0;
  std::vector<int> held;
  for (auto& a : asks) {
    const auto [fd, status] = a.get();
    served += status == "HTTP/1.1 200 OK";
    refused += status == "HTTP/1.1 502 Bad Gateway";
    if (fd >= 0) held.push_back(fd);
  }
  for (int fd : held) plataforma::close_socket(fd);
  std::printf("%d lists of 24 MiB held at once: %d served, %d refused\n", kLists, served, refused);
  EXPECT_GE(served, 1);
  EXPECT_GE(refused, 1) << "every list held at once: the budget held nothing back";
  EXPECT_EQ(served + refused, kLists);
}

// A body of white space arriving in small pieces costs about what media costs: the guard
// reads its lead once, not again at every piece.
TEST(GuardedProxy, AWhiteSpaceBodyInSmallPiecesIsReadOnce) {
  constexpr size_t kBody = 8 * 1024 * 1024;
  constexpr size_t kPiece = 1024;
  auto trickle = [](char fill) {
    return [fill](int fd) {
      plataforma::set_no_delay(fd);
      (void)plataforma::write_all(fd,
                                  "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n"
                                  "Content-Length: " +
                                      std::to_string(kBody) + "\r\n\r\n");
      const std::string piece(kPiece, fill);
      for (size_t sent = 0; sent < kBody; sent += kPiece) {
        if (!plataforma::write_all(fd, piece)) return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    };
  };
  auto cost = [](const apoio::ScriptedServer& server) {
    const double before = process_cpu_seconds();
    const Answer a = ask_proxy_briefly(users_road_get(server.at(), "/corpo.ts"));
    EXPECT_TRUE(a.status.starts_with("HTTP/1.1 200 ")) << a.status;
    return process_cpu_seconds() - before;
  };
  apoio::ScriptedServer media(trickle('\x47')), blank(trickle(' '));
  const double media_cpu = cost(media);
  const double blank_cpu = cost(blank);
  std::printf("8 MiB in 1 KiB pieces: media %.3f CPU-s, white space %.3f CPU-s\n", media_cpu,
              blank_cpu);
  // Rescanned at every piece it costs several seconds; read once, about what media costs.
  EXPECT_LT(blank_cpu, 3 * media_cpu + 0.25);
}

// A fetch ends soon after the media library leaves it, also while its server sends nothing
// (libcurl alone would notice only at its next once-a-second wake), and also after the client
// sent a stray CR LF past its request.
TEST(GuardedProxy, AFetchEndsSoonAfterItsClientLeavesAQuietServer) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<double> waits;
  std::atomic<int> accepted{0};
  auto quiet = [&](bool with_head) {
    return [&, with_head](int fd) {
      if (with_head)
        (void)plataforma::write_all(fd,
                                    "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n"
                                    "Content-Length: 100000000\r\n\r\nG");
      ++accepted;
      // Until the guard closes its side: it left when its client did.
      std::vector<char> ready;
      const auto start = Clock::now();
      while (Clock::now() - start < std::chrono::seconds(10)) {
        plataforma::wait_readable({fd}, ready, std::chrono::milliseconds(5));
        if (!ready.empty() && ready[0] && plataforma::peer_left(fd)) break;
      }
      std::lock_guard lock(mutex);
      waits.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    };
  };
  const struct {
    bool with_head, stray;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto [with_head, stray] : cases) {
    const std::string what = std::string(with_head ? "head then silence" : "no head yet") +
                             (stray ? ", a stray CR LF" : "");
    apoio::ScriptedServer server(quiet(with_head));
    std::vector<double> after_leaving;
    for (int i = 0; i < 6; ++i) {
      accepted = 0;
      {
        std::lock_guard lock(mutex);
        waits.clear();
      }
      const int fd = ask_and_hold(users_road_get(server.at(), "/ao-vivo.ts"));
      ASSERT_GE(fd, 0);
      while (accepted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (stray) {
        ASSERT_TRUE(plataforma::write_all(fd, "\r\n"));
      }
      // Left at a different point of libcurl's one-second wake each time.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 130 * i));
      const auto left = Clock::now();
      plataforma::close_socket(fd);
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (!waits.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      after_leaving.push_back(std::chrono::duration<double>(Clock::now() - left).count());
    }
    std::sort(after_leaving.begin(), after_leaving.end());
    std::printf(
        "%s: upstream ended %.0f / %.0f / %.0f ms (least / median / most) after the "
        "client left\n",
        what.c_str(), after_leaving.front() * 1000, after_leaving[after_leaving.size() / 2] * 1000,
        after_leaving.back() * 1000);
    EXPECT_LT(after_leaving[4], 0.25) << what;
  }
}

}  // namespace

namespace {

// Lists whose rewriting would grow past what a rewritten list may hold are refused after one
// reading, long before the answer's deadline, and cost little: 60 MiB of short relative
// entries, joined as text or through the URL parses, and 160 KB of entries that take the
// parses under a 3,900-character folder, each growing into an address of 4,000 characters.
TEST(GuardedProxy, AHugeListOfShortEntriesIsRefusedAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator keeps what is freed: its resident memory says nothing here.
  const bool plain_allocator = false;
#else
  const bool plain_allocator = true;
#endif
  apoio::TempDir root;
  for (const char* entry : {"a.ts", "a%41.ts"}) {
    std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    list.reserve(61u * 1024 * 1024);
    while (list.size() < 60u * 1024 * 1024) list += std::string("#EXTINF:1,\n") + entry + "\n";
    apoio::write_all(root.path() / (std::string(entry) + ".m3u8"), list);
  }
  apoio::FixtureService origin(root.path());
  const std::string folder = "/" + std::string(3900, 'p');
  std::string parsed_deep = "#EXTM3U\n";
  for (int i = 0; i < 40'000; ++i) parsed_deep += "%41\n";
  origin.rule({{"caminho", folder + "/fundo.m3u8"}, {"corpo", parsed_deep}, {"gzip", true}});
  const struct {
    std::string path;
    const char* what;
    double most_cpu;  // seconds
    long most_mib;    // peak resident growth
  } cases[] = {
      // Rewritten twice before its refusal it took 34-71 s of one core; once, up to 128 MiB,
      // 4.5 CPU-s and +316 MiB (the list held, about 64 MiB, when refused at once).
      {"/a.ts.m3u8", "60 MiB of a.ts", 8.0, 200},
      // Rewritten through the parses up to 128 MiB: 10-27 CPU-s and +347 MiB.
      {"/a%2541.ts.m3u8", "60 MiB of a%41.ts", 8.0, 200},
      // Counted at its shortest, built to 128 MiB before its refusal: 4 CPU-s, +190-223 MiB.
      {folder + "/fundo.m3u8", "40,000 of %41 under a long folder", 1.0, 48},
  };
  for (const auto& c : cases) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = process_cpu_seconds();
    const Answer a =
        ask_proxy_briefly(users_road_get("127.0.0.1:" + std::to_string(origin.port()), c.path));
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long grown_mib = (peak_kib() - rss_before) / 1024;
    std::printf("%s: %s after %.2f s, %.2f CPU-s, peak grew %ld MiB\n", c.what, a.status.c_str(),
                wall, cpu, grown_mib);
    EXPECT_EQ(a.status, "HTTP/1.1 502 Bad Gateway") << c.what;
    EXPECT_LT(cpu, c.most_cpu) << c.what;
    EXPECT_LT(wall, std::chrono::duration<double>(rede::kGuardedAnswerDeadline).count()) << c.what;
    if (plain_allocator && c.most_mib > 0) {
      EXPECT_LT(grown_mib, c.most_mib) << c.what;
    }
  }
}

}  // namespace

namespace {

// A list whose rewriting fits in the guard's limit is served whole, however far its largest
// bound passes the limit, and one a byte over is refused once its rewriting outgrows the limit,
// holding no more than the limit's room. The list: a million entries joined as text and 40,000
// that take the parses (an escape each), whose largest bound passes the limit by megabytes; a
// comment line at its end brings its rewriting to the limit to the byte, or one over.
TEST(GuardedProxy, AListWhoseRewritingFitsIsServedUpToTheLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool plain_allocator = false;
#else
  const bool plain_allocator = true;
#endif
  constexpr size_t kLimit = rede::kMaxRewrittenList;
  apoio::TempDir root;
  apoio::FixtureService origin(root.path());
  const std::string at = "127.0.0.1:" + std::to_string(origin.port());
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  // Each entry grows by the guard's form of the list's folder, the same for both lists: its
  // rewritten size is known without building it.
  const std::string address = "http://" + at + "/fits.m3u8";
  rede::ListEntryForms forms(*users, address);
  const size_t form = forms.form("x", false).size() - 1;
  std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  list.reserve(60u * 1024 * 1024);
  size_t entries = 0;
  std::string entry;
  for (; entries < 40'000; ++entries) {
    entry = "canal/1080p/seg%2D" + std::to_string(entries) + ".ts";
    list += "#EXTINF:1,\n" + entry + "\n";
  }
  while (list.size() + entries * form < kLimit - 65536) {
    entry = "canal/1080p/segmento-" + std::to_string(entries++) + ".ts";
    list += "#EXTINF:1,\n" + entry + "\n";
  }
  const size_t left = kLimit - (list.size() + entries * form);
  const std::string last = forms.form(entry, false) + "\n";
  const auto measure = rede::measure_list(list, address, *users);
  ASSERT_TRUE(measure);
  ASSERT_GT(measure->most, kLimit) << "a list the old bound served";
  for (const size_t over : {0, 1}) {
    const std::string name = over ? "over.m3u8" : "fits.m3u8";
    const std::string end = "#" + std::string(left - 2 + over, 'x') + "\n";
    apoio::write_all(root.path() / name, "#EXTM3U\n" + end + list.substr(8));
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = process_cpu_seconds();
    const Answer a = ask_proxy_briefly(users_road_get(at, "/" + name));
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long grown_mib = (peak_kib() - rss_before) / 1024;
    const size_t body = a.bytes - a.head;
    std::printf(
        "%s (least %zu, most %zu): %s, body %zu, after %.2f s, %.2f CPU-s, peak grew "
        "%ld MiB\n",
        name.c_str(), measure->least + end.size(), measure->most + end.size(), a.status.c_str(),
        body, wall, cpu, grown_mib);
    if (over) {
      EXPECT_EQ(a.status, "HTTP/1.1 502 Bad Gateway");
    } else {
      EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
      EXPECT_EQ(body, kLimit);
      EXPECT_TRUE(a.tail.ends_with(last));
    }
    // The list as fetched (under 64 MiB, held once more while it grows) and the limit's room:
    // about 170 MiB. A rewriting that grew past its room held twice the limit: +300 MiB.
    if (plain_allocator) {
      EXPECT_LT(grown_mib, 240) << name;
    }
  }
}

}  // namespace
