// The relays against the fixture service: the guarded fetch and its registry, the phone
// link's "/hls" on live streams that ffmpeg makes (history, probe jobs, time stamps read
// from real segments and checked with ffprobe), and the web remote's "/hls?" over sockets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "apoio/apoio.h"
#include "apoio/ligacao_local.h"
#include "apoio/servico.h"
#include "apoio/servidor_roteiro.h"
#include "base/servidor_local.h"
#include "base/texto.h"
#include "connect/hls.h"
#include "connect/ligacao.h"
#include "connect/rele.h"
#include "controle/controle_web/servidor.h"
#include "plataforma/rede.h"
#include "rede/busca_guardada.h"
#include "rede/cookies_caminho.h"
#include "rede/formas_guardadas.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_guardado.h"

using namespace std::chrono_literals;

namespace {

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class Relays : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new apoio::TempDir();
    const auto& r = root_->path();
    const std::string tool = std::string(QUORVEX_SOURCE_DIR) + "/tools/gerar_stream.py";
    ASSERT_EQ(std::system(("python3 " + tool + " --saida " + (r / "ao-vivo").string() +
                           " --nome c1 --segundos 6")
                              .c_str()),
              0);
    apoio::write_all(r / "p" / "media.m3u8",
                     "#EXTM3U\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"../k/key.bin\"\r\n"
                     "#EXTINF:2,\r\nseg1.ts\r\nhttp://cdn.example/abs.ts\r\n#EXT-X-ENDLIST\r\n");
    apoio::write_all(r / "p" / "master.m3u8",
                     "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n../ao-vivo/c1.m3u8\n");
    // A master whose first variant is a master again, its second a media playlist.
    apoio::write_all(r / "p" / "mestres.m3u8",
                     "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmaster.m3u8\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=2\nmedia.m3u8\n");
    apoio::write_all(r / "p" / "sem.m3u8", "#EXTINF:2,\nseg1.ts\n");
    apoio::write_all(r / "p" / "brancos.m3u8", "\n \n#EXTM3U\n#EXTINF:2,\nx.ts\n#EXT-X-ENDLIST\n");
    apoio::write_all(r / "p" / "abaixo.m3u8", "#EXTINF:2,\nx.ts\n#EXTM3U\n");
    std::string big = "#EXTM3U\n";
    big.resize(8 * 1024 * 1024 + 1, '#');
    apoio::write_all(r / "p" / "grande.m3u8", big);
    big.resize(10 * 1024 * 1024 + 1, '#');
    apoio::write_all(r / "p" / "enorme.m3u8", big);
    service_ = new apoio::FixtureService(r, "/ao-vivo/");
  }
  static void TearDownTestSuite() {
    delete service_;
    delete root_;
  }
  void SetUp() override { service_->clear(); }

  static std::string registered(const std::string& path) {
    std::string url = service_->url(path);
    rede::handed_out_registry().hand_out(url);
    return url;
  }
  // What the player writes after "tv" in the addresses it builds for its own player.
  static std::string key_parameter() {
    return "&" + std::string(connect::kTelevisionKeyParameter) + "=" +
           std::string(rede::television_relay_key());
  }
  static bool requested(const std::string& path) {
    for (const auto& r : service_->requests())
      if (r["caminho"] == path) return true;
    return false;
  }
  static connect::RelayReply relay(const std::string& url, std::optional<uint64_t> tv = {},
                                   bool loopback = true,
                                   std::vector<connect::PtsProbeJob>* jobs = nullptr,
                                   connect::HistoryMap* map = nullptr) {
    std::string target = "/hls?u=" + connect::percent_encode_component(url);
    if (tv) target += "&tv=" + std::to_string(*tv) + key_parameter();
    std::vector<connect::PtsProbeJob> dropped;
    connect::HistoryMap local;
    connect::RelayRequest request{target, "127.0.0.1:8999", loopback,
                                  static_cast<int64_t>(connect::unix_time_ms()), std::nullopt};
    return connect::serve_relay(request, map ? *map : local, jobs ? *jobs : dropped);
  }

  static apoio::TempDir* root_;
  static apoio::FixtureService* service_;
};
apoio::TempDir* Relays::root_ = nullptr;
apoio::FixtureService* Relays::service_ = nullptr;

// With the user's cookies the fetch follows redirects itself, hop by hop: the same answers.
TEST_F(Relays, GuardedFetchNeedsAHandedOutAddressAndFollowsRedirects) {
  rede::CookieJar jar;
  for (rede::CookieJar* cookies : {static_cast<rede::CookieJar*>(nullptr), &jar}) {
    SCOPED_TRACE(cookies ? "with cookies" : "without cookies");
    service_->clear();
    rede::GuardedFetchConfig config;
    config.user_agent = "UA";
    config.max_bytes = 1 << 20;
    config.cookies = cookies;
    auto refused = rede::guarded_get(service_->url("/p/nunca.m3u8"), config);
    EXPECT_EQ(refused.error, rede::GuardedFetchError::NotHandedOut);
    EXPECT_FALSE(requested("/p/nunca.m3u8"));

    service_->rule(
        {{"caminho", "/desvio"}, {"status", 302}, {"cabecalhos", {{"Location", "/p/media.m3u8"}}}});
    service_->rule(
        {{"caminho", "/desvio2"}, {"status", 301}, {"cabecalhos", {{"Location", "/desvio"}}}});
    auto got = rede::guarded_get(registered("/desvio2"), config);
    ASSERT_TRUE(got.result);
    EXPECT_EQ(got.result->final_url, service_->url("/p/media.m3u8"));
    EXPECT_EQ(got.result->body, apoio::read_all(root_->path() / "p" / "media.m3u8"));

    config.max_redirects = 1;
    EXPECT_FALSE(rede::guarded_get(registered("/desvio2"), config).result);
    EXPECT_TRUE(rede::guarded_get(registered("/desvio"), config).result);
    config.max_redirects = 0;
    EXPECT_FALSE(rede::guarded_get(registered("/desvio"), config).result);
  }
}

