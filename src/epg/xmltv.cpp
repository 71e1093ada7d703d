/*
 * Reads an XMLTV feed that arrives in pieces of any size and collects the programmes that overlap
 * a time window, for matched channels only. Each piece is repaired to valid UTF-8 and joined to
 * the pending text, from which whole channel and programme elements are cut in document order.
 * Channels fill an index from normalized name to feed ids; the first programme hands that index to
 * the matcher, and the resulting table stays fixed until the end. `finish` comes last, since it
 * moves the result out. The date and text helpers also serve the web page scraper.
 */
#include "epg/xmltv.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/texto.h"

namespace epg {
namespace {

constexpr size_t npos = std::string::npos;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Far beyond any real date, small enough that no field can overflow the arithmetic below
// (1e9 years of days times 86400 stays under 2^63).
constexpr int64_t kFieldBound = 1'000'000'000;

int64_t bounded(int64_t v) {
  return std::clamp(v, -kFieldBound, kFieldBound);
}

// Division rounding down, needed for years and days before the era origin: -1 / 400 is 0 in C++,
// but -1 here.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// The whole text must be one number that fits in 64 bits; "12x" gives nothing, "-5" is accepted.
// `from_chars` takes no leading plus, so it is removed first, and the check after it keeps "+-5"
// from passing as -5.
std::optional<int64_t> read_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects digits only, and few enough to fit; the timestamp parser checks them first and passes
// four at most.
int64_t digits_value(std::string_view s) {
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Programme parsing without copying the channel name (the caller files it).
std::optional<std::pair<const std::string*, ProgrammeEntry>> parse_programme(
    std::string_view element, const FeedIdTable& table, int64_t window_start, int64_t window_end) {
  // Channel and window are checked before any child text is extracted, so rejected programmes cost
  // no text copies.
  auto ch = xml_attribute_value(element, "channel");
  if (!ch || table.empty()) return std::nullopt;
  auto it = table.find(*ch);
  if (it == table.end()) return std::nullopt;
  auto start_text = xml_attribute_value(element, "start");
  if (!start_text) return std::nullopt;
  auto start = parse_guide_timestamp(*start_text);
  if (!start) return std::nullopt;
  auto stop_text = xml_attribute_value(element, "stop");
  if (!stop_text) return std::nullopt;
  auto stop = parse_guide_timestamp(*stop_text);
  if (!stop) return std::nullopt;
  // Both edges are exclusive: a programme that stops exactly at window_start, or starts exactly at
  // window_end, is left out.
  if (!(*start<window_end&& * stop> window_start)) return std::nullopt;
  auto title = xml_child_text(element, "title");
  if (!title) return std::nullopt;
  ProgrammeEntry e;
  e.title = std::move(*title);
  if (auto d = xml_child_text(element, "desc")) e.description = std::move(*d);
  if (auto c = xml_child_text(element, "category")) e.category = std::move(*c);
  e.start = *start;
  e.stop = *stop;
  // The name pointer leads into `table`, so it holds only while that table lives unchanged.
  return std::make_pair(&it->second, std::move(e));
}

}  // namespace

// ---------------------------------------------------------------- dates

int64_t civil_to_unix_seconds(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi, int64_t s) {
  y = bounded(y), m = bounded(m), d = bounded(d), h = bounded(h), mi = bounded(mi), s = bounded(s);
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  int64_t a = m < 3 ? 1 : 0;
  int64_t yp = y - a;
  int64_t mp = m < 3 ? m + 9 : m - 3;
  int64_t era = floor_div(yp, 400);
  int64_t yoe = yp - 400 * era;
  // The fraction gives the days before month `mp`, with March as 0: for April, (153 + 2) / 5 = 31.
  // The day is not checked against its month, so an excess runs on into the next one.
  int64_t doy = (153 * mp + 2) / 5 + d - 1;
  int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4 and doe is 135080: 584388 + 135080 - 719468 = 0.
  int64_t days = 146097 * era + doe - 719468;
  return 86400 * days + 3600 * h + 60 * mi + s;
}

CivilDate civil_from_days(int64_t days) {
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - 146097 * era;
  // The corrections take out leap days, so the last day of a cycle stays in its year: doe 146096
  // gives 145999 / 365 = 399, not 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the month formula above: doy 30 gives 152 / 153 = 0 (March), doy 31 gives 157 / 153
  // = 1 (April).
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + 400 * era + (m < 3 ? 1 : 0);
  return {y, m, d};
}

std::optional<int64_t> parse_guide_timestamp(std::string_view text) {
  if (text.size() < 14 || !all_digits(text.substr(0, 14))) return std::nullopt;
  int64_t year = digits_value(text.substr(0, 4)), month = digits_value(text.substr(4, 2)),
          day = digits_value(text.substr(6, 2)), hour = digits_value(text.substr(8, 2)),
          minute = digits_value(text.substr(10, 2)), second = digits_value(text.substr(12, 2));
  // Stays 0 when no zone follows, so such a time is read as UTC.
  int64_t offset = 0;
  std::string_view rest = base::trim(text.substr(14));
  if (rest.size() >= 5) {
    auto hh = read_decimal(rest.substr(1, 2));
    auto mm = read_decimal(rest.substr(3, 2));
    if (hh && mm) {
      int64_t span = *hh * 3600 + *mm * 60;
      // The sign is turned round because local time goes back to UTC: "20240101120000 -0300" adds
      // 10800 seconds and becomes 15:00 UTC.
      offset = rest[0] == '-' ? span : -span;
    }
  }
  return civil_to_unix_seconds(year, month, day, hour, minute, second) + offset;
}

// ---------------------------------------------------------------- element text

std::optional<std::pair<size_t, std::string_view>> next_xmltv_element(std::string_view text) {
  struct Kind {
    std::string_view start, end, other;
  };
  static constexpr Kind kinds[] = {{"<channel", "</channel>", "<programme"},
                                   {"<programme", "</programme>", "<channel"}};
  for (const auto& k : kinds) {
    size_t b = text.find(k.start);
    if (b == npos) continue;
    size_t c = text.find(k.end, b);
    if (c == npos) continue;
    size_t o = text.find(k.other);
    // An earlier element of the other kind goes first. If that one is still incomplete, nothing is
    // returned, so elements never come out of document order.
    if (o != npos && o < b) continue;
    size_t end = c + k.end.size();
    return std::make_pair(end, text.substr(b, end - b));
  }
  return std::nullopt;
}

std::optional<std::string_view> xml_attribute_value(std::string_view element,
                                                    std::string_view name) {
  // The search stops at the end of the opening tag, so attributes of child elements can't match.
  size_t gt = element.find('>');
  std::string_view tag = gt == npos ? element : element.substr(0, gt);
  std::string needle(name);
  needle += "=\"";
  size_t at = tag.find(needle);
  if (at == npos) return std::nullopt;
  size_t vb = at + needle.size();
  size_t ve = tag.find('"', vb);
  if (ve == npos) return std::nullopt;
  return tag.substr(vb, ve - vb);
}

std::optional<std::string> xml_child_text(std::string_view element, std::string_view name) {
  std::string open("<");
  open += name;
  size_t at = element.find(open);
  if (at == npos) return std::nullopt;
  // Skips any attributes the child carries, such as a language.
  size_t gt = element.find('>', at);
  if (gt == npos) return std::nullopt;
  std::string close("</");
  close += name;
  close += '>';
  size_t end = element.find(close, gt + 1);
  if (end == npos) return std::nullopt;
  std::string_view inner = base::trim_unicode(element.substr(gt + 1, end - gt - 1));
  // A blank child counts as absent, which makes a programme with a blank title drop out.
  if (inner.empty()) return std::nullopt;
  return base::xml_unescape(inner);
}

std::optional<std::pair<std::string, ProgrammeEntry>> parse_xmltv_programme(
    std::string_view element, const FeedIdTable& table, int64_t window_start, int64_t window_end) {
  auto p = parse_programme(element, table, window_start, window_end);
  if (!p) return std::nullopt;
  return std::make_pair(*p->first, std::move(p->second));
}

// ---------------------------------------------------------------- UTF-8

void append_utf8_lossy(std::string& out, std::string_view in, std::string* carry) {
  // Must outlive the loop, because `in` is pointed at it when bytes were carried over.
  std::string joined;
  if (carry && !carry->empty()) {
    joined = std::move(*carry);
    joined.append(in);
    carry->clear();
    in = joined;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t run = 0;  // start of the bytes known valid and not yet copied
  size_t i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII; the code below then goes byte by
      // byte up to it.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    // The narrowed limits reject overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4). Lead bytes outside the three branches keep len 0 and are invalid alone.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    if (len) {
      while (k < len && i + k < n) {
        unsigned char b = s[i + k];
        bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
        ++k;
      }
      if (k == len) {
        i += len;
        continue;
      }
      if (i + k == n && carry) {
        // A character cut by the end of this piece: keep its start for the next one.
        out.append(in.substr(run, i - run));
        carry->assign(in.substr(i));
        return;
      }
    }
    // Invalid: the maximal valid start of a sequence (or one byte) becomes one U+FFFD.
    out.append(in.substr(run, i - run));
    out.append(kReplacement);
    // Skips only the bytes accepted so far: E2 82 41 gives one U+FFFD, and the 41 is then read
    // again as "A".
    i += k;
    run = i;
  }
  out.append(in.substr(run, n - run));
}

// ---------------------------------------------------------------- reader

size_t XmltvReader::TagCursor::first_from(std::string_view text, size_t from) {
  // Remembers the last match, or how far the text holds none, so a long unfinished element isn't
  // searched again on each piece. Between shifts, `from` must not go backwards.
  if (found != npos) {
    if (found >= from) return found;
    found = npos;  // consumed: nothing is known past it
    scanned = from;
  }
  size_t start = std::max(from, scanned);
  size_t at = text.find(tag, start);
  if (at != npos) {
    found = at;
    return at;
  }
  // A match may still start in the last tag.size() - 1 bytes once more text arrives.
  scanned = text.size() >= tag.size() ? std::max(start, text.size() - tag.size() + 1) : start;
  return npos;
}

// Must follow each removal from the front of the text, or the remembered offsets would point at
// the wrong bytes.
void XmltvReader::TagCursor::shift(size_t consumed) {
  if (found != npos) found = found >= consumed ? found - consumed : npos;
  scanned = scanned >= consumed ? scanned - consumed : 0;
}

XmltvReader::XmltvReader(int64_t window_start, int64_t window_end, FeedMatcher matcher)
    : window_start_(window_start), window_end_(window_end), matcher_(std::move(matcher)) {}

void XmltvReader::reset_cursors() {
  for (TagCursor* c : {&channel_start_, &channel_end_, &programme_start_, &programme_end_}) {
    c->found = npos;
    c->scanned = 0;
  }
}

void XmltvReader::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  append_utf8_lossy(text_, bytes, &partial_);
  parse_pass();
}

