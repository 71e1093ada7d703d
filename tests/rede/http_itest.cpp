// The HTTP helpers against real local servers on 127.0.0.1: the fixture data service,
// and for a stalled body a small socket server of this file.
#include "rede/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Runs each HTTP helper against a data service on loopback and checks what the caller gets back
// and, from the service's request log, what was really sent. The fixture shares one directory and
// one service across its tests; a test adds rules for statuses, redirects, gzip or delays, calls
// the helpers, then may read the log. Failures are expected as an empty optional or a null reader.
// The time-out tests shorten one limit at a time and measure elapsed time, using a raw socket
// server where the body must stall halfway.
class HttpHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new apoio::TempDir();
    const auto& r = root_->path();
    apoio::write_all(r / "texto.txt", "olá, mundo");
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the text helpers must reject this
    // file while the byte helper returns it.
    apoio::write_all(r / "invalido.txt", "abc\xff\xfe");
    apoio::write_all(r / "doc.json", R"({"a": [1, 2]})");
    std::string big;
    // The alphabet repeats every 26 bytes, which divides neither 512 nor 700, so a block lost or
    // read twice shifts the letters and the comparison fails. The last byte, at 4999, is 'h' (4999
    // % 26 = 7).
    for (int i = 0; i < 5000; ++i) big += static_cast<char>('a' + i % 26);
    apoio::write_all(r / "grande.txt", big);
    apoio::write_all(r / "mirror" / "vod" / "radios.txt", "R|http://r\n");
    service_ = new apoio::FixtureService(r);
  }
  static void TearDownTestSuite() {
    // The service goes before the directory it serves from.
    delete service_;
    delete root_;
  }
  // Tests count requests exactly, so what an earlier test left in the log must not be there.
  void SetUp() override { service_->clear(); }

  static std::string url(const std::string& path) { return service_->url(path); }
  static std::string big() { return apoio::read_all(root_->path() / "grande.txt"); }

  static apoio::TempDir* root_;
  static apoio::FixtureService* service_;
};
apoio::TempDir* HttpHelpers::root_ = nullptr;
apoio::FixtureService* HttpHelpers::service_ = nullptr;

TEST_F(HttpHelpers, EndpointTable) {
  service_->rule({{"caminho", "/gz.txt"}, {"corpo", "comprimido ção"}, {"gzip", true}});
  service_->rule({{"caminho", "/erro"}, {"status", 500}, {"corpo", "página de erro"}});
  service_->rule(
      {{"caminho", "/volta"}, {"status", 302}, {"cabecalhos", {{"Location", "/texto.txt"}}}});
  service_->rule({{"caminho", "/laco"}, {"status", 302}, {"cabecalhos", {{"Location", "/laco"}}}});
  // On Linux this file is normally there to read, so a redirect that was followed would show its
  // text instead of nothing.
  service_->rule({{"caminho", "/arquivo"},
                  {"status", 302},
                  {"cabecalhos", {{"Location", "file:///etc/hostname"}}}});
  // A marker no case has as its body, so an absent result can't be mistaken for an empty one in
  // the comparison.
  const std::string none = "<nada>";
  auto show = [&](const std::optional<std::string>& s) { return s ? *s : none; };
  // dump() writes without spaces, which is why the document {"a": [1, 2]} is expected as
  // {"a":[1,2]}.
  auto show_json = [&](const std::optional<nlohmann::json>& j) { return j ? j->dump() : none; };
  const struct {
    std::string path;
    std::string text, json;
    const char* why;
  } cases[] = {
      {"/texto.txt", "olá, mundo", none, "text; not JSON"},
      {"/doc.json", R"({"a": [1, 2]})", R"({"a":[1,2]})", "JSON document"},
      {"/nao-existe", none, none, "404 gives nothing, never the error page"},
      {"/erro", none, none, "500 with a body gives nothing"},
      {"/invalido.txt", none, none, "not UTF-8"},
      {"/gz.txt", "comprimido ção", none, "gzip body decoded"},
      {"/volta", "olá, mundo", none, "redirect followed"},
      {"/laco", none, none, "more than 10 redirects"},
      {"/arquivo", none, none, "redirect to file:// refused"},
  };
  // The standard and the fresh agent must agree on every row, for text and for JSON; a body that
  // is good text but doesn't parse still gives nothing as JSON.
  for (const auto& c : cases) {
    EXPECT_EQ(show(rede::http_get_text(url(c.path))), c.text) << c.why;
    EXPECT_EQ(show(rede::http_get_text_fresh_agent(url(c.path))), c.text) << c.why;
    EXPECT_EQ(show_json(rede::http_get_json(url(c.path))), c.json) << c.why;
    EXPECT_EQ(show_json(rede::http_get_json_fresh_agent(url(c.path))), c.json) << c.why;
  }
  // The scheme is also refused when the caller names it directly, not just when a redirect leads
  // there.
  EXPECT_FALSE(rede::http_get_text("file:///etc/hostname").has_value());
  EXPECT_FALSE(rede::http_get_bytes_limited("file:///etc/hostname", 10).has_value());
  EXPECT_FALSE(rede::http_get_reader("file:///etc/hostname"));
  EXPECT_FALSE(rede::http_get_text("ftp://127.0.0.1/x").has_value());
  EXPECT_FALSE(rede::http_get_text("não é endereço").has_value());
}

