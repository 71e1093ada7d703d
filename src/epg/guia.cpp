#include "epg/guia.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "epg/construtor.h"
#include "epg/xmltv.h"
#include "nucleo/falhas.h"
#include "nucleo/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace epg {
namespace {

std::mutex& publication_mutex() {
  static std::mutex m;
  return m;
}

int64_t now_seconds() { return static_cast<int64_t>(plataforma::now_unix_seconds()); }

void append_json_string(std::string& out, std::string_view s) {
  std::string clean;
  if (!nucleo::is_valid_utf8(s)) {
    append_utf8_lossy(clean, s, nullptr);
    s = clean;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

// Streams the cache document into records without building a document tree: the file can
// hold tens of megabytes and is read on the GUI thread.
class CacheReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CacheReader(int64_t bound) : bound_(bound) {}

  bool null() override { return scalar(Value::Other); }
  bool boolean(bool) override { return scalar(Value::Other); }
  bool number_integer(number_integer_t v) override { return scalar(Value::Int, v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Value::Other);
    return scalar(Value::Int, static_cast<int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::Other); }
  bool string(string_t& s) override { return scalar(Value::String, 0, &s); }
  bool binary(binary_t&) override { return scalar(Value::Other); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  std::optional<CachedGuide> result() {
    if (failed_ || !top_is_object_ || !at_ || !canais_ok_ || rejected_) return std::nullopt;
    return CachedGuide{*at_, std::move(guide_)};
  }

 private:
  enum class Value { Int, String, Other, Container };
  enum class Ctx { Top, Canais, Channel, Programme, Ignored };
  struct Frame {
    Ctx ctx;
    std::string channel;  // Channel frames: the member key
  };

  bool scalar(Value kind, int64_t n = 0, std::string* s = nullptr) {
    value(kind, n, s);
    return true;
  }

  // A value (or the start of a container) in the current frame.
  // Returns the context the value's container gets when it is one.
  Ctx value(Value kind, int64_t n, std::string* s) {
    if (stack_.empty()) return Ctx::Ignored;
    switch (stack_.back().ctx) {
      case Ctx::Top:
        if (key_ == "at") {
          at_ = kind == Value::Int ? std::optional<int64_t>(n) : std::nullopt;
        } else if (key_ == "canais") {
          guide_.clear();
          rejected_ = false;
          canais_ok_ = false;
          return Ctx::Canais;  // only kept when the value is an object (see open)
        }
        return Ctx::Ignored;
      case Ctx::Canais:
        if (kind != Value::Container) rejected_ = true;  // a channel that is no array
        return Ctx::Channel;
      case Ctx::Channel:
        return Ctx::Programme;
      case Ctx::Programme: {
        size_t i = field_count_++;
        if (i == 0 && kind == Value::String) title_ = std::move(*s), has_title_ = true;
        if (i == 1 && kind == Value::Int) start_ = n, has_start_ = true;
        if (i == 2 && kind == Value::Int) stop_ = n, has_stop_ = true;
        if (i == 3 && kind == Value::String) description_ = std::move(*s);
        if (i == 4 && kind == Value::String) category_ = std::move(*s);
        return Ctx::Ignored;
      }
      case Ctx::Ignored:
        return Ctx::Ignored;
    }
    return Ctx::Ignored;
  }

  bool open(bool object) {
    if (stack_.empty()) {
      top_is_object_ = object;
      stack_.push_back({object ? Ctx::Top : Ctx::Ignored, {}});
      return true;
    }
    Ctx parent = stack_.back().ctx;
    Ctx ctx = value(Value::Container, 0, nullptr);
    if (ctx == Ctx::Canais) {
      canais_ok_ = object;
      if (!object) ctx = Ctx::Ignored;
    } else if (ctx == Ctx::Channel) {
      if (object) {
        rejected_ = true;
        ctx = Ctx::Ignored;
      }
    } else if (ctx == Ctx::Programme) {
      if (object) {
        ctx = Ctx::Ignored;
      } else {
        field_count_ = 0;
        has_title_ = has_start_ = has_stop_ = false;
        title_.clear(), description_.clear(), category_.clear();
      }
    }
    Frame f{ctx, {}};
    if (ctx == Ctx::Channel && parent == Ctx::Canais) {
      f.channel = key_;
      entries_.clear();
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.ctx == Ctx::Programme) {
      if (field_count_ >= 3 && has_stop_ && stop_ > bound_ && has_title_ && has_start_)
        entries_.push_back({std::move(title_), std::move(description_), std::move(category_), start_, stop_});
    } else if (f.ctx == Ctx::Channel) {
      if (entries_.empty())
        guide_.erase(f.channel);
      else
        guide_.insert_or_assign(std::move(f.channel), std::move(entries_));
      entries_ = {};
    }
    return true;
  }

  int64_t bound_;
  std::vector<Frame> stack_;
  std::string key_;
  bool failed_ = false, top_is_object_ = false, canais_ok_ = false, rejected_ = false;
  std::optional<int64_t> at_;
  GuideMap guide_;
  std::vector<ProgrammeEntry> entries_;
  size_t field_count_ = 0;
  bool has_title_ = false, has_start_ = false, has_stop_ = false;
  std::string title_, description_, category_;
  int64_t start_ = 0, stop_ = 0;
};

}  // namespace

std::filesystem::path guide_cache_path() { return plataforma::data_folder() / "guia.json"; }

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
  CacheReader reader(bound);
  if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
  return reader.result();
}

bool publish_guide(GuideMap guide, const GuideSink& sink) {
  if (guide.empty()) return false;
  // Made before taking the lock: only the write and the swap are serialised.
  std::string text = guide_document_json(guide, now_seconds());
  {
    std::lock_guard lock(publication_mutex());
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

RefreshOutcome refresh_programme_guide(const catalogo::ChannelList& channels, GuideSink sink) {
  auto copy = guide_channels_from(channels);
  const int64_t now = now_seconds();
  bool installed = false, fresh = false;
  {
    std::lock_guard lock(publication_mutex());
    if (auto text = plataforma::read_file(guide_cache_path())) {
      if (auto cached = parse_guide_cache(*text, now - kCacheMaxAge); cached && !cached->guide.empty()) {
        // Wide arithmetic: "at" may be any 64-bit value; one in the future counts as fresh.
        fresh = static_cast<__int128>(now) - cached->at <= kCacheMaxAge - 1;
        installed = guide_store().install(std::move(cached->guide));
      }
    }
  }
  if (installed && sink) sink(GuideUpdated{});
  if (installed && fresh) return RefreshOutcome::Installed;
  nucleo::spawn_worker("quorv-guia", [sink = std::move(sink), copy = std::move(copy)]() mutable {
    publish_programme_guide_thread(std::move(sink), std::move(copy));
  });
  return installed ? RefreshOutcome::InstalledAndRebuilding : RefreshOutcome::Rebuilding;
}

}  // namespace epg