void XmltvReader::parse_pass() {
  // This view is valid only while `text_` is unchanged, so consumed text is erased once, after the
  // loop.
  std::string_view t = text_;
  size_t pos = 0;
  while (true) {
    size_t bc = channel_start_.first_from(t, pos);
    size_t bp = programme_start_.first_from(t, pos);
    size_t b = npos, end = npos;
    if (bc != npos) {
      size_t c = channel_end_.first_from(t, bc);
      // A channel is taken only when it is complete and no programme starts before it; the branch
      // below mirrors this. An unfinished element therefore holds back the ones after it until
      // more text arrives.
      if (c != npos && !(bp != npos && bp < bc)) b = bc, end = c + channel_end_.tag.size();
    }
    if (end == npos && bp != npos) {
      size_t c = programme_end_.first_from(t, bp);
      if (c != npos && !(bc != npos && bc < bp)) b = bp, end = c + programme_end_.tag.size();
    }
    if (end == npos) break;
    handle_element(t.substr(b, end - b));
    pos = end;
  }
  if (pos > 0) {
    text_.erase(0, pos);
    for (TagCursor* c : {&channel_start_, &channel_end_, &programme_start_, &programme_end_})
      c->shift(pos);
  }
  // Bounds memory when an element never closes. The pending text is lost, but programmes already
  // collected stay and reading resumes at the next start tag.
  if (text_.size() > kXmltvMaxPendingText) {
    text_.clear();
    text_.shrink_to_fit();
    reset_cursors();
  }
}

