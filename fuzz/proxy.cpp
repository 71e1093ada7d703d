// The guarded proxy's request reader: a request it takes names a host and a port, or is a
// path in the guard's own form (which names none), and the head it sends on is one request
// that ends once, announces no body, closes its connection and carries no control byte a
// header line could be split at.
#include <string>

#include "base/servidor_local.h"
#include "comum.h"
#include "rede/formas_guardadas.h"
#include "rede/proxy_guardado.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  auto request = rede::parse_proxy_request(in);
  if (!request) return 0;
  // A target in the guard's own form names no host: the guard reads the address from it.
  const std::string_view target = in.substr(in.find(' ') + 1);
  const bool own_form =
      target.starts_with(rede::kGuardedPathPrefix) || target.starts_with(rede::kUsersPathPrefix);
  fuzz::check(request->host.empty() == own_form && (own_form || request->port > 0),
              "a target without host or port, or a host for the guard's own form");
  fuzz::check(
      !own_form || (!request->tunnel && request->path == target.substr(0, target.find(' '))),
      "the guard's own form read as another path");
  const std::string& head = request->upstream_head;
  fuzz::check(request->tunnel == head.empty(), "a head for a tunnel, or none for a request");
  if (request->tunnel) return 0;
  fuzz::check(head.ends_with("\r\nConnection: close\r\n\r\n"), "a head that stays open");
  fuzz::check(head.find("\r\n\r\n") == head.size() - 4, "two requests in one head");
  const auto length = base::header_value(head, "content-length");
  fuzz::check(!base::header_value(head, "transfer-encoding") && (!length || *length == "0"),
              "a body announced");
  for (size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    const bool line_end = (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') ||
                          (c == '\n' && i > 0 && head[i - 1] == '\r');
    fuzz::check(line_end || c == '\t' || (c >= 0x20 && c != 0x7F), "a bare control byte");
  }
  return 0;
}
