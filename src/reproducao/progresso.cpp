/*
 * Turns playback positions into resume entries and keeps them on disk. save_watch_progress_tick
 * reads the player and hands the numbers to record_watch_position, which decides whether the title
 * deserves an entry, changes the shared map and has write_progress_file store all of it as JSON.
 * Apart from the test reset, map access goes through ensure_progress_loaded, whose lock must be
 * released before another locking function is called; the functions that change the map therefore
 * close an inner scope before they write.
 */
#include "reproducao/progresso.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "mpv/player.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace reproducao {
namespace {

struct ProgressStore {
  std::mutex mutex;
  std::optional<ProgressMap> map;  // absent until the first use loads it
};

ProgressStore& store() {
  static ProgressStore s;
  return s;
}

// Relaxed order is enough for a bare change counter: it publishes nothing about the map, whose
// contents are read under the mutex.
std::atomic<uint64_t> generation{0};

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass the
    // control-character test below; as unsigned it is copied through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // to_chars yields the shortest text that reads back as the same double, at most 24 characters,
  // so the buffer cannot run out and ec needs no check.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  if (text.find('.') != std::string_view::npos) {
    out += text;
    return;
  }
  // The shortest form may have no fraction ("60", "1e+21"): give it one.
  size_t e = text.find('e');
  // "60" becomes "60.0"; "1e+21" is split at the e and becomes "1.0e+21".
  if (e == std::string_view::npos) {
    out += text;
    out += ".0";
  } else {
    out += text.substr(0, e);
    out += ".0";
    out += text.substr(e);
  }
}

// A file that cannot be read and one that parse_progress_file rejects both give an empty map, so
// the caller always has a map to store and does not retry the load.
ProgressMap load_from_file() {
  auto text = plataforma::read_file(progress_file_path());
  if (!text) return {};
  auto map = parse_progress_file(*text);
  return map ? std::move(*map) : ProgressMap{};
}

}  // namespace

std::string format_progress_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string serialize_progress_map(const ProgressMap& map) {
  std::string out;
  out.reserve(2 + map.size() * 48);
  out += '{';
  bool first = true;
  for (const auto& [key, p] : map) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ":[";
    append_number(out, p.position);
    out += ',';
    append_number(out, p.duration);
    out += ']';
  }
  out += '}';
  return out;
}

std::optional<ProgressMap> parse_progress_file(std::string_view text) {
  // nlohmann's parser is strict JSON (no comments, no trailing commas, valid UTF-8) and
  // keeps the later of two equal keys.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  // With exceptions turned off in the parse call, bad JSON comes back as a discarded value and has
  // to be tested for here.
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  ProgressMap map;
  map.reserve(doc.size());
  for (auto& [key, value] : doc.items()) {
    // The array and size tests come first because the indexing after them relies on both. Integers
    // pass is_number too, so [60,1200] loads like [60.0,1200.0].
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
      return std::nullopt;
    // Numbers beyond a double's range already failed the parse, so both are finite.
    map.insert_or_assign(key, WatchProgress{value[0].get<double>(), value[1].get<double>()});
  }
  return map;
}

std::filesystem::path progress_file_path() {
  return plataforma::data_folder() / "progresso.json";
}

ProgressLock ensure_progress_loaded() {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  // Loading happens under the mutex, so two threads making the first use together cannot both read
  // the file. The reference returned stays guarded for as long as the caller keeps the moved lock.
  if (!s.map) s.map = load_from_file();
  return ProgressLock{std::move(lock), *s.map};
}

void write_progress_file() {
  generation.fetch_add(1, std::memory_order_relaxed);
  // Locks the mutex itself and keeps it through the file write, so concurrent writers take turns
  // and each one stores the map as it stands at its turn.
  auto held = ensure_progress_loaded();
  std::string text = serialize_progress_map(held.map);
  // A torn file would load as empty and lose every entry: write it whole or not at all.
  (void)plataforma::write_file_atomic(progress_file_path(), text);
}

uint64_t progress_generation() {
  return generation.load(std::memory_order_relaxed);
}

