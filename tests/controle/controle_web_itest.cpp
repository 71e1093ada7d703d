// The web remote server on 127.0.0.1 and a free port, spoken to over real sockets; keys
// and digits must arrive on a real worker channel.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "apoio/apoio.h"
#include "base/servidor_local.h"
#include "controle/controle_web/pagina.h"
#include "controle/controle_web/servidor.h"
#include "plataforma/rede.h"

using namespace controle;
using namespace std::chrono_literals;

namespace {

// Each test gets its own server on loopback and its own worker channel, and keeps the receiving
// end. A test sends raw bytes, compares the whole answer, then drains the channel to see what the
// GUI thread would have been handed.
class WebRemoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ch = nucleo::WorkerChannel::create();
    receiver_ = std::move(ch.receiver);
    WebRemoteConfig c;
    c.bind_address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the tests must ask server_->port() for the
    // number, both to connect and to build the expected /info body.
    c.port = 0;
    c.sender = ch.sender;
    std::string error;
    server_ = WebRemoteServer::start(std::move(c), &error);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without a null check.
    ASSERT_TRUE(server_) << error;
  }

  // The caller owns the descriptor and must hand it to read_to_end or close it. A failed
  // connection is recorded and gives -1, because ASSERT macros cannot be used in a function that
  // returns a value.
  int connect_socket() {
    auto fd = plataforma::connect_tcp("127.0.0.1", server_->port());
    EXPECT_TRUE(fd);
    return fd.value_or(-1);
  }

  // A failed write returns from this helper only; the calling test is marked as failed but goes
  // on.
  static void send_text(int fd, std::string_view s) { ASSERT_TRUE(plataforma::write_all(fd, s)); }

  // Everything until the server closes (or `limit` passes).
  static std::string read_to_end(int fd, std::chrono::milliseconds limit = 6000ms) {
    std::string out;
    // One deadline for the whole answer, not a new one for each read, so a server that trickles
    // bytes cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Any result other than Data ends the loop, so a closed connection and a passed deadline both
    // return what has arrived so far. A test that has to tell them apart must measure the time
    // too.
    while (plataforma::read_some(fd, out, 1 << 20, deadline) == plataforma::ReadResult::Data) {
    }
    plataforma::close_socket(fd);
    return out;
  }

  // Works without parsing Content-Length because the server closes after each reply; a connection
  // kept open would hold this until the limit.
  std::string exchange(std::string_view request) {
    int fd = connect_socket();
    send_text(fd, request);
    return read_to_end(fd);
  }

  // Empties the channel without waiting, so a second call gives only what came later. The tests
  // call it after reading the reply, which relies on the server putting the input on the channel
  // before it answers.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    while (auto m = receiver_.try_receive()) {
      if (auto* k = std::get_if<nucleo::RemoteKeyPressed>(&*m))
        out.push_back("key " + std::to_string(static_cast<int>(k->key)));
      else if (auto* t = std::get_if<nucleo::RemoteTextTyped>(&*m))
        out.push_back("text " + t->text);
      else
        out.push_back("other");
    }
    return out;
  }

  // Builds the exact bytes expected, with header order and lower-case names included: an "ok" body
  // gives content-length: 2. Statuses other than 200 and 400 get the phrase of 404, so a new
  // status needs its phrase added here.
  static std::string reply(int status, std::string type, std::string body) {
    const char* phrase = status == 200 ? " OK" : status == 400 ? " Bad Request" : " Not Found";
    return "HTTP/1.1 " + std::to_string(status) + phrase + "\r\ncontent-type: " + type +
           "\r\ncontent-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" +
           body;
  }

  // The word goes into the JSON without escaping, so it must hold no quotes. For "down" the body
  // is 16 bytes, counting the space after the colon.
  static std::string command(std::string_view word) {
    std::string body = "{\"acao\": \"" + std::string(word) + "\"}";
    return "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Declared before server_ and so destroyed after it: the server, which holds the sender, is gone
  // before the receiving end is.
  nucleo::WorkerReceiver receiver_;
  std::unique_ptr<WebRemoteServer> server_;
};

// Resident memory of the whole process, which includes the server's threads. The number starts
// after the six characters of "VmRSS:"; stoul skips the blanks and stops at the unit. Gives 0 when
// the line cannot be found.
size_t rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

}  // namespace