TEST_F(HttpHelpers, BytesLimited) {
  const std::string body = big();
  EXPECT_EQ(rede::http_get_bytes_limited(url("/grande.txt"), 512), body.substr(0, 512));
  // A limit equal to the size, 5000 bytes, is the boundary: nothing may be cut.
  EXPECT_EQ(rede::http_get_bytes_limited(url("/grande.txt"), body.size()), body);
  // The limit is a ceiling and not a required length: this body is 11 bytes, "á" taking two.
  EXPECT_EQ(rede::http_get_bytes_limited(url("/texto.txt"), 512), "olá, mundo");
  EXPECT_EQ(rede::http_get_bytes_limited(url("/invalido.txt"), 512), "abc\xff\xfe")
      << "bytes are not checked for UTF-8";
  EXPECT_FALSE(rede::http_get_bytes_limited(url("/nao-existe"), 512).has_value());
}

TEST_F(HttpHelpers, Reader) {
  auto reader = rede::http_get_reader(url("/grande.txt"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->status(), 200);
  std::string got;
  // 5000 bytes don't divide by 700: even with full reads the eighth brings only 100, so a short
  // last block is covered.
  char buf[700];
  while (true) {
    auto n = reader->read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value());
    // Zero bytes means the end of the body, while an empty optional means an error; the loop must
    // keep the two apart.
    if (*n == 0) break;
    ASSERT_LE(*n, sizeof buf);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, big());
  EXPECT_EQ(reader->read(buf, sizeof buf), std::optional<size_t>(0)) << "end stays the end";

  EXPECT_FALSE(rede::http_get_reader(url("/nao-existe")));
  service_->rule({{"caminho", "/erro"}, {"status", 503}, {"corpo", "x"}});
  EXPECT_FALSE(rede::http_get_reader(url("/erro")));
  service_->rule(
      {{"caminho", "/volta"}, {"status", 301}, {"cabecalhos", {{"Location", "/doc.json"}}}});
  auto redirected = rede::http_get_reader(url("/volta"));
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->read_all(), std::optional<std::string>(R"({"a": [1, 2]})"));
}

TEST_F(HttpHelpers, RequestCarriesBrowserAgentAndAsksForGzip) {
  ASSERT_TRUE(rede::http_get_text(url("/texto.txt")));
  ASSERT_TRUE(rede::http_get_json_fresh_agent(url("/doc.json")));
  auto log = service_->requests();
  // One request per call: an unseen retry or probe would show here.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r["cabecalhos"]["User-Agent"],
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/126.0 Safari/537.36");
    EXPECT_NE(r["cabecalhos"]["Accept-Encoding"].get<std::string>().find("gzip"),
              std::string::npos);
  }
}

