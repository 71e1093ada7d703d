/*
 * Relays HLS playlists and, for live ones, keeps a rolling history of segments so the player gets
 * a longer window than the origin lists. `rewrite_relayed_playlist` sorts the lists: master lists
 * and those with end, part or byte-range tags are only rewritten, the rest go through
 * `merge_live_playlist`. The merge parses the lines as views, adds the unseen segments to the
 * history under the map's mutex, trims it and renders the answer from it. The views point into the
 * fetched body, which must outlive the merge. Sequence and time sums saturate, since their inputs
 * come from the playlist.
 */
#include "connect/historico.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/texto.h"
#include "rede/enderecos.h"
#include "rede/leitura_hls.h"
#include "rede/tipo_lista.h"

namespace connect {

namespace {

constexpr std::string_view kHeaderTags[] = {
    "#EXTM3U",
    "#EXT-X-VERSION",
    "#EXT-X-TARGETDURATION",
    "#EXT-X-MEDIA-SEQUENCE",
    "#EXT-X-DISCONTINUITY-SEQUENCE",
    "#EXT-X-PLAYLIST-TYPE",
    "#EXT-X-INDEPENDENT-SEGMENTS",
    "#EXT-X-START",
    "#EXT-X-ALLOW-CACHE",
    "#EXT-X-SERVER-CONTROL",
};

// The history keeps about this much time behind the end of its newest segment, and more when the
// fetched list itself is longer.
constexpr int64_t kWindowMs = 120'000;
constexpr int64_t kNeighbourRecentMs = 60'000;
// Counts the newest segments looked at, not the jobs made: one already probed or requested still
// uses up a turn.
constexpr size_t kProbeJobsPerFetch = 8;

// A segment as the fetch listed it, by reference into the fetched lines: most of a live
// playlist is already in the history, and only new segments are built into strings.
struct ParsedSegment {
  std::string_view uri;        // trimmed, not yet resolved
  std::string_view date_line;  // empty: none
  size_t tags_begin = 0;       // its tag lines in ParsedPlaylist::tag_lines
  size_t tags_end = 0;
  int key = -1;  // index in ParsedPlaylist::key_lines, -1: none
  int map = -1;  // index in ParsedPlaylist::map_lines, -1: none
  int64_t duration_ms = 1;
  bool discontinuity = false;
};

// Segments refer to the pooled tag, key and map lines by index, because these vectors may move
// their contents while parsing goes on.
struct ParsedPlaylist {
  int64_t media_sequence = 0;
  int64_t discontinuity_sequence = 0;
  int64_t target_duration_s = 6;
  std::vector<std::string> header_lines;
  std::vector<std::string_view> tag_lines;
  std::vector<std::string> key_lines;  // with their URI resolved, in order of appearance
  std::vector<std::string> map_lines;
  std::vector<ParsedSegment> segments;
  bool encrypted = false;
};

// Rounds up, so 5.2 becomes 6. NaN is caught first because it has no integer value.
int64_t ceil_seconds(double seconds) {
  return std::isnan(seconds) ? 0 : saturating_i64(std::ceil(seconds));
}

// Walks the lines once, collecting state for the next URI line. Key and map stay in force for all
// later segments until replaced, while date, duration, discontinuity and pending tags are used up
// by one segment.
ParsedPlaylist parse_live_playlist(const std::vector<std::string_view>& lines,
                                   std::string_view playlist_url) {
  ParsedPlaylist p;
  // A segment usually takes at least two lines, hence half the line count. The cap keeps a huge
  // body from reserving memory for segments the loop would refuse anyway.
  p.segments.reserve(std::min(lines.size() / 2 + 1, kMaxParsedSegments));
  p.tag_lines.reserve(std::min(lines.size() / 2 + 1, 2 * kMaxParsedSegments));
  int key = -1, map = -1;
  std::string_view date_line;
  bool discontinuity = false;
  int64_t duration_ms = 0;
  size_t pending_begin = 0;  // the pending tag lines are p.tag_lines[pending_begin, end)
  bool segment_seen = false;
  auto resolve = [&](std::string_view v) { return resolve_playlist_uri(playlist_url, v); };
  for (auto line : lines) {
    if (base::trim_unicode(line).empty()) continue;
    if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
      p.media_sequence = parse_i64(tag_value(line)).value_or(0);
    } else if (line.starts_with("#EXT-X-DISCONTINUITY-SEQUENCE:")) {
      p.discontinuity_sequence = parse_i64(tag_value(line)).value_or(0);
    } else if (line.starts_with("#EXT-X-TARGETDURATION:")) {
      auto v = parse_f64(tag_value(line));
      p.target_duration_s = v ? ceil_seconds(*v) : 6;
    } else if (line.starts_with("#EXT") &&
               std::any_of(std::begin(kHeaderTags), std::end(kHeaderTags),
                           [&](std::string_view t) { return line.starts_with(t); })) {
      // The renderer writes its own "#EXTM3U", so keeping this one would double it.
      if (!line.starts_with("#EXTM3U")) p.header_lines.emplace_back(line);
    } else if (line.starts_with("#EXT-X-KEY")) {
      // A METHOD=NONE line does not count as encryption but is still stored, since it ends the
      // previous key for the segments that follow.
      if (line.find("METHOD=NONE") == std::string_view::npos) p.encrypted = true;
      p.key_lines.push_back(rede::rewrite_uri_attributes(line, resolve));
      key = static_cast<int>(p.key_lines.size() - 1);
    } else if (line.starts_with("#EXT-X-MAP")) {
      p.map_lines.push_back(rede::rewrite_uri_attributes(line, resolve));
      map = static_cast<int>(p.map_lines.size() - 1);
    } else if (line.starts_with("#EXT-X-DISCONTINUITY")) {
      // "#EXT-X-DISCONTINUITY-SEQUENCE" begins with the same text and has to be caught by the
      // branches above; reaching this one, it would mark a break before the next segment.
      discontinuity = true;
    } else if (line.starts_with("#EXT-X-PROGRAM-DATE-TIME")) {
      date_line = line;
    } else if (line.starts_with("#EXTINF")) {
      const size_t colon = line.find(':');
      const std::string_view value = colon == std::string_view::npos
                                         ? std::string_view()
                                         : base::trim_unicode(line.substr(colon + 1));
      // Only the part before the comma is the duration: "#EXTINF:6.5,title" gives 6500 ms. Without
      // a comma the whole value is read.
      auto seconds = parse_f64(base::trim(value.substr(0, value.find(','))));
      duration_ms = seconds ? saturating_i64(*seconds * 1000.0) : 0;
      p.tag_lines.push_back(line);
    } else if (line.starts_with("#")) {
      // A tag this parser does not know belongs to the header until the first "#EXTINF" or segment
      // has been seen; after that it travels with the next segment.
      if (segment_seen || p.tag_lines.size() > pending_begin)
        p.tag_lines.push_back(line);
      else
        p.header_lines.emplace_back(line);
    } else {
      // Segments past the cap are dropped from the end of the list, so the numbering of those kept
      // is unaffected.
      if (p.segments.size() >= kMaxParsedSegments) break;
      ParsedSegment s;
      s.uri = base::trim_unicode(line);
      s.tags_begin = pending_begin;
      s.tags_end = p.tag_lines.size();
      s.key = key;
      s.map = map;
      s.date_line = date_line;
      date_line = {};
      // A missing, zero or negative duration becomes 1 ms, so start times chained from one segment
      // to the next still move forward.
      s.duration_ms = std::max<int64_t>(1, duration_ms);
      s.discontinuity = discontinuity;
      p.segments.push_back(s);
      pending_begin = p.tag_lines.size();
      duration_ms = 0;
      discontinuity = false;
      segment_seen = true;
    }
  }
  return p;
}

// The strings of a segment the history does not hold yet.
struct BuiltSegment {
  std::vector<std::string> tag_lines;  // ends with the absolute URI
  std::string uri;
  std::optional<std::string> key_line;
  std::optional<std::string> map_line;
  std::optional<std::string> date_line;
};

// Copies the views into strings of their own, because the history outlives the fetched body. The
// absolute URI goes last in `tag_lines`, so the renderer can print those lines in order without
// treating the URI apart.
BuiltSegment build_segment(const ParsedPlaylist& p, const ParsedSegment& s,
                           std::string_view playlist_url) {
  BuiltSegment b;
  b.uri = resolve_playlist_uri(playlist_url, s.uri);
  b.tag_lines.reserve(s.tags_end - s.tags_begin + 1);
  for (size_t i = s.tags_begin; i < s.tags_end; ++i) b.tag_lines.emplace_back(p.tag_lines[i]);
  b.tag_lines.push_back(b.uri);
  if (s.key >= 0) b.key_line = p.key_lines[static_cast<size_t>(s.key)];
  if (s.map >= 0) b.map_line = p.map_lines[static_cast<size_t>(s.map)];
  if (!s.date_line.empty()) b.date_line = std::string(s.date_line);
  return b;
}

// Checks the length itself, so callers may pass a position past the end; `out` is written only on
// success.
bool two_digits(std::string_view s, size_t at, int& out) {
  if (at + 2 > s.size() || !isdigit(static_cast<unsigned char>(s[at])) ||
      !isdigit(static_cast<unsigned char>(s[at + 1])))
    return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Days since 1970-01-01. The year is counted from March, which puts the leap day last, and years
// are grouped into 400-year eras of 146097 days. For 1970-01-01 the shifted year is 1969, so era
// 4, year 369 of the era and day 306 give 584388 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  // Overflow is only possible when the signs differ, so the sign of `b` tells the direction:
  // subtracting a negative number can only run past the maximum.
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

std::string_view without_query(std::string_view uri) {
  return uri.substr(0, std::min(uri.find_first_of("?#"), uri.size()));
}

// A list that ends before the newest held segment, neither sharing one of the held ones at
// its numbers (query aside: tokens change) nor ending just before them, restarted its
// numbering lower; a lagging server's list does either. Kept as it was, the history would
// serve the old window while the player waited for numbers the origin reaches again only
// after as many segments.
bool restarted_lower(const HlsHistory& h, const ParsedPlaylist& p, int64_t first,
                     std::string_view playlist_url) {
  if (h.segments.empty()) return false;
  // With 100 to 120 held, a list of 1 to 5 is a restart. One of 95 to 99 is not, as it ends right
  // before 100, and one of 110 to 115 is not if any of its URIs matches the held one at that
  // number.
  const int64_t last = sat_add(first, static_cast<int64_t>(p.segments.size()) - 1);
  if (last >= h.segments.rbegin()->first || sat_add(last, 1) == h.segments.begin()->first)
    return false;
  for (size_t i = 0; i < p.segments.size(); ++i) {
    const auto held = h.segments.find(sat_add(first, static_cast<int64_t>(i)));
    if (held == h.segments.end()) continue;
    if (without_query(held->second.uri) ==
        without_query(resolve_playlist_uri(playlist_url, p.segments[i].uri)))
      return false;
  }
  return true;
}

}  // namespace

HistoryMap& history_map() {
  // Never destroyed: the probe worker and connection threads may still use it at exit.
  static HistoryMap* map = new HistoryMap;
  return *map;
}

// The mark and the partition go in front of the plain key, so television histories stay apart from
// ordinary ones and from those of other cookie partitions for the same address.
std::string television_history_key(std::string_view url, std::string_view partition) {
  std::string key(kTelevisionHistoryMark);
  if (!partition.empty()) key += std::string(partition) + " ";
  return key + playlist_key(url);
}

std::string tag_value(std::string_view line) {
  // Only the first colon separates tag from value, so a date keeps the colons of its time.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return std::string(base::trim_unicode(line.substr(colon + 1)));
}

std::optional<int64_t> parse_program_date_time(std::string_view t) {
  // YYYY-MM-DD, a "T", "t" or space, HH:MM:SS, an optional fraction, then Z or an offset.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return {};
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return {};
  int y1, y2, mo, d, h, mi, s;
  if (!two_digits(t, 0, y1) || !two_digits(t, 2, y2) || !two_digits(t, 5, mo) ||
      !two_digits(t, 8, d) || !two_digits(t, 11, h) || !two_digits(t, 14, mi) ||
      !two_digits(t, 17, s))
    return {};
  const int64_t year = y1 * 100 + y2;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets its 29th day only in leap years. Second 60, a leap second, is accepted here and
  // counted as 59 in the sum below.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap(year)) || h > 23 ||
      mi > 59 || s > 60)
    return {};
  size_t i = 19;
  int64_t millis = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t digits = 0;
    while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) {
      // Digits past the third are read but dropped, and shorter fractions are padded below: ".5"
      // gives 500 and ".123456" gives 123.
      if (digits < 3) millis = millis * 10 + (t[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return {};
    for (size_t k = digits; k < 3; ++k) millis *= 10;
  }
  if (i >= t.size()) return {};
  int64_t offset_min = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    ++i;
  } else if (t[i] == '+' || t[i] == '-') {
    int oh, om;
    const int sign = t[i] == '-' ? -1 : 1;
    if (!two_digits(t, i + 1, oh)) return {};
    size_t at = i + 3;
    // The colon in the offset is optional: "+0200" and "+02:00" both give 120 minutes.
    if (at < t.size() && t[at] == ':') ++at;
    if (!two_digits(t, at, om) || oh > 23 || om > 59) return {};
    offset_min = sign * (oh * 60 + om);
    i = at + 2;
  } else {
    return {};
  }
  if (i != t.size()) return {};
  // The offset is subtracted to reach UTC, so 12:00 at +02:00 becomes 10:00.
  const int64_t seconds =
      days_from_civil(year, mo, d) * 86400 + h * 3600 + mi * 60 + std::min(s, 59) - offset_min * 60;
  return seconds * 1000 + millis;
}

