// The sports feeds and scoreboards: any JSON document reads as a feed and as a scoreboard
// without a fault, and the whole assembly runs on it.
#include <nlohmann/json.hpp>

#include "comum.h"
#include "epg/eventos_leitura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  const std::vector<epg::EventChannelRef> channels = {{"SporTV", std::nullopt},
                                                      {"ESPN", "http://127.0.0.1/espn.png"}};
  auto feed = epg::parse_events_feed(doc, channels, "127.0.0.1");
  auto board = epg::parse_scoreboard(doc);
  auto merged = epg::merge_event_feeds(feed, feed);
  fuzz::check(merged.size() >= feed.size(), "the merge lost events of the first feed");
  epg::complete_events_from_scoreboards(merged, board);
  auto all = epg::assemble_sports_events(doc, doc, {doc}, channels, "127.0.0.1");
  fuzz::check(all.has_value(), "two feeds gave no list");
  return 0;
}