TEST_F(WebRemoteServerTest, EveryRouteByteForByte) {
  std::string port = std::to_string(server_->port());
  EXPECT_EQ(
      exchange("GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"),
      reply(200, "application/json",
            R"({"nome":"Quorvex","versao":"2.5.4","porta":)" + port + R"(,"tipo":"quorvex-pc"})"));
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n"),
            reply(200, "text/html; charset=utf-8", std::string(web_remote_page())));
  // A request with no Host header is still routed; it gets the plain 404 of an unknown path.
  EXPECT_EQ(exchange("GET /nada HTTP/1.1\r\n\r\n"), reply(404, "text/plain", "nada aqui"));
  EXPECT_EQ(exchange("GET /hls?u=ftp://x/a.m3u8 HTTP/1.1\r\n\r\n"),
            reply(400, "text/plain", "url?"));
  EXPECT_EQ(exchange(command("down")), reply(200, "text/plain", "ok"));
  EXPECT_EQ(exchange(command("num7")), reply(200, "text/plain", "ok"));
  // Action words are case-sensitive, so "OK" is refused although "ok" exists, and it must leave
  // nothing on the channel.
  EXPECT_EQ(exchange(command("OK")), reply(404, "text/plain", "acao desconhecida"));
  // Three commands were posted but only two messages arrive, in order. The digit comes as text
  // rather than as a key.
  EXPECT_EQ(received(),
            (std::vector<std::string>{
                "key " + std::to_string(static_cast<int>(nucleo::Key::ArrowDown)), "text 7"}));
}

TEST_F(WebRemoteServerTest, BodyInASecondWriteIsUnderstood) {
  std::string request = command("ok");
  // The +4 steps past the blank line, so the first write holds the complete headers and not one
  // byte of the body.
  size_t head = request.find("\r\n\r\n") + 4;
  int fd = connect_socket();
  send_text(fd, request.substr(0, head));
  // Without the pause the two writes could reach the server in a single read, and waiting for the
  // rest of the body would go unchecked.
  std::this_thread::sleep_for(100ms);
  send_text(fd, request.substr(head));
  EXPECT_EQ(read_to_end(fd), reply(200, "text/plain", "ok"));
  EXPECT_EQ(
      received(),
      (std::vector<std::string>{"key " + std::to_string(static_cast<int>(nucleo::Key::Enter))}));
}

// Each request departs from an accepted one in a single point: a foreign Host, a foreign Origin,
// or a content type that a browser form can post across sites without asking first. All three get
// the same answer as an unknown path.
TEST_F(WebRemoteServerTest, ForeignHostsAndPagesAreRefusedAndSendNothing) {
  std::string body = R"({"acao":"up"})";
  std::string len = std::to_string(body.size());
  for (std::string request : {
           "POST /cmd HTTP/1.1\r\nHost: rebind.example\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
               len + "\r\n\r\n" + body,
           "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
               len + "\r\n\r\n" + body,
           "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
           "Content-Length: " +
               len + "\r\n\r\n" + body,
       })
    EXPECT_EQ(exchange(request), reply(404, "text/plain", "nada aqui")) << request;
  EXPECT_TRUE(received().empty());
}

// Sanitizer runtimes add shadow memory for every thread and page they see; a buffer sized by
// the request's Content-Length would still be far past either bound.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t kRssGrowthKib = 8192;
#else
// The request below declares 1073741824 bytes, which is 1048576 KiB, or 1024 times this bound.
constexpr size_t kRssGrowthKib = 1024;
#endif

