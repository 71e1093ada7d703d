// The guarded proxy's request reader: a request it takes names a host and a port, and the
// head it sends on is one request that ends once, announces no body, closes its connection
// and carries no control byte a header line could be split at.
#include <string>

#include "base/servidor_local.h"
#include "catalogo/proxy_guardado.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto request = catalogo::parse_proxy_request(fuzz::text(data, size));
  if (!request) return 0;
  fuzz::check(!request->host.empty() && request->port > 0, "a target without host or port");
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
