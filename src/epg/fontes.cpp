// The network edges of the guide feeds: open a body and hand its pieces to the reader.
#include "base/configuracao.h"
#include "epg/xmltv.h"
#include "rede/http.h"

namespace epg {

GuideMap read_xmltv_feed(const std::string& url, int64_t window_start, int64_t window_end,
                         FeedMatcher matcher) {
  auto body = rede::http_get_reader(url);
  if (!body) return {};
  return read_xmltv_stream([&](char* buf, size_t n) { return body->read(buf, n); }, window_start,
                           window_end, std::move(matcher));
}

GuideMap fetch_free_streaming_xmltv(const FeedIdTable& ids, int64_t window_start,
                                    int64_t window_end) {
  auto url = base::config().text("guia_gratis");
  if (!url) return {};
  return read_xmltv_feed(*url, window_start, window_end,
                         [&ids](const FeedChannelIndex&) { return ids; });
}

}  // namespace epg