TEST_F(WebRemoteServerTest, HugeOrEndlessRequestsEndQuickly) {
  // Taken after SetUp has started the server, so its start-up cost is not counted as growth.
  size_t before = rss_kib();
  auto start = std::chrono::steady_clock::now();
  int fd = connect_socket();
  send_text(fd,
            "POST /cmd HTTP/1.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 1073741824\r\n\r\n");
  // Only 4096 bytes of the promised gigabyte are sent, so the reply has to come without waiting
  // for the rest.
  send_text(fd, std::string(4096, 'x'));
  // The first 22 characters are exactly the status line without its line break.
  EXPECT_EQ(read_to_end(fd).substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_LT(rss_kib(), before + kRssGrowthKib);

  // Headers that never end: closed without a reply once the deadline both servers share
  // passes.
  start = std::chrono::steady_clock::now();
  fd = connect_socket();
  send_text(fd, "GET /info HTTP/1.1\r\nX: ");
  // An empty string would also come back if the reader itself gave up, which is why the elapsed
  // time is checked as well.
  EXPECT_EQ(read_to_end(fd, 8000ms), "");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, base::kRequestHeadDeadline - 300ms);
  EXPECT_LT(took, base::kRequestHeadDeadline + 800ms);
}

TEST_F(WebRemoteServerTest, ConnectThenCloseLeavesTheServerServing) {
  // These connections close without sending a byte.
  for (int i = 0; i < 20; ++i) plataforma::close_socket(connect_socket());
  int half = connect_socket();
  send_text(half, "GET /in");
  // Ends only the sending side: the server sees the stream stop inside the request line, while
  // this end can still read whatever it answers.
  plataforma::shutdown_write(half);
  EXPECT_EQ(read_to_end(half), "");
  EXPECT_EQ(exchange("GET /nada HTTP/1.1\r\n\r\n"), reply(404, "text/plain", "nada aqui"));
}

// An address this computer does not have: the system's own reason and number come back,
// and the settings page shows the common reasons in Portuguese (a taken port it words itself).
TEST(WebRemoteListenFailures, TheReasonIsShownInPortuguese) {
  WebRemoteConfig c;
  c.bind_address = "192.0.2.1";  // a documentation address: never this computer's
  c.port = 0;
  std::string error;
  int number = 0;
  // Two outputs are filled on failure: the system's text in error and its errno value in number,
  // which the settings page's wording is chosen from.
  EXPECT_FALSE(WebRemoteServer::start(std::move(c), &error, &number));
  EXPECT_EQ(number, EADDRNOTAVAIL);
  EXPECT_EQ(error, std::strerror(EADDRNOTAVAIL));
  EXPECT_EQ(describe_listen_failure(8899, number).reason, "este computador não tem esse endereço");
  EXPECT_EQ(describe_listen_failure(8899, number).port, 8899);
  EXPECT_EQ(describe_listen_failure(80, EACCES).reason, "permissão negada para esta porta");
  // An empty reason marks a taken port for the settings page to word, whereas base's general table
  // does have a sentence for it.
  EXPECT_EQ(describe_listen_failure(8899, EADDRINUSE).reason, "");
  EXPECT_EQ(base::listen_failure_reason(EADDRINUSE), "a porta já está em uso por outro programa");
  EXPECT_EQ(base::listen_failure_reason(EMFILE), "arquivos abertos demais");
}

// The process's own server on a port someone else holds: no web remote, and the settings
// page can say which port it lacked.
TEST(WebRemoteProcessServer, ATakenPortIsReported) {
  std::string error;
  // Holds a port the system picked until the end of the test, so the start below must find it
  // taken.
  auto holder = plataforma::listen_tcp("127.0.0.1", 0, &error);
  ASSERT_TRUE(holder) << error;
  apoio::DataFolderScope data;
  // The process's server takes no config argument, so its address and port are given through the
  // environment before it starts.
  apoio::EnvScope env{{"QUORV_REMOTO_ENDERECO", "127.0.0.1"},
                      {"QUORV_REMOTO_PORTA", std::to_string(holder->port)}};
  auto ch = nucleo::WorkerChannel::create();
  // No start has been tried yet, hence no failure. This state belongs to the process, so an
  // earlier failed start in the same run would break the check.
  EXPECT_EQ(web_remote_listen_failure(), std::nullopt);
  start_web_remote_server_once(ch.sender);
  ASSERT_TRUE(web_remote_listen_failure());
  EXPECT_EQ(web_remote_listen_failure()->port, holder->port);
  EXPECT_EQ(web_remote_listen_failure()->reason, "");  // taken, not an error of the system's
  EXPECT_EQ(web_remote_address(), std::nullopt);
  EXPECT_EQ(web_remote_permission_prompt(), std::nullopt);
  plataforma::close_socket(holder->fd);
}
