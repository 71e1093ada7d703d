// The web remote's request reader: a request judged whole stays unfinished one byte short,
// bytes after it change nothing, and its route gives a reply that formats (and, for a
// browser nobody approved, one that sends and fetches nothing). The approved-browsers file
// reads back what it writes.
#include <string>

#include "comum.h"
#include "controle/controle_web/pedido.h"

namespace {

using State = controle::RequestScan::State;

bool same(const controle::RequestScan& a, const controle::RequestScan& b) {
  return a.state == b.state && a.header_end == b.header_end && a.body_length == b.body_length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  const auto browsers = controle::parse_approved_browsers(text);
  fuzz::check(browsers.size() <= controle::kMaxApprovedBrowsers, "too many browsers");
  fuzz::check(
      controle::parse_approved_browsers(controle::approved_browsers_text(browsers)) == browsers,
      "browsers file does not read back");
  (void)controle::header_value(text, "host");
  (void)controle::query_param(text, "u");
  if (auto word = controle::parse_web_remote_action(text); !word.empty())
    (void)controle::web_remote_action_input(word);

  auto scan = controle::scan_request(text);
  if (scan.state != State::Whole) return 0;
  const size_t used = scan.header_end + scan.body_length;
  fuzz::check(used <= text.size() && used <= controle::kMaxRequestBytes, "whole past its bytes");
  fuzz::check(controle::scan_request(text.substr(0, used - 1)).state == State::NeedMore,
              "whole one byte early");
  fuzz::check(same(controle::scan_request(text.substr(0, used)), scan), "extra bytes counted");

  controle::RouteContext ctx;
  ctx.own_name = "estacao";
  for (bool trusted : {true, false}) {
    auto reply = controle::route_web_remote_request(text.substr(0, used), scan, ctx, trusted);
    auto bytes = controle::format_web_remote_response(reply.status, reply.type, reply.body,
                                                      reply.set_cookie);
    fuzz::check(bytes.has_value() && bytes->starts_with("HTTP/1.1 "), "a reply that won't format");
    // A browser nobody approved never steers, fetches or gets a cookie.
    if (!trusted)
      fuzz::check(!reply.input && !reply.fetch && reply.set_cookie.empty(), "untrusted steers");
  }
  // The cookie reader takes any header without reading past it.
  for (auto v : controle::remote_cookie_values(text))
    fuzz::check(v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size(),
                "cookie value outside the header");
  return 0;
}