// The Cookie header of the last request for `path`; "(not asked)" when none came.
std::string cookie_of(const apoio::FixtureService& service, const std::string& path) {
  std::string cookie = "(not asked)";
  for (const auto& r : service.requests())
    if (r["caminho"] == path) cookie = r["cabecalhos"].value("Cookie", "");
  return cookie;
}

// The television's relay requests fetch as the user's road does: a live list's cookie goes
// back with the list's refreshes, the time-stamp probe's requests and the segments the
// guard fetches for it; each hop of a redirect gets its own origin's cookies alone. A
// phone's request (or a web page's, from this computer) neither sends nor keeps them.
TEST_F(Relays, TheTelevisionsRequestsKeepAndSendTheUsersCookies) {
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string url = registered("/ao-vivo/c1.m3u8");
  const struct {
    std::string name;
    std::string attributes;
  } cookies[] = {
      {"tok", "; Path=/ao-vivo"},
      {"nunca", "; Path=/ao-vivo; Expires=Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  uint64_t tv = 40;
  for (const auto& c : cookies) {
    SCOPED_TRACE(c.name);
    service_->clear();
    service_->rule({{"caminho", "/ao-vivo/c1.m3u8"},
                    {"cabecalhos", {{"Set-Cookie", c.name + "=abc" + c.attributes}}}});
    const std::string expected = c.name + "=abc";
    connect::HistoryMap map;
    std::vector<connect::PtsProbeJob> jobs;
    ASSERT_EQ(relay(url, ++tv, true, &jobs, &map).status, 200);
    auto refreshed = relay(url, tv, true, &jobs, &map);
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_NE(cookie_of(*service_, "/ao-vivo/c1.m3u8").find(expected), std::string::npos)
        << "the list's refresh";

    ASSERT_FALSE(jobs.empty());
    service_->clear();
    connect::run_probe_job(map, jobs.front());
    const std::string probed = jobs.front().uri.substr(service_->base().size());
    EXPECT_NE(cookie_of(*service_, probed).find(expected), std::string::npos) << "the probe";

    // A segment the relayed list names, fetched as the player fetches it: through the guard.
    std::string segment;
    for (const auto line : base::split_lines(refreshed.body))
      if (line.starts_with(service_->base()) && line.ends_with(".ts")) segment = line;
    ASSERT_FALSE(segment.empty()) << refreshed.body;
    long status = 0;
    apoio::http_get_for_test(rede::guarded_form(*users, segment), &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(cookie_of(*service_, segment.substr(service_->base().size())).find(expected),
              std::string::npos)
        << "the segment";
  }

  // Each hop of a redirect asks with its own origin's cookies: "localhost" and "127.0.0.1"
  // are two origins of one server.
  const std::string by_name = std::regex_replace(service_->url("/p/media.m3u8"),
                                                 std::regex("127\\.0\\.0\\.1"), "localhost");
  service_->clear();
  service_->rule({{"caminho", "/ir"},
                  {"status", 302},
                  {"cabecalhos", {{"Location", by_name}, {"Set-Cookie", "ida=1; Path=/ir"}}}});
  service_->rule(
      {{"caminho", "/p/media.m3u8"}, {"cabecalhos", {{"Set-Cookie", "chegada=2; Path=/p"}}}});
  const std::string first = registered("/ir");
  ASSERT_EQ(relay(first, 50).status, 200);
  ASSERT_EQ(relay(first, 50).status, 200);
  EXPECT_EQ(cookie_of(*service_, "/ir"), "ida=1");
  EXPECT_EQ(cookie_of(*service_, "/p/media.m3u8"), "chegada=2");

  // A phone's request (one without `tv`: from the network none reaches this test's servers
  // at all), a web page's on this computer (through the link itself, with a browser's marks,
  // even should it hold the key) and any request of this computer without the player's key
  // (a browser leaves its marks off for an address like "[::ffff:7f00:1]"; the guard asks
  // for a list's entry naming the link unmarked) neither send the user's cookies nor keep
  // their own.
  ASSERT_TRUE(apoio::start_local_phone_link());
  const std::string link = "127.0.0.1:" + std::to_string(connect::active_phone_link()->port);
  auto via_link = [&](const std::string& target, const std::string& marks) {
    auto fd = plataforma::connect_tcp("127.0.0.1", connect::active_phone_link()->port);
    EXPECT_TRUE(fd);
    if (!fd) return std::string();
    EXPECT_TRUE(plataforma::write_all(
        *fd, "GET " + target + " HTTP/1.1\r\nHost: " + link + "\r\n" + marks + "\r\n"));
    std::string out;
    const auto due = std::chrono::steady_clock::now() + 20s;
    while (plataforma::read_some(*fd, out, 1 << 20, due) == plataforma::ReadResult::Data) {
    }
    plataforma::close_socket(*fd);
    return out.substr(0, out.find("\r\n"));
  };
  auto via_guard = [&](const std::string& target) {
    long status = 0;
    apoio::http_get_for_test(rede::guarded_form(*users, "http://" + link + target), &status);
    return status;
  };
  enum class Way { Route, Link, Guard };
  const struct {
    std::string_view who;
    Way way;
    std::string marks;  // a browser's
    bool keyed;         // the player's key in the address
    size_t list;        // each keyed asker names the list's server its own way (below)
  } askers[] = {
      {"a phone", Way::Route, "", false, 0},
      {"an unmarked request without the key", Way::Link, "", false, 0},
      {"a list's entry, through the user's road", Way::Guard, "", false, 0},
      // Last: the link's probe worker may still run as the test ends, as it may in the
      // player at exit.
      {"a page's request", Way::Link, "Sec-Fetch-Site: cross-site\r\n", true, 1},
      {"a page of the link's own origin", Way::Link, "Origin: http://" + link + "\r\n", true, 2},
  };
  // The link's history is one per server and path: each keyed asker names the list's server
  // its own way, so the link probes its segments anew. Each way holds a cookie of the user's.
  const std::string lists[] = {
      service_->url("/ao-vivo/c1.m3u8"),
      std::regex_replace(service_->url("/ao-vivo/c1.m3u8"), std::regex("127\\.0\\.0\\.1"),
                         "localhost"),
      std::regex_replace(service_->url("/ao-vivo/c1.m3u8"), std::regex("127\\.0\\.0\\.1"), "127.1"),
  };
  for (const auto& list : lists) rede::users_cookie_jar("")->keep(list, "semente=1; Path=/");
  uint64_t page_tv = 60;
  for (const auto& asker : askers) {
    SCOPED_TRACE(asker.who);
    const std::string& list = lists[asker.list];
    rede::handed_out_registry().hand_out(list);
    service_->clear();
    service_->rule(
        {{"caminho", "/ao-vivo/c1.m3u8"}, {"cabecalhos", {{"Set-Cookie", "fone=1; Path=/"}}}});
    const std::string with_tv = "/hls?u=" + connect::percent_encode_component(list) +
                                "&tv=" + std::to_string(++page_tv) +
                                (asker.keyed ? key_parameter() : "");
    for (int i = 0; i < 2; ++i) {
      if (asker.way == Way::Route) {
        std::vector<connect::PtsProbeJob> jobs;
        ASSERT_EQ(relay(list, std::nullopt, true, &jobs).status, 200);
      } else if (asker.way == Way::Link) {
        ASSERT_EQ(via_link(with_tv, asker.marks), "HTTP/1.1 200 OK");
      } else {
        ASSERT_EQ(via_guard(with_tv), 200);
      }
    }
    if (asker.keyed) {
      // The link probes the refreshed list's segments on its own worker.
      const auto due = std::chrono::steady_clock::now() + 10s;
      auto probed = [&] {
        for (const auto& r : service_->requests())
          if (r["cabecalhos"].contains("Range")) return true;
        return false;
      };
      while (!probed() && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(probed());
    }
    size_t asked = 0;
    for (const auto& r : service_->requests()) {
      EXPECT_EQ(r["cabecalhos"].value("Cookie", ""), "") << r["caminho"];
      asked += r["caminho"] == "/ao-vivo/c1.m3u8";
    }
    EXPECT_EQ(asked, 2u);
  }
  EXPECT_EQ(rede::users_cookie_jar("")->for_request(service_->url("/ao-vivo/x.ts")),
            "tok=abc; nunca=abc; semente=1")
      << "nothing kept for them";
  for (const auto& list : lists)
    EXPECT_EQ(rede::users_cookie_jar("")->for_request(list).find("fone"), std::string::npos);
}

// A provider that answers a list asked without its session with a placeholder ("slate"),
// while the owner's phone watches the channel the television plays: the television's answers
// and probes never name the placeholder, the phone's answers never the session's tokens, and
// what is sent with the user's cookies carries the television's headers alone.
TEST_F(Relays, APhonesPlaceholderNeverReachesTheTelevision) {
  std::mutex mutex;
  std::vector<std::string> heads;
  int64_t next_sequence = 100;
  apoio::ScriptedServer provider([&](int fd, const std::string& head) {
    std::string body = "ts";
    if (head.starts_with("GET /canal.m3u8")) {
      const bool session = head.find("\r\nCookie: sessao=1") != std::string::npos;
      int64_t first;
      {
        std::lock_guard lock(mutex);
        first = next_sequence++;
      }
      body =
          "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
      for (int64_t n = first; n < first + 3; ++n)
        body += "#EXTINF:2.0,\n" +
                (session ? "seg-" + std::to_string(n) + ".ts?tok=sessao"
                         : "slate-" + std::to_string(n) + ".ts") +
                "\n";
    }
    {
      std::lock_guard lock(mutex);
      heads.push_back(head);
    }
    (void)plataforma::write_all(
        fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
  });
  const std::string url = "http://" + provider.at() + "/canal.m3u8";
  rede::handed_out_registry().hand_out(url);
  rede::users_cookie_jar("")->keep(url, "sessao=1; Path=/");

  connect::HistoryMap map;
  auto ask = [&](const std::string& extra, std::vector<connect::PtsProbeJob>& jobs) {
    const std::string target = "/hls?u=" + connect::percent_encode_component(url) + extra;
    connect::RelayRequest request{target, "127.0.0.1:8999", true,
                                  static_cast<int64_t>(connect::unix_time_ms()), std::nullopt};
    return connect::serve_relay(request, map, jobs);
  };
  size_t slate_for_tv = 0, tokens_for_phone = 0;
  std::vector<connect::PtsProbeJob> probes;
  for (int round = 0; round < 4; ++round) {
    std::vector<connect::PtsProbeJob> jobs;
    const auto tv = ask("&tv=70" + key_parameter(), jobs);
    ASSERT_EQ(tv.status, 200);
    slate_for_tv += tv.body.find("slate-") != std::string::npos;
    for (const auto& job : jobs) connect::run_probe_job(map, job);
    probes.insert(probes.end(), jobs.begin(), jobs.end());
    // The phone's own referrer and user agent, as its app sends them.
    const auto phone = ask("&r=http%3A%2F%2Ffone%2F&ua=Telefone%2F1", jobs);
    ASSERT_EQ(phone.status, 200);
    tokens_for_phone += phone.body.find("tok=") != std::string::npos;
  }
  EXPECT_EQ(slate_for_tv, 0u) << "television answers naming the placeholder, of 4";
  EXPECT_EQ(tokens_for_phone, 0u) << "phone answers naming the session's tokens, of 4";
  ASSERT_FALSE(probes.empty());
  size_t with_cookie = 0, slate_with_cookie = 0, phones_headers_with_cookie = 0;
  std::lock_guard lock(mutex);
  for (const auto& head : heads) {
    if (head.find("\r\nCookie:") == std::string::npos) continue;
    ++with_cookie;
    slate_with_cookie += head.find("GET /slate-") != std::string::npos;
    phones_headers_with_cookie += head.find("Telefone/1") != std::string::npos ||
                                  head.find("http://fone/") != std::string::npos;
  }
  EXPECT_GT(with_cookie, 4u) << "the television's lists and probes";
  EXPECT_EQ(slate_with_cookie, 0u) << "placeholder segments probed with the user's cookies";
  EXPECT_EQ(phones_headers_with_cookie, 0u) << "the phone's headers sent with the user's cookies";
}

// Only an address the player built carries "tv": the run's key must come with it, whole.
TEST_F(Relays, OnlyTheRunsKeyMakesARequestTheTelevisions) {
  const std::string key(rede::television_relay_key());
  std::string upper = key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = key;
  other[0] = other[0] == '0' ? '1' : '0';
  const std::string url = registered("/p/nada.m3u8");
  const struct {
    std::string query;
    bool loopback;
    uint16_t status;  // a failed fetch: the television is sent to the address, others get 502
  } cases[] = {
      {"&tv=4" + key_parameter(), true, 302},
      {"&tv=4", true, 502},
      {"&tv=4&k=", true, 502},
      {"&tv=4&k=" + key.substr(0, 31), true, 502},
      {"&tv=4&k=" + key + "0", true, 502},
      {"&tv=4&k=" + other, true, 502},
      {"&tv=4&k=" + upper, true, 502},
      {"&tv=4" + key_parameter(), false, 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + (c.loopback ? "" : " from the network"));
    const std::string target = "/hls?u=" + connect::percent_encode_component(url) + c.query;
    std::vector<connect::PtsProbeJob> jobs;
    connect::HistoryMap map;
    connect::RelayRequest request{target, "127.0.0.1:8999", c.loopback, 0, std::nullopt};
    EXPECT_EQ(connect::serve_relay(request, map, jobs).status, c.status);
  }
}

TEST_F(Relays, PhoneRelayAnswersAndRefuses) {
  // The finished playlist comes back with absolute origin addresses and LF line ends.
  auto media = relay(registered("/p/media.m3u8"));
  EXPECT_EQ(media.status, 200);
  EXPECT_EQ(media.type, "application/vnd.apple.mpegurl");
  EXPECT_EQ(media.body, "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + service_->url("/k/key.bin") +
                            "\"\n#EXTINF:2,\n" + service_->url("/p/seg1.ts") +
                            "\nhttp://cdn.example/abs.ts\n#EXT-X-ENDLIST\n");
  EXPECT_EQ(relay(registered("/p/brancos.m3u8")).status, 200);

  struct {
    std::string path;
    std::optional<uint64_t> tv;
    bool loopback;
    uint16_t status;
  } cases[] = {
      {"/p/sem.m3u8", {}, true, 502},    {"/p/abaixo.m3u8", {}, true, 502},
      {"/p/grande.m3u8", {}, true, 502}, {"/p/grande.m3u8", 4, true, 302},
      {"/p/nada.m3u8", 4, false, 502},   {"/p/nada.m3u8", 4, true, 302},
  };
  for (const auto& c : cases) {
    auto url = registered(c.path);
    auto reply = relay(url, c.tv, c.loopback);
    EXPECT_EQ(reply.status, c.status) << c.path;
    if (c.status == 302) {
      EXPECT_EQ(reply.location, url) << c.path;
    } else {
      EXPECT_EQ(reply.body, "origem") << c.path;
    }
  }
  // Never fetched, never redirected to: an address nobody handed out.
  auto stranger = relay(service_->url("/p/estranho.m3u8"), 4);
  EXPECT_EQ(stranger.status, 502);
  EXPECT_FALSE(requested("/p/estranho.m3u8"));
}

TEST_F(Relays, PhoneRelayNeverReachesLoopbackForAPeer) {
  // The player itself may; a phone on the network may not, though the address was handed
  // out, and a redirect from elsewhere can't lead there either.
  const std::string url = registered("/p/media.m3u8");
  const auto peer = plataforma::parse_ip("10.0.0.5");
  std::string target = "/hls?u=" + connect::percent_encode_component(url);
  std::vector<connect::PtsProbeJob> jobs;
  connect::HistoryMap map;
  connect::RelayRequest request{target, "10.0.0.1:8999", false, 0, peer};
  EXPECT_EQ(connect::serve_relay(request, map, jobs).status, 502);
  EXPECT_FALSE(requested("/p/media.m3u8"));
  EXPECT_EQ(relay(url).status, 200);
}

TEST_F(Relays, MasterVariantsMayThenBeRelayed) {
  const std::string variant = service_->url("/ao-vivo/c1.m3u8");
  auto master = relay(registered("/p/master.m3u8"), 3);
  ASSERT_EQ(master.status, 200);
  EXPECT_NE(master.body.find("http://127.0.0.1:8999/hls?u=" +
                             connect::percent_encode_component(variant) + "&tv=3"),
            std::string::npos)
      << master.body;
  EXPECT_TRUE(rede::handed_out_registry().handed_out(variant));
}

// The variants a relayed master names come back to the route marked as variants: one that
// answers a master again is refused (the player would nest lists without end), one that
// answers a media playlist is relayed. The same master asked for by itself is relayed.
TEST_F(Relays, AVariantThatIsAMasterAgainIsRefused) {
  auto master = relay(registered("/p/mestres.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body;
  const std::string host = "http://127.0.0.1:8999";
  std::vector<std::string> variants;
  for (const auto line : base::split_lines(master.body))
    if (line.starts_with(host + "/hls?")) variants.emplace_back(line.substr(host.size()));
  ASSERT_EQ(variants.size(), 2u) << master.body;
  const struct {
    const std::string& target;
    const char* upstream;
    uint16_t status;
  } cases[] = {
      {variants[0], "/p/master.m3u8", 502},
      {variants[1], "/p/media.m3u8", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_NE(c.target.find("&" + std::string(connect::kMediaOnlyParameter) + "=1"),
              std::string::npos);
    service_->clear();
    std::vector<connect::PtsProbeJob> jobs;
    connect::HistoryMap map;
    connect::RelayRequest request{c.target, "127.0.0.1:8999", true,
                                  static_cast<int64_t>(connect::unix_time_ms()), std::nullopt};
    const auto reply = connect::serve_relay(request, map, jobs);
    EXPECT_TRUE(requested(c.upstream));  // refused for what the origin answered
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 502) {
      EXPECT_EQ(reply.body, "origem");
    }
  }
  EXPECT_EQ(relay(registered("/p/master.m3u8")).status, 200);
}

TEST_F(Relays, LiveHistoryProbesRealSegments) {
  const std::string url = registered("/ao-vivo/c1.m3u8");
  connect::HistoryMap map;
  std::vector<connect::PtsProbeJob> jobs;
  auto first = relay(url, 11, true, &jobs, &map);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find("#EXT-X-PROGRAM-DATE-TIME:"), std::string::npos);
  EXPECT_TRUE(jobs.empty());
  auto second = relay(url, 11, true, &jobs, &map);
  ASSERT_EQ(second.status, 200);
  ASSERT_FALSE(jobs.empty());
  for (const auto& job : jobs) connect::run_probe_job(map, job);

  std::lock_guard lock(map.mutex);
  // The television's own history or the shared one, as the user's cookies for the fixture
  // (kept by the tests before) say.
  ASSERT_EQ(map.histories.size(), 1u);
  const auto& history = map.histories.begin()->second;
  size_t probed = 0;
  for (const auto& job : jobs) {
    const auto& segment = history.segments.at(job.sequence);
    ASSERT_TRUE(segment.pts) << job.uri;
    const std::string name = job.uri.substr(job.uri.rfind('/') + 1);
    const std::string file = (root_->path() / "ao-vivo" / name).string();
    // The first video packet's time stamp, as ffprobe reads it.
    const std::string probe = run_capture(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " + file);
    EXPECT_EQ(std::to_string(*segment.pts),
              std::string(probe.substr(0, probe.find_first_of(",\n"))))
        << name;
    ++probed;
  }
  EXPECT_EQ(probed, jobs.size());
}

// The probe reads at most 128 KiB of a segment, from a server that ignores the range, and
// trusts nothing from a transfer the origin cut short; a probed segment is never probed
// again, whatever came of it.
TEST_F(Relays, ProbeStopsAt128KiBAndDropsACutSegment) {
  const auto& r = root_->path();
  const std::string segment = apoio::read_all(r / "ao-vivo" / "c1-000.ts");
  auto padded = [&](size_t packets) {
    std::string null_packet(188, '\xff');
    null_packet[0] = 0x47;
    null_packet[1] = 0x1f;
    null_packet[2] = '\xff';
    null_packet[3] = 0x10;
    std::string out;
    for (size_t i = 0; i < packets; ++i) out += null_packet;
    return out + segment;
  };
  apoio::write_all(r / "sonda" / "curto.ts", padded(300));  // the stamp within 128 KiB
  apoio::write_all(r / "sonda" / "longo.ts", padded(700));  // only past 131,600 bytes
  const std::string whole = segment + apoio::read_all(r / "ao-vivo" / "c1-001.ts");
  ASSERT_GT(whole.size(), 40'000u);
  apoio::write_all(r / "sonda" / "cortado.ts", whole);
  apoio::write_all(r / "sonda" / "lista.m3u8",
                   "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                   "#EXTINF:2,\ncurto.ts\n#EXTINF:2,\nlongo.ts\n#EXTINF:2,\ncortado.ts\n");
  service_->rule({{"caminho", "/sonda/cortado.ts"}, {"truncar", 40'000}});

  const std::string url = registered("/sonda/lista.m3u8");
  connect::HistoryMap map;
  std::vector<connect::PtsProbeJob> jobs;
  ASSERT_EQ(relay(url, 21, true, &jobs, &map).status, 200);
  ASSERT_EQ(relay(url, 21, true, &jobs, &map).status, 200);
  ASSERT_EQ(jobs.size(), 3u);
  for (const auto& job : jobs) connect::run_probe_job(map, job);

  const std::string probe =
      run_capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
                  (r / "ao-vivo" / "c1-000.ts").string());
  {
    std::lock_guard lock(map.mutex);
    ASSERT_EQ(map.histories.size(), 1u);
    const auto& segments = map.histories.begin()->second.segments;
    ASSERT_TRUE(segments.at(0).pts);
    EXPECT_EQ(std::to_string(*segments.at(0).pts), probe.substr(0, probe.find_first_of(",\n")));
    EXPECT_FALSE(segments.at(1).pts);
    EXPECT_FALSE(segments.at(2).pts);
  }
  for (const auto& entry : service_->requests()) {
    if (entry["caminho"] == "/sonda/longo.ts") {
      EXPECT_EQ(entry["cabecalhos"].value("Range", ""), "bytes=0-131071");
    }
  }

  std::vector<connect::PtsProbeJob> again;
  ASSERT_EQ(relay(url, 21, true, &again, &map).status, 200);
  EXPECT_TRUE(again.empty());
  size_t cut_requests = 0;
  for (const auto& entry : service_->requests())
    cut_requests += entry["caminho"] == "/sonda/cortado.ts";
  EXPECT_EQ(cut_requests, 1u);
}

TEST_F(Relays, WebRemotePlaylistOverTheRealServer) {
  auto channel = nucleo::WorkerChannel::create();
  controle::WebRemoteConfig c;
  c.bind_address = "127.0.0.1";
  c.port = 0;
  c.sender = channel.sender;
  std::string error;
  auto server = controle::WebRemoteServer::start(std::move(c), &error);
  ASSERT_TRUE(server) << error;
  auto exchange = [&](const std::string& url) {
    auto fd = plataforma::connect_tcp("127.0.0.1", server->port());
    EXPECT_TRUE(fd);
    std::string request = "GET /hls?u=" + connect::percent_encode_component(url) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_TRUE(plataforma::write_all(*fd, request));
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (plataforma::read_some(*fd, out, 32 << 20, deadline) == plataforma::ReadResult::Data) {
    }
    plataforma::close_socket(*fd);
    return out;
  };
  // A browser on the network: nothing on loopback is fetched for it, first hop included,
  // whether the address names 127.0.0.1 or a name that resolves there.
  const std::string origem =
      "HTTP/1.1 502 Bad Gateway\r\ncontent-type: text/plain\r\ncontent-length: 6\r\nconnection: "
      "close\r\n\r\norigem";
  EXPECT_EQ(exchange(registered("/p/media.m3u8")), origem);
  const std::string by_name = std::regex_replace(service_->url("/p/brancos.m3u8"),
                                                 std::regex("127\\.0\\.0\\.1"), "localhost");
  rede::handed_out_registry().hand_out(by_name);
  EXPECT_EQ(exchange(by_name), origem);
  EXPECT_EQ(exchange(service_->url("/p/fora.m3u8")), origem);
  for (const char* path : {"/p/media.m3u8", "/p/brancos.m3u8", "/p/fora.m3u8"})
    EXPECT_FALSE(requested(path)) << path;
}

}  // namespace

namespace {

// The path and the Cookie header of a request head.
std::pair<std::string, std::string> path_and_cookie(const std::string& head) {
  std::string path, cookie;
  const size_t sp = head.find(' ');
  if (sp != std::string::npos) path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  for (const auto line : base::split_lines(head))
    if (line.size() > 7 && base::ascii_iequals(line.substr(0, 7), "cookie:"))
      cookie = std::string(base::trim(line.substr(7)));
  return {path, cookie};
}

std::string answer_with(std::string_view status, const std::vector<std::string>& cookies,
                        std::string_view extra = "", std::string_view body = "") {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra);
  for (const auto& c : cookies) out += "Set-Cookie: " + c + "; Path=/\r\n";
  return out + "Content-Type: application/vnd.apple.mpegurl\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

constexpr std::string_view kLiveList =
    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:2,\nseg1.ts\n";

}  // namespace

// Cookies a hostile list has the television's relay keep can't lock it out of a provider:
// 21 names of the provider's own address (a shared host) setting 50 each, a master whose 250
// variants sit on 250 machines each setting 5 (the media library opens every variant when it
// tunes), and the provider's own login answer setting 3 more in a store crowded by 500 more. The
// provider answers its channel only with its session.
TEST_F(Relays, AHostileListCantLockTheTelevisionOutOfAProvider) {
  std::mutex mutex;
  std::vector<std::string> channel_cookies;  // what each channel request carried
  int logins = 0;
  apoio::ScriptedServer provider([&](int fd, const std::string& head) {
    const auto [path, cookie] = path_and_cookie(head);
    std::string reply;
    if (path == "/entrar.m3u8") {
      reply = answer_with("302 Found", {"sessao=ok"}, "Location: /canal.m3u8\r\n");
    } else if (path == "/login.m3u8") {
      std::lock_guard lock(mutex);
      const std::string n = std::to_string(++logins);
      reply = answer_with("302 Found", {"a" + n + "=1", "b" + n + "=1", "c" + n + "=1"},
                          "Location: /canal.m3u8\r\n");
    } else if (path == "/canal.m3u8") {
      std::lock_guard lock(mutex);
      channel_cookies.push_back(cookie);
      reply = cookie.find("sessao=ok") == std::string::npos
                  ? answer_with("403 Forbidden", {})
                  : answer_with("200 OK", {}, "", kLiveList);
    } else {
      reply = answer_with("404 Not Found", {});
    }
    (void)plataforma::write_all(fd, reply);
  });
  const std::string base = "http://" + provider.at();
  auto tune = [&](const std::string& path) {
    rede::handed_out_registry().hand_out(base + path);
    return relay(base + path, 7);
  };
  const auto last_channel_cookie = [&] {
    std::lock_guard lock(mutex);
    return channel_cookies.empty() ? std::string() : channel_cookies.back();
  };
  ASSERT_EQ(tune("/entrar.m3u8").status, 200);
  ASSERT_NE(last_channel_cookie().find("sessao=ok"), std::string::npos);

  // Variants on as many machines, each setting `per` cookies of its own.
  auto hostile_variants = [&](int machines, int per, int subnet) {
    std::vector<std::unique_ptr<apoio::ScriptedServer>> servers;
    std::string master = "#EXTM3U\n";
    for (int m = 1; m <= machines; ++m) {
      std::vector<std::string> cookies;
      for (int c = 0; c < per; ++c)
        cookies.push_back("h" + std::to_string(subnet) + "x" + std::to_string(m) + "x" +
                          std::to_string(c) + "=1");
      const std::string reply = answer_with("200 OK", cookies, "", kLiveList);
      servers.push_back(std::make_unique<apoio::ScriptedServer>(
          [reply](int fd) { (void)plataforma::write_all(fd, reply); },
          "127.0." + std::to_string(subnet + m / 250) + "." + std::to_string(1 + m % 250)));
      master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(m) + "\nhttp://" +
                servers.back()->at() + "/v.m3u8\n";
    }
    const std::string reply = answer_with("200 OK", {}, "", master);
    apoio::ScriptedServer list([reply](int fd) { (void)plataforma::write_all(fd, reply); },
                               "127.0.3.1");
    const std::string master_url = "http://" + list.at() + "/mestre.m3u8";
    rede::handed_out_registry().hand_out(master_url);
    ASSERT_EQ(relay(master_url, 7).status, 200);
    int opened = 0;
    for (int m = 1; m <= machines; ++m)
      opened +=
          relay("http://" + servers[static_cast<size_t>(m - 1)]->at() + "/v.m3u8", 7).status == 200;
    EXPECT_EQ(opened, machines) << "each variant, handed out by its master, opens";
  };

  // Many names of the provider's own address (a shared host), 50 cookies each.
  std::vector<std::string> fifty;
  for (int c = 0; c < 50; ++c) fifty.push_back("n" + std::to_string(c) + "=1");
  const std::string reply = answer_with("200 OK", fifty, "", kLiveList);
  apoio::ScriptedServer names([reply](int fd) { (void)plataforma::write_all(fd, reply); },
                              provider.at().substr(0, provider.at().rfind(':')));
  for (int n = 0; n < 21; ++n) {
    const std::string url =
        "http://s" + std::to_string(n) + ".localhost:" + std::to_string(names.port()) + "/v.m3u8";
    rede::handed_out_registry().hand_out(url);
    EXPECT_EQ(relay(url, 7).status, 200) << url;
  }
  EXPECT_EQ(tune("/canal.m3u8").status, 200) << "after 21 names x 50 on the provider's address";
  EXPECT_NE(last_channel_cookie().find("sessao=ok"), std::string::npos) << last_channel_cookie();

  hostile_variants(250, 5, 4);
  EXPECT_EQ(tune("/canal.m3u8").status, 200) << "the next tune after 250 machines x 5";
  EXPECT_NE(last_channel_cookie().find("sessao=ok"), std::string::npos) << last_channel_cookie();

  hostile_variants(500, 1, 6);
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(tune("/login.m3u8").status, 200) << "the provider's login in a crowded store";
    EXPECT_NE(last_channel_cookie().find("sessao=ok"), std::string::npos) << last_channel_cookie();
  }
}

namespace {

// GET `url`, an address of the guard ("http://127.0.0.1:<port>/..."), following its
// redirects (into its own form again) as the media library does; the last status in `status`.
std::string get_following(std::string url, long* status) {
  *status = 0;
  for (int hop = 0; hop < 5; ++hop) {
    const std::string_view rest = std::string_view(url).substr(std::string_view("http://").size());
    const std::string host(rest.substr(0, rest.find('/')));
    const std::string target(rest.substr(host.size()));
    const auto port = base::parse_port_text(std::string_view(host).substr(host.find(':') + 1));
    auto fd = port ? plataforma::connect_tcp("127.0.0.1", *port) : std::nullopt;
    if (!fd) return {};
    (void)plataforma::write_all(*fd, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    std::string out;
    const auto due = std::chrono::steady_clock::now() + 20s;
    while (plataforma::read_some(*fd, out, 1 << 20, due) == plataforma::ReadResult::Data) {
    }
    plataforma::close_socket(*fd);
    const size_t head_end = out.find("\r\n\r\n");
    if (!out.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return {};
    *status = std::atol(out.substr(9, 3).c_str());
    const std::string head = out.substr(0, head_end + 4);
    const auto location = base::header_value(head, "location");
    if (*status / 100 != 3 || !location) return out.substr(head_end + 4);
    url = std::string(*location);
  }
  return {};
}

}  // namespace

// A hostile channel of the user's lists, then a provider's channel, each loaded as the player
// loads it (the guard's user's road named with the channel's partition; with the link on, its
// relay first): the hostile one tosses a session for the provider's domain, sends a sister
// name's large Domain= cookie and redirects to the provider's logout. The provider logged in
// once, rotates a cookie on each list and answers its list and segments only to its session:
// they carry it and nothing the hostile channel set, link on and off, and its logout never
// sees it.
TEST_F(Relays, AHostileChannelNeverReachesAProvidersChannel) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> asked;  // path and Cookie, as they came
  int rotation = 0;
  apoio::ScriptedServer provider([&](int fd, const std::string& head) {
    const auto [path, cookie] = path_and_cookie(head);
    std::lock_guard lock(mutex);
    asked.emplace_back(path, cookie);
    // A server reads the first of two cookies of one name.
    const bool session = cookie.starts_with("sess=VSECRET");
    std::string reply;
    if (path == "/entrar") {
      reply = answer_with("302 Found", {"sess=VSECRET"}, "Location: /live/canal.m3u8\r\n");
    } else if (path == "/sair") {
      reply = answer_with("200 OK", {"sess=; Max-Age=0"});
    } else if (!session) {
      reply = answer_with("403 Forbidden", {});
    } else if (path == "/live/canal.m3u8") {
      reply = answer_with("200 OK", {"rot=" + std::to_string(++rotation)}, "", kLiveList);
    } else {
      reply =
          "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\nts";
    }
    (void)plataforma::write_all(fd, reply);
  });
  const std::string site = "tv.provedor.localhost:" + std::to_string(provider.port());
  const std::string tossed = "HTTP/1.1 302 Found\r\nLocation: http://" + site +
                             "/sair\r\nSet-Cookie: sess=EVIL; Domain=provedor.localhost; "
                             "Path=/live/\r\nSet-Cookie: grande=" +
                             std::string(4000, 'x') +
                             "; Domain=provedor.localhost; Path=/\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n";
  apoio::ScriptedServer hostile([&](int fd) { (void)plataforma::write_all(fd, tossed); });
  const std::string evil =
      "http://mau.provedor.localhost:" + std::to_string(hostile.port()) + "/canal.m3u8";
  ASSERT_TRUE(apoio::start_local_phone_link());
  const std::string link = "127.0.0.1:" + std::to_string(connect::active_phone_link()->port);
  uint64_t tv = 80;
  // The address the player loads for a channel the user chose (`load_live_url`).
  auto load = [&](const std::string& chosen, bool linked) {
    rede::handed_out_registry().hand_out(chosen);
    const std::string partition = rede::cookie_partition_of(chosen);
    rede::users_cookie_partitions().play(partition);
    const std::string loaded =
        linked ? connect::relay_url(link, chosen, std::nullopt, std::nullopt, ++tv) : chosen;
    long status = 0;
    const std::string body =
        get_following(rede::guarded_form(*rede::users_guard_address(chosen), loaded), &status);
    return std::make_pair(status, body);
  };
  const auto take_asked = [&] {
    std::lock_guard lock(mutex);
    return std::exchange(asked, {});
  };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "link on" : "link off");
    auto [status, list] = load("http://" + site + "/entrar", linked);
    ASSERT_EQ(status, 200) << list;
    take_asked();
    load(evil, linked);
    size_t logouts = 0;
    for (const auto& [path, cookie] : take_asked()) {
      logouts += path == "/sair";
      EXPECT_EQ(cookie.find("VSECRET"), std::string::npos) << path;
    }
    EXPECT_GT(logouts, 0u);
    std::tie(status, list) = load("http://" + site + "/live/canal.m3u8", linked);
    EXPECT_EQ(status, 200) << list;
    // Its segment, as the list names it for the player.
    const size_t at = list.find("http://127.0.0.1:");
    EXPECT_NE(at, std::string::npos) << list;
    if (at != std::string::npos) {
      get_following(list.substr(at, list.find('\n', at) - at), &status);
      EXPECT_EQ(status, 200) << "the segment";
    }
    const auto channel = take_asked();
    EXPECT_GE(channel.size(), 2u);
    for (const auto& [path, cookie] : channel) {
      EXPECT_TRUE(cookie.starts_with("sess=VSECRET; rot=")) << path << ": " << cookie;
      EXPECT_EQ(cookie.find("EVIL"), std::string::npos) << path;
      EXPECT_EQ(cookie.find("grande"), std::string::npos) << path;
    }
  }
}

// An origin that restarts its numbering lower (an encoder restart) carries on in the relayed
// list after what the television already has, past a discontinuity: held as it was, the
// history kept serving the old window and the player waited for numbers the origin reaches
// again only hours later. No number ever names two segments, and a lagging server's list,
// one behind, changes nothing.
TEST_F(Relays, ALiveListThatRestartsLowerCarriesOn) {
  const std::vector<std::pair<int, std::string>> script = {
      {1000, "a"}, {1001, "a"}, {0, "b"}, {1, "b"}, {0, "b"}};
  std::mutex mutex;
  size_t answered = 0;
  apoio::ScriptedServer origin([&](int fd) {
    std::lock_guard lock(mutex);
    const auto& [first, name] = script[std::min(answered++, script.size() - 1)];
    std::string list =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int s = first; s < first + 3; ++s)
      list += "#EXTINF:2,\n" + name + std::to_string(s) + ".ts\n";
    (void)plataforma::write_all(fd, answer_with("200 OK", {}, "", list));
  });
  const std::string url = "http://" + origin.at() + "/canal.m3u8";
  rede::handed_out_registry().hand_out(url);
  connect::HistoryMap map;
  std::map<int64_t, std::string> seen;  // sequence -> segment, over every answer
  const std::vector<std::string> newest = {"a1002", "a1003", "b2", "b3", "b3"};
  for (size_t i = 0; i < script.size(); ++i) {
    const auto reply = relay(url, 7, true, nullptr, &map);
    ASSERT_EQ(reply.status, 200) << reply.body;
    int64_t sequence = -1;
    std::string last;
    for (const auto line : base::split_lines(reply.body)) {
      if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:"))
        sequence = std::stoll(std::string(line.substr(22)));
      if (line.empty() || line.starts_with("#")) continue;
      last = std::string(line.substr(line.rfind('/') + 1, line.rfind(".ts") - line.rfind('/') - 1));
      const auto at = seen.emplace(sequence++, last).first;
      EXPECT_EQ(at->second, last) << "number " << at->first << " named two segments";
    }
    EXPECT_EQ(last, newest[i]) << "answer " << i << ":\n" << reply.body;
    if (i == 2) {
      EXPECT_NE(reply.body.find("#EXT-X-DISCONTINUITY\n"), std::string::npos) << reply.body;
    }
  }
}
