#include "epg/guia.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/falhas.h"
#include "base/texto.h"
#include "epg/construtor.h"
#include "epg/xmltv.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace epg {
namespace {

// Serialises publications: the file write and the store swap of one build happen together,
// so the file and the store end on the same build, the last to finish. Only publishing
// threads take it; the GUI thread never does, so it never waits on a disk write.
std::mutex& writer_mutex() {
  static std::mutex m;
  return m;
}

// Tests: run by a publication with the writer lock held, just before the file write.
std::mutex hook_mutex;
std::function<void()> write_hook;

void run_write_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = write_hook;
  }
  if (hook) hook();
}

int64_t now_seconds() {
  return static_cast<int64_t>(plataforma::now_unix_seconds());
}

// One JSON string as the library writes it: compact, UTF-8 kept as it is, an invalid
// sequence as U+FFFD.
void append_json_string(std::string& out, std::string_view s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A strict JSON reader made for the cache document: it walks the text once and builds
// `ProgrammeEntry` records straight away, without a document tree (the file can hold tens
// of megabytes and is read on the GUI thread). Anything that is not valid JSON rejects the
// whole file, as a general parser would.
class CacheParser {
 public:
  CacheParser(std::string_view text, int64_t bound) : s_(text), bound_(bound) {}

  std::optional<CachedGuide> run() {
    ws();
    if (peek() != '{') return std::nullopt;  // valid or not, only an object is usable
    std::optional<int64_t> at;
    bool canais_ok = false, rejected = false;
    GuideMap guide;
    bool ok = object([&](std::string&& key) {
      if (key == "at") {
        Number n;
        if (!value_number_or_skip(n)) return false;
        at = n.is_int ? std::optional<int64_t>(n.value) : std::nullopt;
        return true;
      }
      if (key == "canais") {
        guide.clear();
        rejected = false;
        canais_ok = peek() == '{';
        if (!canais_ok) return skip_value(0);
        return channels(guide, rejected);
      }
      return skip_value(0);
    });
    if (!ok) return std::nullopt;
    ws();
    if (i_ != s_.size()) return std::nullopt;
    if (!at || !canais_ok || rejected) return std::nullopt;
    return CachedGuide{*at, std::move(guide)};
  }

 private:
  // Deeper nesting than this is refused rather than risking the stack.
  static constexpr int kMaxDepth = 128;

  struct Number {
    bool is_int = false;  // no fraction or exponent, and fits 64 signed bits
    int64_t value = 0;
  };

  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  bool eat(char c) {
    ws();
    if (peek() != c) return false;
    ++i_;
    return true;
  }

  // {"key": value, ...}; `member` reads the value after the colon.
  template <class F>
  bool object(F&& member) {
    if (!eat('{')) return false;
    ws();
    if (peek() == '}') return ++i_, true;
    while (true) {
      ws();
      std::string key;
      if (!string(&key) || !eat(':')) return false;
      ws();
      if (!member(std::move(key))) return false;
      if (eat(',')) continue;
      return eat('}');
    }
  }

  // [value, ...]; `element` reads each value.
  template <class F>
  bool array(F&& element) {
    if (!eat('[')) return false;
    ws();
    if (peek() == ']') return ++i_, true;
    for (size_t index = 0;; ++index) {
      ws();
      if (!element(index)) return false;
      if (eat(',')) continue;
      return eat(']');
    }
  }

  bool channels(GuideMap& guide, bool& rejected) {
    return object([&](std::string&& name) {
      if (peek() != '[') {
        rejected = true;  // one channel that is no array rejects the file
        return skip_value(0);
      }
      std::vector<ProgrammeEntry> entries;
      bool ok = array([&](size_t) {
        if (peek() != '[') return skip_value(0);
        return programme(entries);
      });
      if (!ok) return false;
      if (entries.empty())
        guide.erase(name);
      else
        guide.insert_or_assign(std::move(name), std::move(entries));
      return true;
    });
  }

  bool programme(std::vector<ProgrammeEntry>& entries) {
    ProgrammeEntry e;
    bool has_title = false, has_start = false, has_stop = false;
    size_t count = 0;
    bool ok = array([&](size_t index) {
      count = index + 1;
      char c = peek();
      if ((index == 0 || index == 3 || index == 4) && c == '"') {
        std::string* target = index == 0 ? &e.title : index == 3 ? &e.description : &e.category;
        has_title |= index == 0;
        return string(target);
      }
      if ((index == 1 || index == 2) && (c == '-' || (c >= '0' && c <= '9'))) {
        Number n;
        if (!number(n)) return false;
        if (n.is_int) {
          (index == 1 ? e.start : e.stop) = n.value;
          (index == 1 ? has_start : has_stop) = true;
        }
        return true;
      }
      return skip_value(0);
    });
    if (!ok) return false;
    if (count >= 3 && has_stop && e.stop > bound_ && has_title && has_start)
      entries.push_back(std::move(e));
    return true;
  }

  bool value_number_or_skip(Number& n) {
    char c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) return number(n);
    n.is_int = false;
    return skip_value(0);
  }

  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    switch (peek()) {
      case '{':
        return object([&](std::string&&) { return skip_value(depth + 1); });
      case '[':
        return array([&](size_t) { return skip_value(depth + 1); });
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        Number n;
        return number(n);
      }
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool number(Number& n) {
    size_t b = i_;
    bool negative = peek() == '-';
    if (negative) ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return false;
    }
    size_t int_end = i_;
    bool integral = true;
    if (peek() == '.') {
      ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
      integral = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
      integral = false;
    }
    n.is_int = false;
    if (!integral) return true;
    // Accumulate negatively so that the minimum 64-bit value fits.
    int64_t v = 0;
    for (size_t k = b + (negative ? 1 : 0); k < int_end; ++k) {
      int d = s_[k] - '0';
      if (v < (INT64_MIN + d) / 10) return true;  // too large: a valid number, not an int
      v = v * 10 - d;
    }
    if (!negative) {
      if (v == INT64_MIN) return true;
      v = -v;
    }
    n.is_int = true;
    n.value = v;
    return true;
  }

  static int hex4(std::string_view h) {
    int v = 0;
    for (char c : h) {
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return -1;
    }
    return v;
  }

  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A string; its text goes to `out` when given. Raw bytes must be valid UTF-8 without
  // control characters.
  bool string(std::string* out) {
    if (peek() != '"') return false;
    ++i_;
    if (out) out->clear();
    size_t run = i_;
    auto flush = [&] {
      if (out) out->append(s_.substr(run, i_ - run));
    };
    bool ascii_only = true;
    while (true) {
      if (i_ >= s_.size()) return false;
      unsigned char c = s_[i_];
      if (c == '"') {
        if (!ascii_only && !base::is_valid_utf8(s_.substr(run, i_ - run))) return false;
        flush();
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        ascii_only = false;
        ++i_;
        continue;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (!ascii_only && !base::is_valid_utf8(s_.substr(run, i_ - run))) return false;
      ascii_only = true;
      flush();
      if (i_ + 1 >= s_.size()) return false;
      char e = s_[i_ + 1];
      i_ += 2;
      char simple = e == '"'    ? '"'
                    : e == '\\' ? '\\'
                    : e == '/'  ? '/'
                    : e == 'b'  ? '\b'
                    : e == 'f'  ? '\f'
                    : e == 'n'  ? '\n'
                    : e == 'r'  ? '\r'
                    : e == 't'  ? '\t'
                                : 0;
      if (simple) {
        if (out) *out += simple;
      } else if (e == 'u') {
        int hi = i_ + 4 <= s_.size() ? hex4(s_.substr(i_, 4)) : -1;
        if (hi < 0) return false;
        i_ += 4;
        uint32_t cp = static_cast<uint32_t>(hi);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (s_.substr(i_, 2) != "\\u") return false;
          int lo = i_ + 6 <= s_.size() ? hex4(s_.substr(i_ + 2, 4)) : -1;
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          i_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
        }
        if (out) put_utf8(*out, cp);
      } else {
        return false;
      }
      run = i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  int64_t bound_;
};

}  // namespace

