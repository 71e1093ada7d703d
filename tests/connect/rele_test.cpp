// The relay's query parsing, the MPEG-TS time-stamp reader on synthetic packets, and the
// mapping of a television player's position onto the relayed timeline.
#include <gtest/gtest.h>

#include <cmath>

#include "connect/rele.h"

using namespace connect;

namespace {

// Builds one 188-byte transport stream packet whose payload opens with a PES header carrying
// `pts`. Without a `stream_id` the payload stays 0xFF filler, and `start` false clears the unit
// start bit (0x40) in the second byte. An `adaptation` of 0 or more adds an adaptation field of
// that announced length, which pushes the payload back.
std::string packet(std::optional<uint8_t> stream_id, int64_t pts, int adaptation = -1,
                   bool start = true) {
  std::string p(188, '\xFF');
  p[0] = 0x47;
  p[1] = start ? 0x41 : 0x01;
  p[2] = 0x00;
  p[3] = static_cast<char>(0x10 | (adaptation >= 0 ? 0x20 : 0));
  size_t at = 4;
  if (adaptation >= 0) {
    p[4] = static_cast<char>(adaptation);
    // The announced length stays as given, but the header is written no further in than byte 165,
    // so its 14 bytes always fit. For 170 the announced payload starts at byte 175, leaving 13
    // bytes, one short of the header; 169 is the last length that leaves room.
    at = 5 + std::min(adaptation, 160);
  }
  if (!stream_id) return p;
  // The 33-bit stamp is split 3, 8, 7, 8 and 7 bits over the last five bytes, with a marker bit
  // closing the first, third and fifth. A pts of 2000 gives 21 00 01 0F A1 in hex.
  const uint8_t pes[] = {0,
                         0,
                         1,
                         *stream_id,
                         0,
                         0,
                         0x80,
                         0x80,
                         5,
                         static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
                         static_cast<uint8_t>(pts >> 22),
                         static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1),
                         static_cast<uint8_t>(pts >> 7),
                         static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
  for (size_t i = 0; i < sizeof pes && at + i < 188; ++i) p[at + i] = static_cast<char>(pes[i]);
  return p;
}

TEST(FirstPts, Table) {
  // All 33 bits set, so a bit lost from any of the five stamp bytes changes the result.
  const int64_t big = (int64_t{1} << 33) - 1;
  // In the garbage row the stray 0x47 at offset 0 has no partner 188 bytes on, while the real
  // packets start at 3, 191 and 379. The row with 70000 bytes of filler expects the search to give
  // up before it reaches the valid packet.
  struct {
    std::string name, data;
    std::optional<int64_t> want;
  } cases[] = {
      {"video after audio wins", packet(0xC0, 1000) + packet(std::nullopt, 0) + packet(0xE0, 2000),
       2000},
      {"audio only: the first", packet(0xC0, 1000) + packet(0xC1, 900) + packet(0xBD, 5), 1000},
      {"33 bits", packet(0xE0, big), big},
      {"garbage first", "\x47zz" + packet(0xE0, 77) + packet(0xE0, 1) + packet(0xE0, 2), 77},
      {"adaptation field", packet(0xE0, 42, 7) + packet(0xE0, 1), 42},
      {"adaptation over 169 skipped", packet(0xE0, 42, 170) + packet(0xC0, 3), 3},
      {"no unit start", packet(0xE0, 42, -1, false), std::nullopt},
      {"other stream ids", packet(0xBE, 42) + packet(0xF0, 42), std::nullopt},
      {"lone sync byte at the end", std::string(100, 'x') + "\x47", std::nullopt},
      {"not transport stream", std::string(70000, 'x') + packet(0xE0, 1), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_pts(c.data), c.want) << c.name;
}

TEST(ParseQueryString, DecodesAndSkips) {
  auto pairs = parse_query_string("u=a%2Fb&flag&r=&ua=x+y&u=second&=v");
  // Five pairs remain because `flag`, having no equals sign, is dropped, while an empty value, an
  // empty name and a repeated `u` are kept in order. The assertion stops the test before a short
  // result is indexed.
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], std::make_pair(std::string("u"), std::string("a/b")));
  EXPECT_EQ(pairs[1], std::make_pair(std::string("r"), std::string()));
  EXPECT_EQ(pairs[2].second, "x y");
  EXPECT_EQ(pairs[4].first, "");
}

TEST(ServeRelay, RefusesBeforeAnyRequest) {
  // The map starts empty, so no address in the table can count as handed out by the relay. The 400
  // rows fail earlier, on the query itself: no `u`, a scheme other than lower-case http, or a
  // control character in `ua` or `r`.
  HistoryMap map;
  std::vector<PtsProbeJob> jobs;
  struct {
    std::string target;
    uint16_t status;
    std::string body;
  } cases[] = {
      {"/hls", 400, "lista?"},
      {"/hls?r=x", 400, "lista?"},
      {"/hls?u=ftp%3A%2F%2Fh%2Fa", 400, "lista?"},
      {"/hls?u=HTTP%3A%2F%2Fh%2Fa", 400, "lista?"},
      {"/hls?u=http%3A%2F%2Fh%2Fa&ua=a%0D%0Ab", 400, "lista?"},
      {"/hls?u=http%3A%2F%2Fh%2Fa&r=%7F", 400, "lista?"},
      // Not handed out: refused without a request, and never redirected, even with tv.
      {"/hls?u=http%3A%2F%2F127.0.0.1%3A9%2Fnever.m3u8&tv=3", 502, "origem"},
  };
  for (const auto& c : cases) {
    RelayRequest r{c.target, "h:1", true, 0, std::nullopt};
    auto reply = serve_relay(r, map, jobs);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_FALSE(reply.location) << c.target;
  }
}