TEST_F(HttpHelpers, HeaderLinesWithLineBreaksAreRefusedUnsent) {
  // Header values carry outside text (a configured token): a line break in one would let
  // it add header lines of its own.
  const struct {
    // A std::string and not a C string, because the row with a NUL would otherwise stop at it and
    // lose the part under test; its literal carries the s suffix for the same reason.
    std::string line;
    bool sent;
  } cases[] = {
      {"Authorization: Bearer abc", true},
      {"Authorization: Bearer abc\r\nX-Injetado: sim", false},
      {"Authorization: Bearer abc\nX-Injetado: sim", false},
      {"Authorization: Bearer abc\rX-Injetado: sim", false},
      {"Authorization: Bearer abc\0X-Injetado: sim"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Emptied for each row, so the count below belongs to this row alone.
    service_->clear();
    auto agent = rede::build_fresh_agent_config();
    agent.headers.push_back(c.line);
    EXPECT_EQ(rede::http_get_text(agent, url("/texto.txt")).has_value(), c.sent);
    const auto log = service_->requests();
    // An empty result isn't enough for a refused line: the log proves that no request left at all.
    EXPECT_EQ(log.size(), c.sent ? 1u : 0u);
    for (const auto& r : log) {
      EXPECT_EQ(r["cabecalhos"]["Authorization"], "Bearer abc");
      EXPECT_FALSE(r["cabecalhos"].contains("X-Injetado"));
    }
  }
}

TEST_F(HttpHelpers, AgentConfigurations) {
  const auto standard = rede::build_http_agent_config();
  EXPECT_EQ(standard.connect_timeout, 15s);
  EXPECT_EQ(standard.head_timeout, 45s);
  EXPECT_EQ(standard.body_timeout, 300s);
  // The two configurations mirror each other: this one limits each phase and leaves the overall
  // limit at zero, the fresh one sets only the overall limit.
  EXPECT_EQ(standard.overall_timeout.count(), 0);
  EXPECT_EQ(standard.user_agent.size(), 107u);
  const auto fresh = rede::build_fresh_agent_config();
  EXPECT_EQ(fresh.overall_timeout, 8s);
  EXPECT_EQ(fresh.connect_timeout.count() + fresh.head_timeout.count() + fresh.body_timeout.count(),
            0);
  EXPECT_EQ(fresh.user_agent, standard.user_agent);
}

TEST_F(HttpHelpers, ServerThatNeverAnswersEndsAtTheHeadTimeOut) {
  // The file exists: a call that waited for the answer would get its text.
  service_->rule({{"caminho", "/texto.txt"}, {"atraso", 8.0}});
  auto agent = rede::build_http_agent_config();
  // Only this limit is shortened; the others stay at 15 s or more, so an end within 5 s can't come
  // from them.
  agent.head_timeout = 1s;
  auto fresh = rede::build_fresh_agent_config();
  fresh.overall_timeout = 1s;
  const struct {
    std::function<bool()> call;  // true when something came back
    const char* why;
  } cases[] = {
      {[&] { return rede::http_get_text(agent, url("/texto.txt")).has_value(); }, "text"},
      {[&] { return rede::http_get_reader(agent, url("/texto.txt")) != nullptr; }, "reader"},
      {[&] { return rede::http_get_text(fresh, url("/texto.txt")).has_value(); }, "fresh agent"},
  };
  for (const auto& c : cases) {
    const auto t0 = Clock::now();
    EXPECT_FALSE(c.call()) << c.why;
    const auto took = Clock::now() - t0;
    // Without a lower bound, a call that failed at once for some other reason would pass; 100 ms
    // are left for timer slack.
    EXPECT_GE(took, 900ms) << c.why;
    EXPECT_LT(took, 5s) << c.why;  // well before the answer at 8 s
  }
}

// Sends a response head and a few body bytes, then holds the connection open silently.
class StalledBodyServer {
 public:
  // Binds to port 0, so the kernel picks a free port, and reads it back with getsockname.
  // Listening starts before the constructor returns, so a client may connect at once, even before
  // the thread reaches accept.
  StalledBodyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] {
      // Two connections are enough for the test: one for the text call, one for the reader.
      for (int served = 0; served < 2 && !stop_; ++served) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)!::read(c, buf, sizeof buf);
        // The head promises 1000 bytes and only the 7 of "começo" follow, so the client keeps
        // waiting for 993. The write leaves out the literal's closing NUL.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\ncomeço";
        (void)!::write(c, reply, sizeof reply - 1);
        // Kept open on purpose: closing it would end the body early, which is a different failure
        // from a stall.
        clients_.push_back(c);
      }
    });
  }
  // Order matters: shutdown wakes a thread blocked in accept, the join then makes clients_ safe to
  // read from here, and only after that are the descriptors closed.
  ~StalledBodyServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/lento"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

TEST(HttpBodyTimeOut, StalledBodyEndsAtTheBodyTimeOut) {
  StalledBodyServer server;
  auto agent = rede::build_http_agent_config();
  // The default is 300 s, so ending within 5 s shows that this limit was the one applied.
  agent.body_timeout = 1s;
  auto t0 = Clock::now();
  // The head and some bytes did arrive, but a body that is cut short is not handed over as text.
  EXPECT_FALSE(rede::http_get_text(agent, server.url()).has_value());
  EXPECT_LT(Clock::now() - t0, 5s);

  auto reader = rede::http_get_reader(agent, server.url());
  ASSERT_TRUE(reader) << "the head arrived: the reader is handed back";
  char buf[64];
  auto n = reader->read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "começo");
  t0 = Clock::now();
  // An empty optional and not zero: a caller that took the stall for the end would accept 7 of
  // 1000 bytes as complete.
  EXPECT_FALSE(reader->read(buf, sizeof buf).has_value()) << "the stall becomes an error";
  EXPECT_LT(Clock::now() - t0, 5s);
}

TEST_F(HttpHelpers, DataMirror) {
  base::Config config;
  // The configuration is shared by the process, so the test first installs a default one, which
  // names no data service.
  base::set_config_for_tests(config);
  EXPECT_FALSE(rede::http_get_data_mirror("vod/radios.txt").has_value());
  EXPECT_EQ(service_->requests().size(), 0u) << "no service configured: nothing is asked";

  config.data_service = service_->base();
  base::set_config_for_tests(config);
  EXPECT_EQ(rede::data_mirror_url("vod/radios.txt"), service_->base() + "/mirror/vod/radios.txt");
  EXPECT_EQ(rede::http_get_data_mirror("vod/radios.txt"), "R|http://r\n");
  EXPECT_FALSE(rede::http_get_data_mirror("nao-existe.txt").has_value());
  auto log = service_->requests();
  // The call made without a service left no entry, so the log holds just the two mirror requests,
  // in the order they were made.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["caminho"], "/mirror/vod/radios.txt");
  EXPECT_EQ(log[1]["caminho"], "/mirror/nao-existe.txt");
  // Puts the default back, so later tests in this process don't ask this service for mirror files.
  base::set_config_for_tests(base::Config{});
}

}  // namespace
