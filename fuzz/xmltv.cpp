// The XMLTV reader: the first byte picks a piece size, the rest is the file; reading it in
// pieces gives the same guide as reading it whole.
#include "epg/xmltv.h"
#include "comum.h"

namespace {

constexpr int64_t kWindowStart = 0;
constexpr int64_t kWindowEnd = 4'102'444'800;  // 2100-01-01

// Every channel of the file is taken, under its own key.
epg::FeedIdTable take_all(const epg::FeedChannelIndex& index) {
  epg::FeedIdTable table;
  for (const auto& [key, ids] : index)
    for (const auto& id : ids) table[id] = key;
  return table;
}

epg::GuideMap read(std::string_view text, size_t piece) {
  epg::XmltvReader reader(kWindowStart, kWindowEnd, take_all);
  for (size_t i = 0; i < text.size(); i += piece) reader.feed(text.substr(i, piece));
  return reader.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  std::string_view text = fuzz::text(data + 1, size - 1);
  epg::GuideMap whole = read(text, text.size() + 1);
  fuzz::check(read(text, piece) == whole, "pieces read differently from the whole file");
  return 0;
}