constexpr int64_t kNow = 1'700'000'000'000;
constexpr uint64_t kPlayer = 7;

// Makes `count` back-to-back segments of 6 s, all with a time stamp, and records kPlayer as having
// last fetched the list at `last_fetch`.
HlsHistory history(int64_t first, int count, int64_t start, int64_t pts_first,
                   int64_t last_fetch = kNow) {
  HlsHistory h;
  h.tv_players[kPlayer] = {last_fetch, 2};
  for (int i = 0; i < count; ++i) {
    HistorySegment s;
    s.sequence = first + i;
    s.duration_ms = 6000;
    s.start_ms = start + i * 6000;
    // Stamps tick at 90 kHz, so 6000 ms is 540000 ticks; the modulo wraps them at 33 bits as in a
    // real stream.
    s.pts = (pts_first + int64_t{i} * 540000) % (int64_t{1} << 33);
    h.segments[s.sequence] = s;
  }
  return h;
}

TEST(LiveStreamTime, Table) {
  const int64_t wrap = int64_t{1} << 33;
  // Five segments of 6 s from here end exactly at kNow.
  const int64_t start = kNow - 30000;
  struct Case {
    std::string name;
    std::function<void(HistoryMap&)> fill;
    double position;
    // Both are set or both empty, since the loop reads `behind` whenever `stream` is set. `behind`
    // counts back from the end of the chosen history, not from kNow: in the two-history row the
    // end is start + 106000 and the position start + 102000, giving 4000.
    std::optional<int64_t> stream, behind;
  } cases[] = {
      {"inside the first segment",
       [&](HistoryMap& m) { m.histories["a"] = history(100, 5, start, 900000); }, 10.0 + 2.5,
       start + 2500, 27500},
      {"across the wrap",
       [&](HistoryMap& m) { m.histories["a"] = history(100, 5, start, wrap - 90000); }, 1.0,
       start + 2000, 28000},
      {"600 s after every segment",
       [&](HistoryMap& m) { m.histories["a"] = history(100, 1, start, 0); }, 601.0, std::nullopt,
       std::nullopt},
      {"past the end by less than 5 s",
       [&](HistoryMap& m) { m.histories["a"] = history(100, 1, start, 0); }, 10.9, start + 10900,
       0},
      {"past the end by 5 s", [&](HistoryMap& m) { m.histories["a"] = history(100, 1, start, 0); },
       11.0, std::nullopt, std::nullopt},
      {"a gap after the probed segment",
       [&](HistoryMap& m) {
         auto h = history(100, 3, start, 0);
         h.segments.erase(101);
         // Only segment 100 keeps a stamp, so 7.0 s, one second past its end, would have to be
         // reached across the missing 101.
         for (auto& [k, s] : h.segments)
           s.pts = k == 100 ? std::optional<int64_t>(0) : std::nullopt;
         m.histories["a"] = h;
       },
       7.0, std::nullopt, std::nullopt},
      {"a discontinuity after the probed segment",
       [&](HistoryMap& m) {
         auto h = history(100, 2, start, 0);
         // With its own stamp 101 would place the position by itself; without one, only counting
         // on from 100 could, and the discontinuity forbids that.
         h.segments[101].pts.reset();
         h.segments[101].discontinuity = true;
         m.histories["a"] = h;
       },
       7.0, std::nullopt, std::nullopt},
      {"the smaller offset of two histories",
       [&](HistoryMap& m) {
         // At 3.0 s the player is 3 s past the first stamp of "a" but 2 s past that of "b", so "b"
         // wins.
         m.histories["a"] = history(100, 1, start, 0);
         m.histories["b"] = history(5, 1, start + 100000, 90000);
       },
       3.0, start + 100000 + 2000, 4000},
      {"a history fetched over a minute ago is ignored",
       [&](HistoryMap& m) {
         m.histories["a"] = history(100, 1, start, 0);
         m.histories["b"] = history(5, 1, start + 100000, 90000, kNow - 60001);
       },
       3.0, start + 3000, 3000},
  };
  for (const auto& c : cases) {
    HistoryMap map;
    c.fill(map);
    auto got = live_stream_time(map, kPlayer, c.position, kNow);
    // Checked apart from the values, so a result that is wrongly present or absent fails too.
    EXPECT_EQ(got.has_value(), c.stream.has_value()) << c.name;
    if (got && c.stream) {
      EXPECT_EQ(got->stream_ms, *c.stream) << c.name;
      EXPECT_EQ(got->behind_ms, *c.behind) << c.name;
    }
  }
  HistoryMap map;
  map.histories["a"] = history(100, 1, start, 0);
  EXPECT_FALSE(live_stream_time(map, kPlayer + 1, 1.0, kNow)) << "another player";
  EXPECT_FALSE(live_stream_time(map, kPlayer, std::nan(""), kNow));
}

TEST(PositionMs, RoundsHalvesAway) {
  // 10.0625 is exact in binary, so this is a true half, 10062.5 ms; rounding halves to even would
  // give 10062.
  EXPECT_EQ(position_ms(10.0625), 10063);
  EXPECT_EQ(position_ms(std::nan("")), 0);
  EXPECT_EQ(position_ms(1e300), INT64_MAX);
}

}  // namespace
