/*
 * Checks the web remote's request handling by calling its functions on strings and addresses,
 * without starting a server. Bytes go first through scan_request, which says whether a request is
 * whole, incomplete or refused; only a whole one may be passed to the router, which gives a
 * status, a body and perhaps an input for the app. The steps the router depends on, such as peer,
 * Host and Origin checks, action words and query values, also have tables of their own. The last
 * test ties the page's buttons to the action table, so the two must change together.
 */
#include <gtest/gtest.h>

#include "apoio/endereco.h"
#include "controle/controle_web/pagina.h"
#include "controle/controle_web/pedido.h"
#include "controle/controle_web/servidor.h"

using namespace controle;
using nucleo::Key;
using State = RequestScan::State;

namespace {

// Scans and routes in one call. The request must scan as Whole, so a row whose Content-Length
// promises more than its body fails here with its bytes printed. The 8899 given here is the port
// that /info reports.
WebReply route(const std::string& request, bool trusted = true) {
  auto scan = scan_request(request);
  EXPECT_EQ(scan.state, State::Whole) << request;
  return route_web_remote_request(request, scan, RouteContext{8899, "sala"}, trusted);
}

// Computes Content-Length from the body, so an empty body is still a whole request. The
// content-type name is written in lower case on purpose of the lookup, which ignores case; Host is
// a numeric address, which passes the Host check.
std::string post(std::string body, std::string type = "application/json") {
  return "POST /cmd HTTP/1.1\r\nHost: 192.168.0.5:8899\r\ncontent-type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

using apoio::ip;

}  // namespace

// Large lengths are refused from the headers alone: 8190 and 1073741824 are turned down before any
// body byte arrives. Negative or partly numeric lengths, two different lengths and chunked bodies
// are refused rather than interpreted. A request line of more than 8200 bytes without an end is
// refused too, instead of asking for more for ever.
TEST(WebRemoteRequest, ScanWaitsForHeadersAndBodyAndRefusesWhatItWillNotRead) {
  struct Case {
    std::string bytes;
    State state;
  } cases[] = {
      {"", State::NeedMore},
      {"GET / HTTP/1.1\r\nHost: a\r\n", State::NeedMore},
      {"GET / HTTP/1.1\r\n\r\n", State::Whole},
      {"POST /cmd HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", State::NeedMore},
      {"POST /cmd HTTP/1.1\r\ncontent-length:  4 \r\n\r\nabcd", State::Whole},
      {"POST /cmd HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n", State::Refused},
      {"POST /cmd HTTP/1.1\r\nContent-Length: 8190\r\n\r\n", State::Refused},
      {"POST /cmd HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::Refused},
      {"POST /cmd HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", State::Refused},
      {"POST /cmd HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", State::Refused},
      {"POST /cmd HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", State::Refused},
      {"GET /" + std::string(8200, 'a'), State::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_request(c.bytes).state, c.state) << c.bytes;
  auto s = scan_request("POST /cmd HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdEXTRA");
  EXPECT_EQ(s.header_end, 41u);
  // The length comes from the header; the bytes of "EXTRA" after it do not belong to the body.
  EXPECT_EQ(s.body_length, 4u);
}

TEST(WebRemoteRequest, HeaderNamesIgnoreCase) {
  std::string head = "GET / HTTP/1.1\r\nHOST:  a.b \r\nX-Host: no\r\n\r\n";
  // The name has to match in full, so X-Host is not taken for host, and the blanks around the
  // value are removed.
  EXPECT_EQ(header_value(head, "host"), "a.b");
  EXPECT_EQ(header_value(head, "origin"), std::nullopt);
  // The request line is not a header.
  EXPECT_EQ(header_value("GET /x: y HTTP/1.1\r\n\r\n", "get /x"), std::nullopt);
}

// The rows sit on the edges of the ranges: 172.16 to 172.31 pass while 172.15 and 172.32 do not,
// and febf:: is the last link-local prefix before fec0::. An IPv4 address mapped into IPv6 is
// judged by the IPv4 address inside it, and the unspecified addresses are refused.
TEST(WebRemotePeers, OnlyLoopbackAndPrivateRanges) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"172.15.0.1", false},
      {"192.168.1.1", true},
      {"192.169.1.1", false},
      {"169.254.3.4", true},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"fc00::1", true},
      {"fd12::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"2001:db8::1", false},
      {"::ffff:192.168.0.2", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", true},
      {"::", false},
  };
  for (const auto& c : cases) EXPECT_EQ(peer_allowed(ip(c.address)), c.allowed) << c.address;
  EXPECT_TRUE(is_loopback(ip("::ffff:127.0.0.1")));
  EXPECT_FALSE(is_loopback(ip("10.0.0.1")));
}

// A page reached through a domain name pointed at this computer still sends that name in Host, so
// only numeric addresses, localhost and the computer's own name pass. An Origin, when present,
// must be this server over plain http.
TEST(WebRemotePeers, HostAndOriginStopRebindingAndForeignPages) {
  using O = std::optional<std::string_view>;
  // nullopt stands for a header that was not sent, which is allowed; an empty Host was sent and is
  // refused. A colon must be followed by a numeric port, and the computer's name is compared
  // without regard to case.
  struct Case {
    O host, origin;
    bool allowed;
  } cases[] = {
      {std::nullopt, std::nullopt, true},
      {"192.168.0.5", std::nullopt, true},
      {"192.168.0.5:8899", "http://192.168.0.5:8899", true},
      {"[::1]:8899", std::nullopt, true},
      {"localhost:8899", "http://localhost:8899", true},
      {"SALA:8899", std::nullopt, true},
      {"rebind.example", std::nullopt, false},
      {"rebind.example:8899", std::nullopt, false},
      {"192.168.0.5:8899", "http://evil.example", false},
      {"192.168.0.5:8899", "https://192.168.0.5:8899", false},
      {"192.168.0.5:8899", "null", false},
      {std::nullopt, "http://evil.example", false},
      {"192.168.0.5:", std::nullopt, false},
      {"192.168.0.5:x", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_and_origin_allowed(c.host, c.origin, "sala"), c.allowed)
        << c.host.value_or("-") << " " << c.origin.value_or("-");
  // With no computer name known, a bare name has nothing to match and is refused.
  EXPECT_FALSE(host_and_origin_allowed("sala", std::nullopt, ""));
}

TEST(WebRemoteActions, EveryWordOfTheTable) {
  struct Case {
    const char* word;
    Key key;
  } keys[] = {
      {"up", Key::ArrowUp},       {"down", Key::ArrowDown}, {"left", Key::ArrowLeft},
      {"right", Key::ArrowRight}, {"ok", Key::Enter},       {"back", Key::Escape},
      {"tab", Key::Tab},          {"pgup", Key::PageUp},    {"pgdn", Key::PageDown},
      {"play", Key::Space},       {"mudo", Key::M},         {"guia", Key::G},
      {"volup", Key::Plus},       {"voldown", Key::Minus},  {"lista", Key::L},
      {"cheia", Key::F},          {"ficha", Key::I},        {"favoritar", Key::S},
      {"episodios", Key::E},
  };
  // The result is an optional variant: these words give a Key, while the digits below give text.
  for (const auto& c : keys) {
    auto in = web_remote_action_input(c.word);
    ASSERT_TRUE(in && std::holds_alternative<Key>(*in)) << c.word;
    EXPECT_EQ(std::get<Key>(*in), c.key) << c.word;
  }
  // "num" plus one digit gives that digit as text: "num7" becomes "7".
  for (char d = '0'; d <= '9'; ++d) {
    auto in = web_remote_action_input(std::string("num") + d);
    ASSERT_TRUE(in && std::holds_alternative<std::string>(*in));
    EXPECT_EQ(std::get<std::string>(*in), std::string(1, d));
  }
  // Matching is exact: another case, a leading blank, a missing digit or a second digit gives no
  // input at all.
  for (const char* w : {"OK", "", "num", "num10", "numa", "Up", " up"})
    EXPECT_FALSE(web_remote_action_input(w)) << w;
}

// The body is searched as text rather than parsed as JSON. The word runs up to the next quote,
// even an escaped one, so a\"b stops after the backslash. A missing closing quote or an unquoted
// key gives an empty word, which the action table refuses.
TEST(WebRemoteActions, ActionWordIsTheFirstQuotedValueAfterTheKey) {
  struct Case {
    const char* body;
    const char* word;
  } cases[] = {
      {R"({"acao":"up"})", "up"},
      {R"({ "acao" :  "num5" })", "num5"},
      {R"({"x":"y","acao":"ok"})", "ok"},
      {R"({"acao":"a\"b"})", "a\\"},  // nothing is unescaped
      {R"({"acao":"up)", ""},
      {R"({"acao":)", ""},
      {R"({acao:"up"})", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_web_remote_action(c.body), c.word) << c.body;
}

// A plus becomes a blank and valid escapes are decoded, while broken ones such as %zz or a cut-off
// %4 stay as written. A missing name gives nullopt but u= gives an empty string. The byte from %ff
// is not valid UTF-8 and turns into the replacement character.
TEST(WebRemoteActions, QueryValues) {
  struct Case {
    const char* line;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"GET /hls?u=http%3A%2F%2Fa%2Fb.m3u8 HTTP/1.1", "u", "http://a/b.m3u8"},
      {"GET /hls?u=a+b%2x%zz%4 HTTP/1.1", "u", "a b%2x%zz%4"},
      {"GET /hls?xu=a&u=b HTTP/1.1", "u", "a"},
      {"GET /hls?r=x HTTP/1.1", "u", std::nullopt},
      {"GET /hls?u=&r=1", "u", ""},
      {"GET /hls?u=%ff", "u", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.line, c.name), c.value) << c.line;
}

// Paths are matched by their beginning, so /information answers like /info and /cmdline like /cmd.
// The method is case-sensitive. The content type ignores case and may carry a charset, but a POST
// without one is refused. An encoded line break in ua gives 400, since the decoded value would
// split a header.
TEST(WebRemoteRoutes, ByteExactPrefixes) {
  const std::string info =
      R"({"nome":"Quorvex","versao":"2.5.4","porta":8899,"tipo":"quorvex-pc"})";
  struct Case {
    std::string request;
    int status;
    std::string body;  // empty: the page
  } cases[] = {
      {"GET /info HTTP/1.1\r\n\r\n", 200, info},
      {"GET /information HTTP/1.1\r\n\r\n", 200, info},
      {"GET / HTTP/1.1\r\nHost: 10.0.0.2:8899\r\n\r\n", 200, ""},
      {"GET /index.html HTTP/1.1\r\n\r\n", 200, ""},
      {"GET /indexfoo HTTP/1.1\r\n\r\n", 200, ""},
      {"GET /other HTTP/1.1\r\n\r\n", 404, "nada aqui"},
      {"get /info HTTP/1.1\r\n\r\n", 404, "nada aqui"},
      {"GET /info HTTP/1.1\r\nHost: rebind.example\r\n\r\n", 404, "nada aqui"},
      {post(R"({"acao":"down"})"), 200, "ok"},
      {post(R"({"acao":"OK"})"), 404, "acao desconhecida"},
      {post(""), 404, "acao desconhecida"},
      {post(R"({"acao":"down"})", "Application/JSON; charset=utf-8"), 200, "ok"},
      {post(R"({"acao":"down"})", "text/plain"), 404, "nada aqui"},
      {"POST /cmdline HTTP/1.1\r\ncontent-type: application/json\r\nContent-Length: 13\r\n\r\n"
       R"({"acao":"up"})",
       200, "ok"},
      {"POST /cmd HTTP/1.1\r\nContent-Length: 13\r\n\r\n{\"acao\":\"up\"}", 404, "nada aqui"},
      {"GET /hls?u=ftp://a/b.m3u8 HTTP/1.1\r\n\r\n", 400, "url?"},
      {"GET /hls?r=http://a/ HTTP/1.1\r\n\r\n", 400, "url?"},
      {"GET /hls?u=http://a/b.m3u8&ua=x%0D%0AEvil:1 HTTP/1.1\r\n\r\n", 400, "url?"},
      {"GET /hls?u=http://a/b.m3u8 HTTP/1.1\r\n\r\n", 502, "origem"},
  };
  for (const auto& c : cases) {
    WebReply r = route(c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    // Rows with an empty body stand for the page, compared whole here instead of being repeated in
    // the table.
    if (c.body.empty()) {
      EXPECT_EQ(r.body, web_remote_page());
      EXPECT_EQ(r.type, "text/html; charset=utf-8");
    } else {
      EXPECT_EQ(r.body, c.body) << c.request;
    }
    // Input for the app comes only with the "ok" replies, so a refused request must not press
    // anything.
    EXPECT_EQ(r.input.has_value(), c.body == "ok") << c.request;
  }
  // The loop checks only that an input exists; this one checks that a digit reaches the reply as
  // text.
  auto digit = route(post(R"({"acao":"num5"})"));
  ASSERT_TRUE(digit.input);
  EXPECT_EQ(std::get<std::string>(*digit.input), "5");
}

TEST(WebRemoteRoutes, ReplyBytesAndRefusedHeaderValues) {
  EXPECT_EQ(format_web_remote_response(502, "text/plain", "origem"),
            "HTTP/1.1 502 Bad Gateway\r\ncontent-type: text/plain\r\ncontent-length: 6\r\n"
            "connection: close\r\n\r\norigem");
  EXPECT_EQ(format_web_remote_response(200, "text/plain", "ok"),
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 2\r\n"
            "connection: close\r\n\r\nok");
  // The type is written into a header line, where a line break would begin another header, so no
  // response is built.
  EXPECT_FALSE(format_web_remote_response(200, "text/plain\r\nx: y", ""));
  // The explicit length of 3 keeps the zero byte in the string; a plain literal would end at it.
  EXPECT_FALSE(format_web_remote_response(200, std::string("a\0b", 3), ""));
}

TEST(WebRemotePage, TextsAndButtons) {
  std::string_view page = web_remote_page();
  for (const char* text :
       {"<html lang=\"pt-BR\">", "<title>Quorvex — Controle</title>", "canal \u2212", "🔊 \u2212",
        "sem contato com o app — confira a rede",
        "Controle do Quorvex — o app precisa estar aberto no PC",
        "na mesma rede Wi-Fi deste celular", "'content-type':'application/json'"})
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  size_t buttons = 0;
  // Walks the buttons in page order, moving on one character past each match so the same button is
  // not found twice.
  for (size_t at = page.find("<button"); at != std::string_view::npos;
       at = page.find("<button", at + 1)) {
    // The +3 skips a(' and the word ends at the next single quote: a('up') gives up.
    size_t open = page.find("a('", at) + 3;
    std::string word(page.substr(open, page.find('\'', open) - open));
    // A button whose word is missing from the action table would only get "acao desconhecida" when
    // pressed.
    EXPECT_TRUE(web_remote_action_input(word)) << word;
    ++buttons;
  }
  // Adding or removing a button means changing this number. It also catches a search that finds no
  // buttons, in which case the loop would check nothing.
  EXPECT_EQ(buttons, 27u);
}