std::filesystem::path guide_cache_path() {
  return plataforma::data_folder() / "guia.json";
}

void guide_entries_to_json(const std::vector<ProgrammeEntry>& entries, std::string& out) {
  out += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i) out += ',';
    out += '[';
    append_json_string(out, e.title);
    out += ',';
    out += std::to_string(e.start);
    out += ',';
    out += std::to_string(e.stop);
    out += ',';
    append_json_string(out, e.description);
    out += ',';
    append_json_string(out, e.category);
    out += ']';
  }
  out += ']';
}

std::string guide_document_json(const GuideMap& guide, int64_t at) {
  std::vector<const GuideMap::value_type*> channels;
  channels.reserve(guide.size());
  for (const auto& entry : guide) channels.push_back(&entry);
  std::sort(channels.begin(), channels.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{\"at\":" + std::to_string(at) + ",\"canais\":{";
  for (size_t i = 0; i < channels.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, channels[i]->first);
    out += ':';
    guide_entries_to_json(channels[i]->second, out);
  }
  out += "}}";
  return out;
}

std::optional<CachedGuide> parse_guide_cache(std::string_view text, int64_t bound) {
  return CacheParser(text, bound).run();
}

bool publish_guide(GuideMap guide, const GuideSink& sink) {
  if (guide.empty()) return false;
  // Made before taking the lock: only the write and the swap are serialised.
  std::string text = guide_document_json(guide, now_seconds());
  {
    std::lock_guard lock(writer_mutex());
    run_write_hook();
    plataforma::write_file_atomic(guide_cache_path(), text);  // a failed write is ignored
    guide_store().install(std::move(guide));
  }
  if (sink) sink(GuideUpdated{});
  return true;
}

void publish_programme_guide_thread(GuideSink sink, std::vector<GuideChannel> channels) {
  auto guide = build_programme_guide(channels);
  if (!guide || guide->empty()) return;
  publish_guide(std::move(*guide), sink);
}

RefreshOutcome refresh_programme_guide(const catalogo::ChannelRows& channels, GuideSink sink) {
  auto copy = guide_channels_from(channels);
  const int64_t now = now_seconds();
  bool usable = false, installed = false, fresh = false;
  // No lock: a publication may rename the file and swap the store while this reads. Taken
  // before the read, `seen` lets the install below step aside for such a publication, which
  // is at least as new as anything this read can see and announces itself.
  auto seen = guide_store().snapshot();
  if (auto text = plataforma::read_file(guide_cache_path())) {
    if (auto cached = parse_guide_cache(*text, now - kCacheMaxAge);
        cached && !cached->guide.empty()) {
      // Wide arithmetic: "at" may be any 64-bit value; one in the future counts as fresh.
      fresh = static_cast<__int128>(now) - cached->at <= kCacheMaxAge - 1;
      usable = true;
      installed = guide_store().install_if_unchanged(seen, std::move(cached->guide));
    }
  }
  if (installed && sink) sink(GuideUpdated{});
  if (usable && fresh) return RefreshOutcome::Installed;
  base::spawn_worker("quorv-guia", [sink = std::move(sink), copy = std::move(copy)]() mutable {
    publish_programme_guide_thread(std::move(sink), std::move(copy));
  });
  return usable ? RefreshOutcome::InstalledAndRebuilding : RefreshOutcome::Rebuilding;
}

void set_guide_write_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  write_hook = std::move(hook);
}

}  // namespace epg
