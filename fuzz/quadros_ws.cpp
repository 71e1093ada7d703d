// WebSocket frame reader: any bytes end in messages and one error, never more than the
// limits allow; text messages are valid UTF-8.
#include <cstring>

#include "base/texto.h"
#include "comum.h"
#include "connect/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  connect::ReadExact read = [&](char* into, size_t n) {
    if (size - pos < n) return false;
    std::memcpy(into, data + pos, n);
    pos += n;
    return true;
  };
  connect::WsPartial partial;
  for (;;) {
    auto m = connect::read_ws_message(read, partial);
    if (!m) break;
    fuzz::check(m->data.size() <= connect::kMaxWsPayload, "message over the limit");
    if (m->kind == connect::WsMessage::Kind::Text)
      fuzz::check(base::is_valid_utf8(m->data), "text is not UTF-8");
    fuzz::check(partial.bytes.size() <= connect::kMaxWsPayload, "fragments over the limit");
  }
  return 0;
}