void XmltvReader::handle_element(std::string_view element) {
  if (on_element_) on_element_(element);
  if (element.size() > 7 && element.starts_with("<channel")) {
    // The index has already been matched, so a channel that follows the first programme has no
    // effect.
    if (table_) return;
    auto id = xml_attribute_value(element, "id");
    auto name = xml_child_text(element, "display-name");
    if (id && name) index_[normalize_channel_key(*name)].emplace_back(*id);
    return;
  }
  // Runs once, at the first programme. Without a matcher the table is empty and no programme is
  // kept.
  if (!table_) table_ = matcher_ ? matcher_(index_) : FeedIdTable{};
  if (table_->empty()) return;
  auto p = parse_programme(element, *table_, window_start_, window_end_);
  if (!p) return;
  // Looking up first copies the channel name only when its list is created.
  auto it = result_.find(*p->first);
  if (it == result_.end()) it = result_.emplace(*p->first, std::vector<ProgrammeEntry>{}).first;
  it->second.push_back(std::move(p->second));
}

GuideMap XmltvReader::finish() {
  if (!partial_.empty()) {
    std::string rest = std::move(partial_);
    partial_.clear();
    // No more bytes can complete the cut character, so without a carry it becomes U+FFFD.
    append_utf8_lossy(text_, rest, nullptr);
    parse_pass();
  }
  // Feed order need not be time order, while the map promises ascending starts; equal starts keep
  // their feed order.
  for (auto& [name, list] : result_)
    std::stable_sort(
        list.begin(), list.end(),
        [](const ProgrammeEntry& a, const ProgrammeEntry& b) { return a.start < b.start; });
  text_.clear();
  return std::move(result_);
}

GuideMap read_xmltv_stream(const std::function<std::optional<size_t>(char*, size_t)>& read,
                           int64_t window_start, int64_t window_end, FeedMatcher matcher) {
  XmltvReader reader(window_start, window_end, std::move(matcher));
  std::vector<char> buf(kXmltvReadSize);
  while (true) {
    auto n = read(buf.data(), buf.size());
    if (!n || *n == 0) break;  // an error ends the file like its end does
    // The limit keeps the view inside the buffer even if `read` reports more than it was given
    // room for.
    reader.feed(std::string_view(buf.data(), std::min(*n, buf.size())));
  }
  return reader.finish();
}

}  // namespace epg
