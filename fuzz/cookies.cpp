// The user's road's cookie reader and jar: any Set-Cookie value, split at its first line
// into the answering address and the value, is read without fault; what the jar then sends
// back is one header line, only to the origin that set it.
#include <chrono>
#include <string>

#include "catalogo/cookies_caminho.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const size_t nl = in.find('\n');
  const std::string path(nl == std::string_view::npos ? "" : in.substr(0, nl));
  const std::string_view value = nl == std::string_view::npos ? in : in.substr(nl + 1);
  const std::string url = "http://origem.example:8080/" + path;
  const auto now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  catalogo::CookieJar jar;
  jar.keep(url, value, now);
  const std::string header = jar.for_request(url, now);
  fuzz::check(header.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
              "the Cookie header is one line");
  fuzz::check(jar.for_request("http://outra.example:8080/" + path, now).empty(),
              "another origin gets nothing");
  fuzz::check(jar.for_request("https://origem.example:8080/" + path, now).empty(),
              "another scheme gets nothing");
  return 0;
}
