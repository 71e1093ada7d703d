/*
 * Turns upstream addresses into relay addresses and rewrites fetched playlists line by line, with
 * the number and date helpers that this needs. Both rewrites resolve an entry against the
 * playlist's own address first; the master rewrite then wraps variants and renditions in relay
 * addresses, while the media rewrite leaves the absolute address, so segments are fetched at their
 * origin. An entry that can't be resolved becomes a fixed dead address instead of an error.
 * Nothing is kept between calls, so whatever must agree from one reload to the next is computed
 * from the playlist alone.
 */
#include "connect/hls.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/texto.h"
#include "rede/formas_entradas.h"
#include "rede/leitura_hls.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_guardado.h"

namespace connect {

namespace {

// 2020-09-13T12:26:40Z, the date given to sequence 0 on the made-up timeline. It must stay fixed:
// a start taken from the clock would date the same segment differently at each reload.
constexpr int64_t kTimelineStartMs = 1'600'000'000'000;

}  // namespace

std::string percent_encode_component(std::string_view text) {
  return base::percent_encode(text);
}

std::string percent_decode(std::string_view text) {
  return base::percent_decode_query(text);
}

std::string relay_url(std::string_view host, std::string_view upstream,
                      const std::optional<std::string>& referer,
                      const std::optional<std::string>& user_agent, std::optional<uint64_t> tv,
                      std::optional<std::string_view> partition) {
  std::string out = "http://";
  out += host;
  out += "/hls?u=";
  out += percent_encode_component(upstream);
  if (referer && !referer->empty()) out += "&r=" + percent_encode_component(*referer);
  if (user_agent && !user_agent->empty()) out += "&ua=" + percent_encode_component(*user_agent);
  if (tv) {
    out += "&tv=" + std::to_string(*tv) + "&";
    out += kTelevisionKeyParameter;
    out += "=";
    out += rede::television_relay_key();
    // A partition given but empty differs from one not given: the first writes no parameter, the
    // second is worked out from `upstream`.
    const std::string own =
        partition ? std::string(*partition) : rede::cookie_partition_of(upstream);
    if (!own.empty()) {
      out += "&";
      out += kCookiePartitionParameter;
      out += "=" + own;
    }
  }
  return out;
}

std::string resolve_playlist_uri(std::string_view base, std::string_view uri) {
  auto resolved = rede::resolve_list_entry(std::string(base), uri);
  return resolved ? std::move(*resolved) : std::string(kRefusedPlaylistUri);
}

std::string relay_uri_attribute(const RelayContext& ctx, std::string_view value) {
  const std::string upstream = resolve_playlist_uri(ctx.playlist_url, value);
  // Returned bare: wrapped in a relay address, the refused entry would be requested from the
  // relay, and `on_relayed` would hear of an address that was never relayed.
  if (upstream == kRefusedPlaylistUri) return upstream;
  if (ctx.on_relayed) ctx.on_relayed(upstream);
  // The context's partition is passed even when empty, so `relay_url` doesn't derive one from the
  // variant's own host. The mark can be appended with "&" because a relay address already has its
  // "?u=".
  return relay_url(ctx.host, upstream, ctx.referer, ctx.user_agent, ctx.tv, ctx.cookie_partition) +
         "&" + std::string(kMediaOnlyParameter) + "=1";
}

namespace {

size_t body_size(const std::vector<std::string_view>& lines) {
  size_t n = 0;
  for (auto l : lines) n += l.size() + 1;
  return n;
}

void put_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

bool is_blank(std::string_view line) {
  return base::trim_unicode(line).empty();
}

}  // namespace

std::string rewrite_master_playlist(const std::vector<std::string_view>& lines,
                                    const RelayContext& ctx) {
  std::string out;
  out.reserve(body_size(lines) * 2);
  // Set by a stream tag and cleared by the next address line; tags and blank lines between the two
  // leave it set. A second address after one stream tag is therefore only made absolute.
  bool variant_due = false;
  for (auto line : lines) {
    if (line.starts_with("#EXT-X-STREAM-INF")) {
      put_line(out, line);
      variant_due = true;
    } else if (rede::is_master_tag(line)) {
      put_line(out, rede::rewrite_uri_attributes(
                        line, [&](std::string_view v) { return relay_uri_attribute(ctx, v); }));
    } else if (is_blank(line)) {
      put_line(out, line);
    } else if (!line.starts_with("#")) {
      // Any other entry is opened as it is read: made absolute, or refused.
      put_line(out, variant_due ? relay_uri_attribute(ctx, line)
                                : resolve_playlist_uri(ctx.playlist_url, line));
      variant_due = false;
    } else {
      put_line(out, line);
    }
  }
  return out;
}

std::string rewrite_media_playlist(const std::vector<std::string_view>& lines,
                                   const RelayContext& ctx) {
  // Settled in a pass of its own, since one date or the end mark anywhere in the list turns
  // made-up dates off for all of it, segments above that line included.
  bool synthesise = true;
  std::optional<int64_t> sequence;
  std::optional<int64_t> target_ms;
  for (auto line : lines) {
    if (line.starts_with("#EXT-X-PROGRAM-DATE-TIME") || line.starts_with("#EXT-X-ENDLIST"))
      synthesise = false;
    auto value = [&] { return base::trim(line.substr(line.find(':') + 1)); };
    // The first such tag counts, even when its number can't be read: it then stands as 0 and later
    // ones are ignored.
    if (!sequence && line.starts_with("#EXT-X-MEDIA-SEQUENCE:"))
      sequence = parse_i64(value()).value_or(0);
    if (!target_ms && line.starts_with("#EXT-X-TARGETDURATION:")) {
      auto seconds = parse_f64(value());
      // "5.5" gives 5500 ms and unreadable text 6000. The floor of 1 ms keeps a target of 0 from
      // giving all segments the same date.
      target_ms = seconds ? std::max<int64_t>(1, saturating_i64(*seconds * 1000.0)) : 6000;
    }
  }
  const int64_t media_sequence = sequence.value_or(0);
  const int64_t target = target_ms.value_or(6000);
  auto absolute = [&](std::string_view v) { return resolve_playlist_uri(ctx.playlist_url, v); };

  std::string out;
  out.reserve(body_size(lines) * 2);
  int64_t index = 0;
  for (auto line : lines) {
    if (line.starts_with("#EXT-X-KEY") || line.starts_with("#EXT-X-MAP")) {
      put_line(out, rede::rewrite_uri_attributes(line, absolute));
    } else if (line.starts_with("#EXTINF")) {
      if (synthesise) {
        // With sequence 100 and a 6 s target, the first segment is dated 600 s after the start,
        // 12:36:40, and the next 12:36:46. After a reload that begins at 101, that second segment
        // has index 0 and still gets 12:36:46. The saturating steps keep huge sequence numbers
        // from overflowing.
        const int64_t at =
            sat_add(kTimelineStartMs, sat_mul(sat_add(media_sequence, index), target));
        put_line(out, "#EXT-X-PROGRAM-DATE-TIME:" + format_utc_millis(at));
      }
      put_line(out, line);
    } else if (is_blank(line)) {
      // Tested before the address branch, where a blank line would be resolved as an entry and
      // push every later date one segment on.
      put_line(out, line);
    } else if (!line.starts_with("#")) {
      put_line(out, absolute(line));
      ++index;
    } else {
      put_line(out, line);
    }
  }
  return out;
}

uint64_t unix_time_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void append_utc_millis(std::string& out, int64_t ms) {
  // Years past ±262143 are outside what dates are kept for.
  constexpr int64_t kLimitMs = 8'210'298'412'799'999;
  if (ms > kLimitMs || ms < -8'334'632'851'200'000) return;
  int64_t days = ms / 86'400'000;
  int64_t rem = ms % 86'400'000;
  // Division truncates toward zero, so times before 1970 borrow a day: -1 ms becomes day -1 with
  // 86'399'999 ms, which is 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += 86'400'000;
    --days;
  }
  // Civil date from days since 1970-01-01.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  // Written by hand: the relay dates every segment of every render, and printf was a
  // good part of that.
  char buf[32];
  // The range check above holds the year to six digits, so the longest text is 27 characters and
  // fits the buffer.
  char* p = buf;
  // Takes non-negative values only, which is why the year's sign is written apart. Digits come out
  // lowest first and are copied back reversed after the zero padding.
  auto digits = [&p](int64_t v, int width) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i) *p++ = '0';
    while (n > 0) *p++ = tmp[--n];
  };
  if (y > 9999) *p++ = '+';
  if (y < 0) *p++ = '-';
  digits(y < 0 ? -y : y, 4);
  *p++ = '-';
  digits(m, 2);
  *p++ = '-';
  digits(d, 2);
  *p++ = 'T';
  digits(rem / 3'600'000, 2);
  *p++ = ':';
  digits(rem / 60'000 % 60, 2);
  *p++ = ':';
  digits(rem / 1000 % 60, 2);
  *p++ = '.';
  digits(rem % 1000, 3);
  *p++ = 'Z';
  out.append(buf, static_cast<size_t>(p - buf));
}

std::string format_utc_millis(int64_t ms) {
  std::string out;
  append_utc_millis(out, ms);
  return out;
}

std::optional<int64_t> parse_i64(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' ||
      (text.front() == '-' && text.size() > 1 && text[1] == '+'))
    return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  // `from_chars` leaves `value` untouched when out of range, so the result is built from the text:
  // "1e999" gives infinity, which `saturating_i64` can then clamp.
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as a float reader rounds them.
    bool negative = text.front() == '-';
    bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                text.find("e-") != std::string_view::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  // As a double this constant rounds up to 2^63, one past the largest int64, so equality must
  // saturate too: casting it would be undefined.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of `b` alone tells
  // which end was passed.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
  return r;
}

bool has_control_byte(std::string_view text) {
  // Read as unsigned: with a signed `char`, the bytes of UTF-8 letters would be negative and pass
  // for control bytes.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace connect
