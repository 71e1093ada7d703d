// The user's road's cookie reader and jar: an answer's Set-Cookie values (the input's lines
// after its first, which is the asked path) are read and kept without fault; what the jar
// then sends back is one header line within libcurl's bounds, the same on every port of the
// host, and nothing to a sibling host. Then the same lines, each under a name of its answer,
// come back from many names, machines and both schemes, asking between answers as the guard
// does, past what the store holds: its eviction is fuzzed too.
#include <chrono>
#include <string>
#include <vector>

#include "comum.h"
#include "rede/cookie_regras.h"
#include "rede/cookies_caminho.h"

namespace {

void check_header(const std::string& header) {
  fuzz::check(header.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
              "the Cookie header is one line");
  fuzz::check(header.size() + 8 < rede::kMaxCookieHeaderLine, "the Cookie line is bounded");
  size_t cookies = header.empty() ? 0 : 1;
  for (size_t at = header.find("; "); at != std::string::npos; at = header.find("; ", at + 2))
    ++cookies;
  // A value may hold "; " only if it was kept with it, which it can't: ';' ends a value.
  fuzz::check(cookies <= rede::kMaxCookiesSent, "at most 150 cookies are sent");
}

// Enough cookies to fill the store and push some out, whatever the number of lines; no more,
// each costs a keep.
constexpr size_t kFloodCookies = rede::kMaxCookies * 3 / 2;
constexpr size_t kFloodLines = 50;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  const size_t nl = in.find('\n');
  const std::string path(nl == std::string_view::npos ? "" : in.substr(0, nl));
  in = nl == std::string_view::npos ? in : in.substr(nl + 1);
  const std::string url = "http://a.origem.example:8080/" + path;
  const auto now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  rede::CookieJar jar;
  rede::CookieJar::Exchange answer;
  const auto server = plataforma::parse_ip("192.0.2.1");
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t end = in.find('\n');
    const std::string_view line = in.substr(0, end);
    jar.keep(url, line, now, server, &answer);
    // The flood repeats the lines a store would keep, so that it does fill the store.
    if (lines.size() < kFloodLines)
      if (const auto c = rede::read_set_cookie("https://h.origem.example/" + path, line, now);
          c && !(c->expires && *c->expires <= now))
        lines.push_back(line);
    if (end == std::string_view::npos) break;
    in.remove_prefix(end + 1);
  }
  const std::string header = jar.for_request(url, now);
  check_header(header);
  fuzz::check(jar.for_request("http://a.origem.example:9090/" + path, now) == header,
              "every port of the host gets the same");
  fuzz::check(jar.for_request("http://outra.example:8080/" + path, now).empty(),
              "another site gets nothing");
  fuzz::check(jar.for_request("http://b.example:8080/" + path, now).empty(),
              "nothing is set for a public suffix");

  if (lines.empty()) return 0;
  // The input's size and path pick how many names and machines share the flood: enough names
  // that their bound of 50 each doesn't keep the store from filling.
  const size_t names = kFloodCookies / rede::kMaxCookiesPerDomain + size % 75;
  const size_t machines = 1 + path.size() % 13;
  const size_t answers = (kFloodCookies + lines.size() - 1) / lines.size();
  for (size_t a = 0; a < answers; ++a) {
    const std::string n = std::to_string(a);
    const std::string host = "h" + std::to_string(a % names) + ".origem.example";
    const std::string at = (a % 3 == 0 ? "http://" : "https://") + host + "/" + path;
    const size_t m = a % machines;
    const auto machine = m % 2 ? plataforma::parse_ip("2001:db8:0:" + std::to_string(m) + "::" + n)
                               : plataforma::parse_ip("192.0.2." + std::to_string(m));
    // Time passes, so short-lived cookies expire on the way.
    const auto when = now + std::chrono::seconds(a / 32);
    rede::CookieJar::Exchange exchange;
    check_header(jar.for_request(at, when, &exchange));
    for (const std::string_view line : lines) {
      // Its own name in each answer, so the answers add up rather than replace each other.
      std::string set(line);
      if (const size_t eq = set.find('='); eq != std::string::npos && eq < set.find(';'))
        set.insert(eq, "_" + n);
      jar.keep(at, set, when, machine, &exchange);
    }
  }
  for (size_t h = 0; h < names; ++h)
    check_header(jar.for_request("https://h" + std::to_string(h) + ".origem.example/" + path,
                                 now + std::chrono::seconds(answers / 32)));
  fuzz::check(jar.for_request("http://outra.example:8080/" + path, now).empty(),
              "another site gets nothing after the flood");
  return 0;
}
