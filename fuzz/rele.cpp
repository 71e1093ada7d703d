// The relay's parsers: playlist rewriting and the live history (a real map, so merges of
// hostile playlists accumulate), the query parser and the MPEG-TS time-stamp reader.
#include <string>

#include "base/texto.h"
#include "comum.h"
#include "connect/rele.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  // The histories outlive the call, so what one input checks depends on the inputs run before it
  // in the same process; a file replayed alone starts from an empty map.
  static connect::HistoryMap map;
  static int64_t now = 1'700'000'000'000;
  // The clock moves on by 1000 for each input, so merges into the kept histories never see time
  // stand still or go back.
  now += 1000;
  auto out = connect::rewrite_relayed_playlist(map, "http://o/a/x.m3u8?t=1", "http://o/a/x.m3u8",
                                               text, "127.0.0.1:8999", "r", std::nullopt, 3, now);
  fuzz::check(out.text.empty() || out.text.back() == '\n', "a rewrite without its last LF");
  fuzz::check(out.jobs.size() <= 8, "more than 8 probe jobs");
  {
    std::lock_guard lock(map.mutex);
    fuzz::check(map.histories.size() <= connect::kMaxHistories, "history cap");
    for (const auto& [key, h] : map.histories)
      for (const auto& [seq, s] : h.segments) fuzz::check(s.duration_ms >= 1, "a zero duration");
  }
  (void)connect::live_stream_time(map, 3, static_cast<double>(size), now);
  (void)connect::parse_query_string(text);
  (void)connect::parse_program_date_time(text);
  (void)connect::resolve_playlist_uri("http://o/a/b/c.m3u8", text);
  // An MPEG-TS time stamp has 33 bits, so 8,589,934,591 is the largest value let through.
  if (auto pts = connect::first_pts(text))
    fuzz::check(*pts >= 0 && *pts < (int64_t{1} << 33), "pts past 33 bits");
  // Only valid UTF-8 is held to the exact round trip; for other bytes neither function is called.
  if (base::is_valid_utf8(text))
    fuzz::check(connect::percent_decode(connect::percent_encode_component(text)) == text,
                "encode then decode changed the text");
  return 0;
}