std::string playlist_key(std::string_view url) {
  const auto parts = rede::read_address(url);
  // An address that can't be read, or has no scheme, serves as its own key unchanged.
  if (!parts || !parts->scheme) return std::string(url);
  return base::ascii_lower(*parts->scheme) + "://" + parts->host + std::string(parts->path());
}

// Walks back from the newest segment and returns the first number of the run it belongs to, but
// only if a gap lies before that run: 5, 6, 9, 10 gives 9. Without a gap there is nothing to cut,
// and the result is empty.
std::optional<int64_t> end_of_contiguous_run(const std::map<int64_t, HistorySegment>& segments) {
  if (segments.size() < 2) return std::nullopt;
  auto it = segments.rbegin();
  int64_t low = it->first;
  for (++it; it != segments.rend(); ++it) {
    if (low == std::numeric_limits<int64_t>::min() || it->first != low - 1) return low;
    low = it->first;
  }
  return std::nullopt;
}

void evict_idle_histories(std::map<std::string, HlsHistory>& histories, int64_t now_ms) {
  std::erase_if(histories, [&](const auto& entry) {
    return sat_add(now_ms, -entry.second.last_used_ms) > kIdleHistoryMs;
  });
}

// Without origin dates the stored `start_ms` is the answer. Otherwise it walks back from `n` to
// the nearest dated segment and adds the durations between: if 10 is dated T, and 10 and 11 last 6
// s each, then 12 starts at T + 12 s. Empty when no dated segment lies at or before `n`.
std::optional<int64_t> history_time_at_sequence(const HlsHistory& h, int64_t n) {
  if (!h.has_program_date_time) {
    auto it = h.segments.find(n);
    if (it == h.segments.end()) return std::nullopt;
    return it->second.start_ms;
  }
  int64_t sum = 0;
  for (auto it = h.segments.upper_bound(n); it != h.segments.begin();) {
    --it;
    if (it->first != n) sum = sat_add(sum, it->second.duration_ms);
    if (it->second.program_date_time_ms) return sat_add(*it->second.program_date_time_ms, sum);
  }
  return std::nullopt;
}

