/*
 * Turns the decoded events feeds and league scoreboards into one list of event records. Each feed
 * is parsed on its own against the live channels, the mirror's events are added where the outside
 * list has no equivalent, and the scoreboards then overwrite logos, state, score and clock. Teams
 * are compared through a reduced form of their names, computed once per record and kept in a
 * vector parallel to the events, so both must grow together. An index over those forms narrows the
 * comparisons without changing which match is found first. Nothing is kept between calls.
 */
#include "epg/eventos_leitura.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/texto.h"
#include "epg/xmltv.h"

namespace epg {
namespace {

using nlohmann::json;

// |a - b| without overflow, saturated at the largest int64.
int64_t distance_ms(int64_t a, int64_t b) {
  // The subtraction is done unsigned because the signed one can overflow: the smallest and largest
  // int64 lie 2^64 - 1 apart, which fits here and is then capped.
  uint64_t d = a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                      : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(d, kMax));
}

int64_t add_saturated(int64_t a, int64_t b) {
  int64_t r;
  // A sum can overflow only when both operands have the same sign, so the sign of `b` alone tells
  // which end to saturate to.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

std::string without_chars(std::string s, std::string_view drop) {
  std::erase_if(s, [&](char c) { return drop.find(c) != std::string_view::npos; });
  return s;
}

// A JSON pointer walked by hand: no exceptions on a value of the wrong type.
const json* at_pointer(const json& root, std::initializer_list<std::string_view> tokens) {
  // The result points into `root`, so it is valid only while that document lives and is not
  // changed.
  const json* v = &root;
  for (auto t : tokens) {
    if (v->is_object()) {
      auto it = v->find(t);
      if (it == v->end()) return nullptr;
      v = &*it;
    } else if (v->is_array()) {
      // An array token must be a plain decimal index. Nine digits at most keep it below
      // 1000000000, so std::stoul can neither throw nor overflow, even where unsigned long has 32
      // bits.
      if (t.empty() || t.size() > 9 ||
          !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
      size_t idx = std::stoul(std::string(t));
      if (idx >= v->size()) return nullptr;
      v = &(*v)[idx];
    } else {
      return nullptr;
    }
  }
  return v;
}

// Unlike json_path_string, this also steps through arrays, with tokens such as "0". A missing
// value and one that is not a string both read as empty.
std::string string_at(const json& root, std::initializer_list<std::string_view> tokens) {
  const json* v = at_pointer(root, tokens);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool leap_year(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Reads `n` decimal digits at s[pos]; advances pos.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // `pos` and `out` are written only on success, so a failed read leaves the caller's position
  // where it was.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Strict RFC 3339: YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|±HH:MM). Every field has a
// fixed width, so the result stays far inside int64.
std::optional<int64_t> parse_rfc3339(std::string_view s) {
  size_t p = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, p, 4, year) || !expect(s, p, '-') || !digits(s, p, 2, month) ||
      !expect(s, p, '-') || !digits(s, p, 2, day))
    return std::nullopt;
  if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
  ++p;
  if (!digits(s, p, 2, hour) || !expect(s, p, ':') || !digits(s, p, 2, minute) ||
      !expect(s, p, ':') || !digits(s, p, 2, second))
    return std::nullopt;
  int millis = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t first = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Only the first three fraction digits count and the rest are skipped without rounding:
      // ".123987" gives 123. The limit also keeps a long fraction from overflowing the int.
      if (p - first < 3) millis = millis * 10 + (s[p] - '0');
      ++p;
    }
    if (p == first) return std::nullopt;
    // Short fractions are scaled up to milliseconds: ".5" reads as 5 with one digit, and two
    // multiplications make it 500.
    for (size_t k = p - first; k < 3; ++k) millis *= 10;
  }
  if (p >= s.size()) return std::nullopt;
  int offset_s = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh, om;
    if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_s = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole timestamp invalid.
  if (p != s.size()) return std::nullopt;

  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it is used as an index into the table of days.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  int month_days = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  // Second 60 is a leap second: it reads as the first second of the next minute.
  if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  // The fields are local time at the given offset, so the offset is subtracted to reach UTC: 20:00
  // at -03:00 has an offset of -10800 seconds and becomes 23:00.
  const int64_t secs = civil_to_unix_seconds(year, month, day, hour, minute, second) - offset_s;
  return secs * 1000 + millis;
}

bool is_team_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string score_text(const json* v) {
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  // Feeds may write a score as text or as a number; dumping the number gives the same shape, so 2
  // becomes "2".
  if (v->is_number()) return v->dump();
  return {};
}

struct TeamForms {
  std::string home, away;
};

TeamForms forms_of(std::string_view home, std::string_view away) {
  return {team_name_words(home), team_name_words(away)};
}

}  // namespace

