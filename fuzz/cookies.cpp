// The user's road's cookie reader and jar: an answer's Set-Cookie values (the input's lines
// after its first, which is the asked path) are read and kept without fault; what the jar
// then sends back is one header line, the same on every port of the host, and nothing to a
// sibling host.
#include <chrono>
#include <string>

#include "comum.h"
#include "rede/cookies_caminho.h"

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
  for (;;) {
    const size_t end = in.find('\n');
    jar.keep(url, in.substr(0, end), now, server, &answer);
    if (end == std::string_view::npos) break;
    in.remove_prefix(end + 1);
  }
  const std::string header = jar.for_request(url, now);
  fuzz::check(header.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
              "the Cookie header is one line");
  fuzz::check(jar.for_request("http://a.origem.example:9090/" + path, now) == header,
              "every port of the host gets the same");
  fuzz::check(jar.for_request("http://outra.example:8080/" + path, now).empty(),
              "another site gets nothing");
  fuzz::check(jar.for_request("http://b.example:8080/" + path, now).empty(),
              "nothing is set for a public suffix");
  return 0;
}