// Needs at least one segment, because the first one is read without a check; the merge returns
// early on an empty list and never trims the history to nothing.
std::string render_history_playlist(const HlsHistory& h) {
  int64_t longest = 0;
  for (const auto& [seq, s] : h.segments) longest = std::max(longest, s.duration_ms);
  // The target must cover the longest segment still held, even if the origin has since lowered its
  // own: 6400 ms counts as 7 s. Testing the remainder rounds up without an addition that could
  // overflow.
  const int64_t target = std::max(h.target_duration_s, longest / 1000 + (longest % 1000 != 0));
  const HistorySegment& first = h.segments.begin()->second;
  std::string out;
  size_t estimate = 256;
  for (const auto& [seq, s] : h.segments)
    for (const auto& line : s.tag_lines) estimate += line.size() + 48;
  out.reserve(estimate);
  auto put = [&out](std::string_view line) {
    out += line;
    out += '\n';
  };
  put("#EXTM3U");
  for (const auto& line : h.header_lines)
    if (!line.starts_with("#EXT-X-TARGETDURATION")) put(line);
  put("#EXT-X-TARGETDURATION:" + std::to_string(target));
  put("#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first.sequence));
  // The first segment's number already includes its own break, and its discontinuity tag is
  // printed below and counted by the player. Number 5 with a break is therefore announced as 4.
  put("#EXT-X-DISCONTINUITY-SEQUENCE:" +
      std::to_string(sat_add(first.discontinuity_sequence, first.discontinuity ? -1 : 0)));
  const std::string* last_key = nullptr;
  const std::string* last_map = nullptr;
  for (const auto& [seq, s] : h.segments) {
    if (s.discontinuity) put("#EXT-X-DISCONTINUITY");
    // Key and map lines are printed only when they change. As each segment stores its own, the
    // first one still gets its key after the segment that followed the origin's tag has been
    // trimmed.
    if (s.key_line && (!last_key || *last_key != *s.key_line)) {
      put(*s.key_line);
      last_key = &*s.key_line;
    }
    if (s.map_line && (!last_map || *last_map != *s.map_line)) {
      put(*s.map_line);
      last_map = &*s.map_line;
    }
    // When the origin gives no dates, each segment gets its `start_ms`, the same value
    // `history_time_at_sequence` returns for it.
    if (!h.has_program_date_time) {
      out += "#EXT-X-PROGRAM-DATE-TIME:";
      append_utc_millis(out, s.start_ms);
      out += '\n';
    } else if (s.program_date_time_line)
      put(*s.program_date_time_line);
    for (const auto& line : s.tag_lines) put(line);
  }
  return out;
}

std::optional<RelayedPlaylist> merge_live_playlist(HistoryMap& map,
                                                   const std::vector<std::string_view>& lines,
                                                   const RelayContext& ctx,
                                                   std::string_view requested_url, int64_t now,
                                                   bool televisions_own) {
  ParsedPlaylist parsed = parse_live_playlist(lines, ctx.playlist_url);
  if (parsed.segments.empty()) return std::nullopt;
  const std::string key = televisions_own
                              ? television_history_key(requested_url, ctx.cookie_partition)
                              : playlist_key(requested_url);
  int64_t offset = 0;
  // Reads `offset` by reference, so its answers change when the offset is reloaded under the
  // second lock or set by a restart. `built_at` goes by position in the list and stays valid
  // through that.
  auto sequence_of = [&](size_t i) {
    return sat_add(sat_add(parsed.media_sequence, offset), static_cast<int64_t>(i));
  };

  // Only segments the history lacks are built, and outside the lock. After every merge the
  // history holds one run of sequences, so its first and last tell what it holds; should
  // another fetch change it meanwhile, what is missing is built under the lock below.
  std::optional<std::pair<int64_t, int64_t>> held;
  {
    std::lock_guard lock(map.mutex);
    if (auto it = map.histories.find(key);
        it != map.histories.end() && !it->second.segments.empty()) {
      held = {it->second.segments.begin()->first, it->second.segments.rbegin()->first};
      offset = it->second.sequence_offset;
    }
  }
  std::vector<BuiltSegment> built;
  std::vector<int32_t> built_at(parsed.segments.size(), -1);  // index in `built`
  for (size_t i = 0; i < parsed.segments.size(); ++i) {
    const int64_t sequence = sequence_of(i);
    if (held && sequence >= held->first && sequence <= held->second) continue;
    built_at[i] = static_cast<int32_t>(built.size());
    built.push_back(build_segment(parsed, parsed.segments[i], ctx.playlist_url));
  }

  std::lock_guard lock(map.mutex);
  HlsHistory h;
  // The history leaves the map while it is worked on, so the neighbour search below sees other
  // lists only. It is put back near the end; a return before that would lose it.
  if (auto node = map.histories.extract(key)) h = std::move(node.mapped());
  offset = h.sequence_offset;
  // A restart carries on after the newest held segment, past a discontinuity: the player
  // plays on, as it would at a new period of the same stream.
  const bool restart = restarted_lower(h, parsed, sequence_of(0), ctx.playlist_url);
  if (restart) {
    const HistorySegment& newest = h.segments.rbegin()->second;
    // With 120 the newest held and a list that starts again at 1, the offset becomes 120 and the
    // first new segment gets 121.
    h.sequence_offset = offset = sat_sub(sat_add(newest.sequence, 1), parsed.media_sequence);
    // The list's first segment may carry its own break, which the loop below adds. Subtracting it
    // here gives that segment exactly one more than the newest held number in both cases.
    h.discontinuity_offset =
        sat_sub(sat_add(newest.discontinuity_sequence, 1),
                sat_add(parsed.discontinuity_sequence, parsed.segments[0].discontinuity ? 1 : 0));
  }
  h.last_used_ms = now;
  h.header_lines = std::move(parsed.header_lines);
  h.target_duration_s = parsed.target_duration_s;
  h.has_program_date_time = false;
  bool has_map = false;
  for (const auto& s : parsed.segments) {
    h.has_program_date_time = h.has_program_date_time || !s.date_line.empty();
    has_map = has_map || s.map >= 0;
  }
  // Decided anew from each fetched list: one key other than METHOD=NONE, or one segment with a
  // map, stops new probe jobs for the whole history.
  h.probe_allowed = !parsed.encrypted && !has_map;
  // A request with neither header keeps the stored pair for later probe jobs; one with either
  // replaces both.
  if (ctx.referer || ctx.user_agent) {
    h.referer = ctx.referer;
    h.user_agent = ctx.user_agent;
  }

  // Time from the current segment to the end of the list. A segment with no better start is placed
  // at `now` minus this, so three of 6 s start 18, 12 and 6 s ago.
  int64_t remaining = 0;
  for (const auto& s : parsed.segments) remaining = sat_add(remaining, s.duration_ms);
  int64_t discontinuities = 0;
  for (size_t i = 0; i < parsed.segments.size(); ++i) {
    const ParsedSegment& p = parsed.segments[i];
    const int64_t sequence = sequence_of(i);
    // Counted for held segments too, since the discontinuity number of a later new segment depends
    // on every break before it in the list.
    if (p.discontinuity) ++discontinuities;
    // A held segment is not replaced, so its start time and probe state survive later fetches.
    if (!h.segments.contains(sequence)) {
      HistorySegment s;
      s.sequence = sequence;
      s.discontinuity_sequence =
          sat_add(sat_add(parsed.discontinuity_sequence, discontinuities), h.discontinuity_offset);
      s.duration_ms = p.duration_ms;
      s.discontinuity = p.discontinuity || (restart && i == 0);
      std::optional<int64_t> start;
      // Chaining from the previous segment keeps the timeline even, whatever the delay between
      // fetches. The test against the minimum keeps `sequence - 1` from overflowing.
      if (auto prev = sequence > std::numeric_limits<int64_t>::min() ? h.segments.find(sequence - 1)
                                                                     : h.segments.end();
          prev != h.segments.end()) {
        start = sat_add(prev->second.start_ms, prev->second.duration_ms);
      } else {
        // With no previous segment, a recently used history holding the same number lends its
        // start, which puts lists numbered alike on one timeline.
        for (const auto& [other_key, other] : map.histories) {
          if (sat_add(now, -other.last_used_ms) >= kNeighbourRecentMs) continue;
          if (auto same = other.segments.find(sequence); same != other.segments.end()) {
            start = same->second.start_ms;
            break;
          }
        }
      }
      s.start_ms = start ? *start : sat_add(now, -remaining);
      // Nothing was built beforehand if the number lay in the range held at the first lock, as can
      // happen when a restart has since renumbered the list.
      BuiltSegment b = built_at[i] >= 0 ? std::move(built[static_cast<size_t>(built_at[i])])
                                        : build_segment(parsed, p, ctx.playlist_url);
      if (b.date_line) {
        s.program_date_time_ms = parse_program_date_time(tag_value(*b.date_line));
        s.program_date_time_line = std::move(b.date_line);
      }
      s.tag_lines = std::move(b.tag_lines);
      s.uri = std::move(b.uri);
      s.key_line = std::move(b.key_line);
      s.map_line = std::move(b.map_line);
      h.segments.emplace(sequence, std::move(s));
    }
    remaining = sat_add(remaining, -p.duration_ms);
  }

  // The rendered list announces only its first number and the player counts on from there, so a
  // gap would shift every later segment. Whatever lies before the gap is dropped.
  if (auto run_start = end_of_contiguous_run(h.segments))
    h.segments.erase(h.segments.begin(), h.segments.lower_bound(*run_start));
  const HistorySegment& newest = h.segments.rbegin()->second;
  const int64_t window_start = sat_add(sat_add(newest.start_ms, newest.duration_ms), -kWindowMs);
  // If the newest segment ends at 600 s, those starting before 480 s go. The size test keeps at
  // least as many segments as the fetched list has, so `newest` is never erased and its reference
  // stays valid.
  while (h.segments.size() > parsed.segments.size() &&
         h.segments.begin()->second.start_ms < window_start)
    h.segments.erase(h.segments.begin());

  RelayedPlaylist out;
  if (ctx.tv) {
    auto& [last_fetch, count] = h.tv_players[*ctx.tv];
    last_fetch = now;
    if (count < std::numeric_limits<uint32_t>::max()) ++count;
    // A television's first fetch is only recorded; probe jobs start with its second.
    if (count >= 2 && h.probe_allowed) {
      size_t seen = 0;
      for (auto it = h.segments.rbegin(); it != h.segments.rend() && seen < kProbeJobsPerFetch;
           ++it, ++seen) {
        HistorySegment& s = it->second;
        if (s.pts || s.probe_requested) continue;
        // Set when the job is handed out, so later fetches do not ask for the same segment again.
        s.probe_requested = true;
        out.jobs.push_back(
            PtsProbeJob{key, s.uri, h.referer, h.user_agent, s.sequence, televisions_own,
                        televisions_own ? std::string(ctx.cookie_partition) : std::string()});
      }
    }
  }
  // The text has to be rendered before the history is moved back into the map.
  out.text = render_history_playlist(h);
  map.histories.insert_or_assign(key, std::move(h));
  evict_idle_histories(map.histories, now);
  // Runs after the idle ones are gone, and removes the longest unused history until the count
  // fits.
  while (map.histories.size() > kMaxHistories) {
    auto oldest = std::min_element(
        map.histories.begin(), map.histories.end(),
        [](const auto& a, const auto& b) { return a.second.last_used_ms < b.second.last_used_ms; });
    map.histories.erase(oldest);
  }
  return out;
}

RelayedPlaylist rewrite_relayed_playlist(HistoryMap& map, std::string_view requested_url,
                                         std::string_view final_url, std::string_view body,
                                         std::string_view relay_host,
                                         const std::optional<std::string>& referer,
                                         const std::optional<std::string>& user_agent,
                                         std::optional<uint64_t> tv, int64_t now_ms,
                                         std::function<void(const std::string&)> on_relayed,
                                         bool televisions_own, std::string_view cookie_partition) {
  // The lead the media library skips before "#EXTM3U" (white space, byte-order marks) would
  // otherwise read as an entry.
  if (const size_t lead = rede::list_lead(body); body.substr(lead).starts_with("#EXTM3U"))
    body.remove_prefix(lead);
  const auto lines = rede::list_lines(body);
  const RelayContext ctx{relay_host,      final_url, referer, user_agent, tv, std::move(on_relayed),
                         cookie_partition};
  auto any_starts = [&](std::initializer_list<std::string_view> prefixes) {
    return std::any_of(lines.begin(), lines.end(), [&](std::string_view l) {
      return std::any_of(prefixes.begin(), prefixes.end(),
                         [&](std::string_view p) { return l.starts_with(p); });
    });
  };
  // Master lists are settled first, as they name other playlists and have no segments to merge.
  if (std::any_of(lines.begin(), lines.end(), rede::is_master_tag))
    return {rewrite_master_playlist(lines, ctx), {}};
  // These are prefix tests, so "#EXT-X-PART" also catches "#EXT-X-PART-INF". Lists with any of
  // these tags bypass the history and leave it unchanged.
  if (any_starts({"#EXT-X-ENDLIST", "#EXT-X-PART", "#EXT-X-PRELOAD-HINT", "#EXT-X-BYTERANGE",
                  "#EXT-X-PLAYLIST-TYPE:VOD"}))
    return {rewrite_media_playlist(lines, ctx), {}};
  // The merge gives nothing when the list has no segments; the plain rewrite then answers.
  if (auto live = merge_live_playlist(map, lines, ctx, requested_url, now_ms, televisions_own))
    return std::move(*live);
  return {rewrite_media_playlist(lines, ctx), {}};
}

}  // namespace connect
