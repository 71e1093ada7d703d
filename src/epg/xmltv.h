#pragma once
// The XMLTV reader: a push parser that takes a guide file in pieces of any size, picks the
// channel and programme elements out by plain text search (not a general XML parser: one
// bad element never costs the rest of the file) and files each programme of a wanted
// channel under a catalogue channel name. Also the date arithmetic shared with the scraper.
// One reader belongs to one thread; the pure helpers are for any thread.
// Outside bytes never fail a read: invalid UTF-8 becomes U+FFFD (a character split between
// two pieces is carried over, not replaced), a broken element is skipped alone, and more
// than 4 MiB without a complete element is dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "epg/chaves.h"
#include "epg/programa.h"

namespace epg {

// Unparsed text longer than this is thrown away: a file that never closes its elements
// must not grow the buffer without bound.
constexpr size_t kXmltvMaxPendingText = 4194304;
// The largest piece asked of the body at once.
constexpr size_t kXmltvReadSize = 262144;

// Called once per file, at the first programme element, with the channels gathered so far.
using FeedMatcher = std::function<FeedIdTable(const FeedChannelIndex&)>;

class XmltvReader {
 public:
  XmltvReader(int64_t window_start, int64_t window_end, FeedMatcher matcher);

  // Takes the next bytes of the file (any size, any boundary).
  void feed(std::string_view bytes);
  // Ends the file: pending partial characters become U+FFFD, lists are sorted by start
  // (stable). The reader is spent afterwards.
  GuideMap finish();

  // Observers for tests and benchmarks: `on_element` sees every complete element found.
  void set_element_observer(std::function<void(std::string_view)> on_element) {
    on_element_ = std::move(on_element);
  }
  size_t pending_text_size() const { return text_.size(); }
  const FeedChannelIndex& channel_index() const { return index_; }

 private:
  // Remembers the first occurrence of a tag at or after the last position asked, so that
  // each byte is searched once per tag instead of once per element.
  struct TagCursor {
    std::string_view tag;
    size_t found = std::string::npos;  // first occurrence at or after the last query
    size_t scanned = 0;                // no occurrence starts in [last query, scanned)
    size_t first_from(std::string_view text, size_t from);
    void shift(size_t consumed);
  };

  void append_decoded(std::string_view bytes);
  void parse_pass();
  void handle_element(std::string_view element);
  void reset_cursors();

  int64_t window_start_, window_end_;
  FeedMatcher matcher_;
  std::function<void(std::string_view)> on_element_;
  std::optional<FeedIdTable> table_;
  FeedChannelIndex index_;
  GuideMap result_;
  std::string text_;
  std::string partial_;  // the start of a UTF-8 character whose other bytes haven't come
  TagCursor channel_start_{"<channel"}, channel_end_{"</channel>"};
  TagCursor programme_start_{"<programme"}, programme_end_{"</programme>"};
};

// The next complete channel or programme element of `text`: (end offset, element).
std::optional<std::pair<size_t, std::string_view>> next_xmltv_element(std::string_view text);
// The double-quoted value of an attribute in the element's start tag, unchanged.
std::optional<std::string_view> xml_attribute_value(std::string_view element,
                                                    std::string_view name);
// The trimmed, unescaped text of the first child of that name; nothing when empty.
std::optional<std::string> xml_child_text(std::string_view element, std::string_view name);
// (catalogue channel name, programme) of a programme element whose channel the table maps
// and that overlaps the window.
std::optional<std::pair<std::string, ProgrammeEntry>> parse_xmltv_programme(
    std::string_view element, const FeedIdTable& table, int64_t window_start, int64_t window_end);
// "YYYYMMDDhhmmss" with an optional "+hhmm"/"-hhmm" zone after white space.
std::optional<int64_t> parse_guide_timestamp(std::string_view text);
// Proleptic Gregorian days-from-civil; out-of-range fields simply add up. Arguments are
// clamped to bounds far beyond any real date so no arithmetic can overflow.
int64_t civil_to_unix_seconds(int64_t year, int64_t month, int64_t day, int64_t hour,
                              int64_t minute, int64_t second);
// The civil date (year, month, day) of a day number (day 0 = 1970-01-01).
struct CivilDate {
  int64_t year, month, day;
};
CivilDate civil_from_days(int64_t days);

// A decimal integer with an optional sign making up the whole text; nothing when it isn't
// one or doesn't fit 64 bits.
std::optional<int64_t> read_decimal(std::string_view text);

// Appends `bytes` to `out` as UTF-8, invalid sequences replaced by U+FFFD. When `carry` is
// given, an incomplete character at the end is left in it for the next call instead.
void append_utf8_lossy(std::string& out, std::string_view bytes, std::string* carry);

// Reads a whole file from a body reader. `read` fills up to the given size and answers the
// byte count, 0 at the end, or nothing on an error (the file ends there).
GuideMap read_xmltv_stream(const std::function<std::optional<size_t>(char*, size_t)>& read,
                           int64_t window_start, int64_t window_end, FeedMatcher matcher);

// Fetches the file at `url` and reads it as it arrives; an unreachable file gives nothing,
// a broken-off one what was read of it.
GuideMap read_xmltv_feed(const std::string& url, int64_t window_start, int64_t window_end,
                         FeedMatcher matcher);

// The free streaming service's public guide ("guia_gratis"), with the id table as matcher;
// nothing when no address is configured.
GuideMap fetch_free_streaming_xmltv(const FeedIdTable& ids, int64_t window_start,
                                    int64_t window_end);

}  // namespace epg