std::optional<std::pair<double, double>> progress_of_title(std::string_view key) {
  auto held = ensure_progress_loaded();
  auto it = held.map.find(std::string(key));
  if (it == held.map.end()) return std::nullopt;
  return std::make_pair(it->second.position, it->second.duration);
}

void save_progress_now(const std::string& key) {
  {
    // The braces drop the lock before write_progress_file takes it again; locking a std::mutex
    // twice on one thread is undefined and usually hangs.
    auto held = ensure_progress_loaded();
    held.map.erase(key);
  }
  write_progress_file();
}

bool record_watch_position(const std::string& key, double position, double duration) {
  // A non-finite position would be written as null, and parse_progress_file refuses a whole file
  // over one such value.
  if (key.empty() || !std::isfinite(position)) return false;
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  // With a duration of 3600, positions from 60 to 3480 are kept and the rest remove the entry. A
  // known duration under 180 leaves no position that qualifies; an unknown one (0) skips the end
  // test.
  bool outside =
      position < kProgressMinPosition || (duration > 0 && position > duration - kProgressEndMargin);
  {
    auto held = ensure_progress_loaded();
    if (outside) {
      // Nothing was stored for this title, so the file is already right and the write is spared.
      if (held.map.erase(key) == 0) return false;
    } else {
      held.map.insert_or_assign(key, WatchProgress{position, duration});
    }
  }
  write_progress_file();
  return true;
}

std::vector<ContinueWatchingEntry> continue_watching_list() {
  std::vector<ContinueWatchingEntry> list;
  {
    auto held = ensure_progress_loaded();
    list.reserve(held.map.size());
    for (const auto& [key, p] : held.map) list.push_back({key, p.position, p.duration});
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return list;
}

std::string format_resume_text(double position, double duration) {
  const bool known = duration > 0;
  // An unknown or NaN duration falls back to the time watched. Position 1200 of 4860 leaves 3660
  // seconds, shown as "faltam 1 h 01 min"; a position past the end shows 0 min.
  double seconds = known ? duration - position : position;
  const char* prefix = known ? "faltam" : "parou em";
  int64_t whole = 0;
  if (std::isnan(seconds) || seconds <= 0) {
    whole = 0;
  } else if (seconds >= 9223372036854775807.0) {
    // Converting a double of 2^63 or more to int64_t is undefined, hence the clamp.
    whole = std::numeric_limits<int64_t>::max();
  } else {
    whole = static_cast<int64_t>(seconds);
  }
  std::string out = prefix;
  if (whole < 3600) return out + " " + std::to_string(whole / 60) + " min";
  int64_t minutes = whole % 3600 / 60;
  out += " " + std::to_string(whole / 3600) + " h ";
  if (minutes < 10) out += '0';
  return out + std::to_string(minutes) + " min";
}

void forget_progress_map_for_tests() {
  std::lock_guard lock(store().mutex);
  store().map.reset();
}

void save_watch_progress_tick(PlaybackState& playback, Instant& last_progress_save, bool force) {
  const Instant now = plataforma::monotonic_now();
  if (!force && now - last_progress_save < kProgressTickEvery) return;
  last_progress_save = now;
  auto& vod = playback.current_vod;
  if (!vod || !playback.main_player || !vod->started) return;
  auto read = mpv::get_position_and_duration(*playback.main_player);
  if (!read) return;
  auto [position, duration] = *read;
  // Must precede the resume check: comparisons with NaN are false, so a NaN position would slip
  // past it and clear the pending mark.
  if (!std::isfinite(position)) return;
  if (vod->resume_seek) {
    // Until the seek lands the player reports the opening seconds: saving them would
    // delete the entry the title was resumed from. However long that takes (a lost seek
    // included), the entry stays until the user has watched the opening minute anew.
    if (position < vod->resume_seek->target - kResumeSeekSlack && position < kProgressMinPosition)
      return;
    // For a target of 1800, a reading of 3 keeps the mark, while 1796 (seek landed) or 70 (watched
    // from the start) clears it and is recorded below.
    vod->resume_seek.reset();
  }
  record_watch_position(vod->key, position, duration);
}

void mark_resume_seek(CurrentVod& vod, double target) {
  vod.resume_seek = ResumeSeek{target, plataforma::monotonic_now()};
}

}  // namespace reproducao