// Walks nested objects only; an array on the way ends the search. Callers get an empty string for
// a missing key, a wrong type or a value that really is empty, and cannot tell these apart.
std::string json_path_string(const json& value, std::initializer_list<std::string_view> keys) {
  const json* v = &value;
  for (auto k : keys) {
    if (!v->is_object()) return {};
    auto it = v->find(k);
    if (it == v->end()) return {};
    v = &*it;
  }
  return v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<int64_t> json_rfc3339_millis(std::string_view text) {
  if (auto ms = parse_rfc3339(text)) return ms;
  // Some times come without seconds, so a failed text ending in Z is retried with ":00" put before
  // it: "2024-05-01T19:00Z" becomes "2024-05-01T19:00:00Z". The retry goes through the same strict
  // parser, so other malformed texts still fail.
  if (!text.empty() && text.back() == 'Z') {
    std::string again(text.substr(0, text.size() - 1));
    again += ":00Z";
    return parse_rfc3339(again);
  }
  return std::nullopt;
}

std::string rewrite_image_transform(std::string_view part) {
  if (part.size() < 2) return std::string(part);
  if (part.starts_with("w_")) return "w_256";
  if (part.starts_with("h_")) return "h_256";
  if (part == "q_auto:eco") return "q_auto:best";
  return std::string(part);
}

std::string upgrade_sports_image_url(std::string_view address, std::string_view logo_host) {
  // With an empty host the search below would look for the bare path and rewrite addresses on
  // other hosts too.
  if (logo_host.empty()) return std::string(address);
  std::string prefix(logo_host);
  prefix += "/image/upload/";
  size_t at = address.find(prefix);
  if (at == std::string_view::npos) return std::string(address);
  size_t seg_start = at + prefix.size();
  size_t seg_end = address.find('/', seg_start);
  // Only the path segment right after the prefix is rewritten. "w_80,q_auto:eco/a.png" there
  // becomes "w_256,q_auto:best/a.png", with the parts keeping their order and commas.
  if (seg_end == std::string_view::npos) seg_end = address.size();
  std::string_view segment = address.substr(seg_start, seg_end - seg_start);

  std::string out(address.substr(0, seg_start));
  size_t from = 0;
  while (true) {
    size_t comma = segment.find(',', from);
    std::string_view part = segment.substr(
        from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    out += rewrite_image_transform(part);
    if (comma == std::string_view::npos) break;
    out += ',';
    from = comma + 1;
  }
  // When no slash followed the segment, `seg_end` equals the size and this appends nothing.
  out += address.substr(seg_end);
  return out;
}

// Keeps feed order and drops an item that has no usable first player, live channel, start time or
// team name. A document that is not an array gives an empty list.
std::vector<EventRecord> parse_events_feed(const json& document,
                                           const std::vector<EventChannelRef>& channels,
                                           std::string_view logo_host) {
  std::vector<EventRecord> out;
  if (!document.is_array()) return out;

  // Kept position by position with `channels`, so the place of a match here is also the index of
  // the channel.
  std::vector<std::string> channel_keys;
  channel_keys.reserve(channels.size());
  for (const auto& c : channels)
    channel_keys.push_back(without_chars(base::lower_text(c.name), " "));

  std::unordered_set<std::string> seen;
  for (const auto& item : document) {
    if (!item.is_object()) continue;
    auto players = item.find("players");
    if (players == item.end() || !players->is_array() || players->empty() ||
        !(*players)[0].is_string())
      continue;
    std::string_view first = (*players)[0].get_ref<const std::string&>();
    size_t slash = first.rfind('/');
    // Only the last path segment names the channel, and spaces and hyphens go: "x/canal-um" gives
    // the key "canalum", which equals the key of a channel called "Canal Um".
    if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
    std::string key = without_chars(base::lower_text(first), " -");
    // An empty key is contained in any name and would tie the event to the first channel.
    if (key.empty()) continue;

    // An exact name beats an earlier name that merely contains the key.
    auto exact = std::find(channel_keys.begin(), channel_keys.end(), key);
    auto found =
        exact != channel_keys.end()
            ? exact
            : std::find_if(channel_keys.begin(), channel_keys.end(),
                           [&](const std::string& n) { return n.find(key) != std::string::npos; });
    if (found == channel_keys.end()) continue;
    const EventChannelRef& channel = channels[static_cast<size_t>(found - channel_keys.begin())];

    auto start = json_rfc3339_millis(json_path_string(item, {"time_start"}));
    if (!start) continue;

    EventRecord r;
    r.home_name = json_path_string(item, {"teams", "home", "name"});
    r.away_name = json_path_string(item, {"teams", "away", "name"});
    if (r.home_name.empty() || r.away_name.empty()) continue;
    r.start_ms = *start;

    std::string dedup_key = r.home_name + " x " + r.away_name + "|" + std::to_string(r.start_ms);
    // Checked only after the channel and start time are accepted, so a rejected item does not
    // block a later usable copy. The channel is not part of the key: the same game at the same
    // time on a second channel is dropped.
    if (!seen.insert(std::move(dedup_key)).second) continue;

    r.home_logo =
        upgrade_sports_image_url(json_path_string(item, {"teams", "home", "image"}), logo_host);
    r.away_logo =
        upgrade_sports_image_url(json_path_string(item, {"teams", "away", "image"}), logo_host);
    r.league_name = json_path_string(item, {"league", "name"});
    r.league_logo =
        upgrade_sports_image_url(json_path_string(item, {"league", "image"}), logo_host);
    r.channel_name = channel.name;
    r.channel_logo = channel.logo;
    r.estado = json_path_string(item, {"estado"});
    r.placar = json_path_string(item, {"placar"});
    r.tempo = json_path_string(item, {"tempo"});
    auto end = json_rfc3339_millis(json_path_string(item, {"time_end"}));
    // Without a readable end time the event gets the default length, counted from its start.
    r.end_ms = end ? *end : add_saturated(r.start_ms, kDefaultEventLengthMs);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ScoreboardEvent> parse_scoreboard(const json& document) {
  std::vector<ScoreboardEvent> out;
  if (!document.is_object()) return out;
  auto events = document.find("events");
  if (events == document.end() || !events->is_array()) return out;
  // One logo is read per document and copied to each of its events; it stays empty when the path
  // is missing.
  std::string league_logo = string_at(document, {"leagues", "0", "logos", "0", "href"});

  for (const auto& ev : *events) {
    const json* competitors = at_pointer(ev, {"competitions", "0", "competitors"});
    if (!competitors || !competitors->is_array()) continue;
    const json* home = nullptr;
    const json* away = nullptr;
    for (const auto& c : *competitors) {
      const json* side = at_pointer(c, {"homeAway"});
      bool is_home = side && side->is_string() && side->get_ref<const std::string&>() == "home";
      // The first competitor marked "home" and the first one not so marked are taken. A competitor
      // without a side therefore counts as away, and an event lacking either is skipped.
      if (is_home && !home) home = &c;
      if (!is_home && !away) away = &c;
    }
    if (!home || !away) continue;

    ScoreboardEvent s;
    s.home_name = json_path_string(*home, {"team", "name"});
    s.away_name = json_path_string(*away, {"team", "name"});
    s.home_logo = json_path_string(*home, {"team", "logo"});
    s.away_logo = json_path_string(*away, {"team", "logo"});
    s.league_logo = league_logo;
    s.state = json_path_string(ev, {"status", "type", "state"});
    // An unreadable date becomes 0, the Unix epoch, and later goes through the same time-window
    // test as a real one.
    s.date_ms = json_rfc3339_millis(json_path_string(ev, {"date"})).value_or(0);
    // Scores are left unset before the game, which later clears the score the feed gave. Any other
    // state, even an empty one, sets them, but only "in" carries the clock text.
    if (s.state != "pre") {
      auto score_of = [](const json& c) { return score_text(at_pointer(c, {"score"})); };
      s.scores.emplace(score_of(*home), score_of(*away));
      if (s.state == "in") s.detail = json_path_string(ev, {"status", "type", "shortDetail"});
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Reduces a name to its folded letters and digits with stop words removed and nothing between the
// words, so spacing and punctuation do not matter: "ab-cd" and "ab cd" both give "abcd" if neither
// word is a stop word. A name made only of stop words gives an empty form, which matches nothing.
std::string team_name_words(std::string_view name) {
  std::string folded = base::fold_text(name);
  std::string out;
  size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && !is_team_word_char(folded[i])) ++i;
    size_t start = i;
    while (i < folded.size() && is_team_word_char(folded[i])) ++i;
    std::string_view word(folded.data() + start, i - start);
    if (word.empty()) continue;
    if (std::find(kTeamStopWords.begin(), kTeamStopWords.end(), word) != kTeamStopWords.end())
      continue;
    out += word;
  }
  return out;
}

bool team_words_match(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  // Containment needs four bytes on the shorter side so that short forms do not match by accident:
  // "real" matches "realmadrid", while "psg" matches only "psg".
  if (a.size() >= 4 && b.find(a) != std::string_view::npos) return true;
  if (b.size() >= 4 && a.find(b) != std::string_view::npos) return true;
  return false;
}

bool team_names_match(std::string_view a, std::string_view b) {
  return team_words_match(team_name_words(a), team_name_words(b));
}

namespace {

// Entry i describes event i; the merge and the completion both index the two vectors with the same
// number.
std::vector<TeamForms> forms_of_all(const std::vector<EventRecord>& events) {
  std::vector<TeamForms> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(forms_of(e.home_name, e.away_name));
  return out;
}

// Events filed under one of their team words, so that a lookup returns only the events whose
// word can match a given word (team_words_match: equal, or one of 4+ bytes inside the other).
// A word is filed whole and under each of its pieces of 4+ bytes; words longer than
// kIndexedWordMax would file too many pieces and are simply returned by every lookup.
class TeamWordIndex {
 public:
  // Longer than any real team name once folded and stripped of stop words.
  static constexpr size_t kIndexedWordMax = 48;

  // The maps keep views of `word`, so its characters must stay in place as long as the index.
  // Events are added one at a time, which lets `file` spot repeats by looking at the last entry
  // alone.
  void add(std::string_view word, uint32_t event) {
    if (word.empty()) return;  // an empty word never matches
    if (word.size() > kIndexedWordMax) {
      unindexed_.push_back(event);
      return;
    }
    file(whole_[word], event);
    // An eight-byte word has 5 + 4 + 3 + 2 + 1 = 15 pieces and a 48-byte one 1035, which is why
    // longer words are not cut up.
    for (size_t n = 4; n <= word.size(); ++n)
      for (size_t at = 0; at + n <= word.size(); ++at) file(pieces_[word.substr(at, n)], event);
  }

  // Appends the events whose filed word may match `word` (with repeats); `all` is the number
  // of events, returned whole when `word` is too long to look up by pieces.
  void candidates(std::string_view word, uint32_t all, std::vector<uint32_t>& out) const {
    if (word.empty()) return;
    if (word.size() > kIndexedWordMax) {
      for (uint32_t i = 0; i < all; ++i) out.push_back(i);
      return;
    }
    // Long filed words were never cut into pieces, so any lookup has to consider them.
    out.insert(out.end(), unindexed_.begin(), unindexed_.end());
    auto take = [&out](const Map& map, std::string_view key) {
      if (auto it = map.find(key); it != map.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    };
    take(whole_, word);                         // equal words
    if (word.size() >= 4) take(pieces_, word);  // `word` inside a filed word
    // With "real" filed and "realmadrid" looked up, the piece "real" is found among the whole
    // words. The opposite case, "real" looked up against a filed "realmadrid", was answered by the
    // pieces above.
    for (size_t n = 4; n <= word.size(); ++n)   // a filed word of 4+ bytes inside `word`
      for (size_t at = 0; at + n <= word.size(); ++at) take(whole_, word.substr(at, n));
  }

 private:
  using Map = std::unordered_map<std::string_view, std::vector<uint32_t>>;
  static void file(std::vector<uint32_t>& list, uint32_t event) {
    // A word such as "aaaaaa" yields the piece "aaaa" three times; comparing with the last entry
    // files the event once.
    if (list.empty() || list.back() != event) list.push_back(event);
  }
  Map whole_;  // views into the caller's forms, which outlive the index
  Map pieces_;
  std::vector<uint32_t> unindexed_;
};

// Every match needs the indexed side's home team to match one of the other side's teams
// (straight or crossed), so the index holds home words only.
TeamWordIndex index_by_home(const std::vector<TeamForms>& forms, size_t count) {
  // The views point into `forms`, not into the index, so returning it by value is fine as long as
  // the caller leaves `forms` alone.
  TeamWordIndex index;
  for (size_t i = 0; i < count; ++i) index.add(forms[i].home, static_cast<uint32_t>(i));
  return index;
}

// The candidates for a record, ascending and each once, so that the first match found is the
// one a scan in list order would find.
void candidates_for(const TeamWordIndex& index, const TeamForms& f, size_t count,
                    std::vector<uint32_t>& out) {
  out.clear();
  // Both teams are looked up against the indexed home words: the home lookup covers a straight
  // pairing and the away lookup a crossed one.
  index.candidates(f.home, static_cast<uint32_t>(count), out);
  index.candidates(f.away, static_cast<uint32_t>(count), out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The merge, with each record's word forms computed once; `forms` follows `merged`.
void merge_into(std::vector<EventRecord>& merged, std::vector<TeamForms>& forms,
                std::vector<EventRecord> mirror) {
  // Fixed before the loop, so mirror events are compared with outside events only; two similar
  // mirror events both stay.
  const size_t outside_count = merged.size();
  // The index holds views into `forms`: no reallocation while it lives.
  forms.reserve(outside_count + mirror.size());
  const TeamWordIndex index = index_by_home(forms, outside_count);
  std::vector<uint32_t> candidates;
  for (auto& b : mirror) {
    TeamForms bf = forms_of(b.home_name, b.away_name);
    candidates_for(index, bf, outside_count, candidates);
    bool duplicate = false;
    for (size_t k = 0; k < candidates.size() && !duplicate; ++k) {
      const size_t i = candidates[k];
      // The index compares names alone, so the same teams meeting on another day are told apart
      // here. A gap of exactly the window still counts as the same game.
      if (distance_ms(merged[i].start_ms, b.start_ms) > kMergeWindowMs) continue;
      const TeamForms& af = forms[i];
      duplicate = (team_words_match(af.home, bf.home) && team_words_match(af.away, bf.away)) ||
                  (team_words_match(af.home, bf.away) && team_words_match(af.away, bf.home));
    }
    // A duplicate is dropped whole: the outside record wins and takes no field from the mirror's
    // copy.
    if (!duplicate) {
      merged.push_back(std::move(b));
      forms.push_back(std::move(bf));
    }
  }
}

// Needs `forms[k]` to belong to `events[k]`. The index is built over the scoreboard here, and each
// event is the side that is looked up.
void complete_with_forms(std::vector<EventRecord>& events, const std::vector<TeamForms>& forms,
                         const std::vector<ScoreboardEvent>& scoreboard) {
  if (scoreboard.empty()) return;
  std::vector<TeamForms> board_forms;
  board_forms.reserve(scoreboard.size());
  for (const auto& s : scoreboard) board_forms.push_back(forms_of(s.home_name, s.away_name));
  const TeamWordIndex index = index_by_home(board_forms, board_forms.size());
  std::vector<uint32_t> candidates;

  for (size_t k = 0; k < events.size(); ++k) {
    EventRecord& r = events[k];
    const TeamForms& rf = forms[k];
    candidates_for(index, rf, scoreboard.size(), candidates);
    // Candidates come in scoreboard order and the first that fits is used, even if a later one
    // starts closer to the event.
    for (const uint32_t i : candidates) {
      const ScoreboardEvent& s = scoreboard[i];
      if (distance_ms(s.date_ms, r.start_ms) > kScoreboardWindowMs) continue;
      const TeamForms& sf = board_forms[i];
      bool straight = team_words_match(sf.home, rf.home) && team_words_match(sf.away, rf.away);
      bool crossed =
          !straight && team_words_match(sf.home, rf.away) && team_words_match(sf.away, rf.home);
      if (!straight && !crossed) continue;

      // Crossed: the board's home team is the feed's away team.
      const std::string& home_logo = straight ? s.home_logo : s.away_logo;
      const std::string& away_logo = straight ? s.away_logo : s.home_logo;
      // A board logo replaces the feed's only when there is one, whereas the league logo below
      // only fills a gap.
      if (!home_logo.empty()) r.home_logo = home_logo;
      if (!away_logo.empty()) r.away_logo = away_logo;
      if (r.league_logo.empty()) r.league_logo = s.league_logo;
      r.estado = s.state;
      if (s.scores) {
        // Scores follow the feed's idea of home and away: a board pair of 2 and 1 matched
        // crosswise is written "1 x 2".
        const std::string& h = straight ? s.scores->first : s.scores->second;
        const std::string& a = straight ? s.scores->second : s.scores->first;
        r.placar = h + " x " + a;
      } else {
        r.placar.clear();
      }
      // Replaced even by an empty text, so a clock sent by the feed does not survive on a game the
      // board does not show as in progress.
      r.tempo = s.detail;
      break;
    }
  }
}

}  // namespace

std::vector<EventRecord> merge_event_feeds(std::vector<EventRecord> outside,
                                           std::vector<EventRecord> mirror) {
  // The forms must be computed from the outside list before the merge, which indexes them and then
  // appends one for each mirror event it keeps.
  std::vector<TeamForms> forms = forms_of_all(outside);
  merge_into(outside, forms, std::move(mirror));
  return outside;
}

void complete_events_from_scoreboards(std::vector<EventRecord>& events,
                                      const std::vector<ScoreboardEvent>& scoreboard) {
  // Returns early to avoid computing the word forms of all events for nothing.
  if (scoreboard.empty()) return;
  complete_with_forms(events, forms_of_all(events), scoreboard);
}

std::optional<std::vector<EventRecord>> assemble_sports_events(
    const std::optional<json>& outside_feed, const std::optional<json>& mirror_feed,
    const std::vector<json>& scoreboards, const std::vector<EventChannelRef>& channels,
    std::string_view logo_host) {
  // Nothing is returned only when both documents are missing. A feed that arrived but held no
  // usable event gives an empty list instead.
  if (!outside_feed && !mirror_feed) return std::nullopt;

  // The boards are joined in document order, which decides the winner when two leagues list a
  // fitting game.
  std::vector<ScoreboardEvent> board;
  for (const auto& doc : scoreboards) {
    auto events = parse_scoreboard(doc);
    board.insert(board.end(), std::make_move_iterator(events.begin()),
                 std::make_move_iterator(events.end()));
  }
  auto outside = outside_feed ? parse_events_feed(*outside_feed, channels, logo_host)
                              : std::vector<EventRecord>{};
  auto mirror = mirror_feed ? parse_events_feed(*mirror_feed, channels, logo_host)
                            : std::vector<EventRecord>{};
  std::vector<EventRecord> merged = std::move(outside);
  // The same forms serve both steps: the merge extends them along with the list, so they still
  // line up when the scoreboards are applied.
  std::vector<TeamForms> forms = forms_of_all(merged);
  merge_into(merged, forms, std::move(mirror));
  complete_with_forms(merged, forms, board);
  return merged;
}

}  // namespace epg
