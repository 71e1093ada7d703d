#include "rede/reescrita_listas.h"

#include <algorithm>
#include <utility>

#include "rede/formas_entradas.h"
#include "rede/leitura_dash.h"
#include "rede/leitura_hls.h"
#include "rede/tipo_lista.h"

namespace rede {

namespace {

// An answer's deadline is read once per this many addresses: a few milliseconds of the
// slowest ones.
constexpr size_t kAddressesPerClockRead = 256;

// What a rewritten list starts with; once it would outgrow it, it takes all its room at once.
constexpr size_t kFirstRoom = 64 * 1024;

// The rewritten list, built; it stops at what would pass `max_size`, or at its deadline.
class Writer final : public ListVisitor {
 public:
  Writer(ListEntryForms& forms, size_t max_size, RewriteDeadline deadline)
      : forms_(forms), max_size_(max_size), deadline_(deadline) {
    late_ = deadline_ && std::chrono::steady_clock::now() >= *deadline_;
    if (!late_) out_.reserve(std::min(kFirstRoom, max_size));
  }
  void text(std::string_view s) override {
    if (room(s.size())) out_.append(s);
  }
  void entry(std::string_view uri, bool media_only) override {
    if (const auto j = forms_.joined(uri, media_only)) {
      if (room(j->first.size() + j->second.size())) out_.append(j->first).append(j->second);
    } else {
      text(forms_.form(uri, media_only));
    }
    tick();
  }
  void quoted(std::string_view uri, bool media_only) override {
    const std::string form = forms_.form(uri, media_only);
    if (room(2 + quoted_size(form))) append_quoted(out_, form);
    tick();
  }
  void escaped(std::string_view value) override {
    text(xml_escape(forms_.form(value, false)));
    tick();
  }
  bool stop() const override { return late_ || over_; }
  std::optional<std::string> take(bool whole) {
    if (!whole || stop()) return std::nullopt;
    return std::move(out_);
  }

 private:
  // Whether `more` bytes still fit; past `max_size` nothing more is written. A list that
  // outgrows its first room takes the room its caller set aside (`max_size`) in one step,
  // and never more: a copy growing bit by bit would hold two at once.
  bool room(size_t more) {
    if (over_ || more > max_size_ - out_.size()) {
      over_ = true;
      return false;
    }
    if (out_.size() + more > out_.capacity()) out_.reserve(max_size_);
    return true;
  }
  void tick() {
    if (!deadline_ || ++since_clock_ < kAddressesPerClockRead) return;
    since_clock_ = 0;
    late_ = std::chrono::steady_clock::now() >= *deadline_;
  }

  ListEntryForms& forms_;
  std::string out_;
  size_t max_size_;
  RewriteDeadline deadline_;
  size_t since_clock_ = 0;
  bool late_ = false;
  bool over_ = false;
};

}  // namespace

std::optional<std::string> rewrite_hls_playlist(std::string_view body, const std::string& base,
                                                std::string_view guard, size_t max_size,
                                                RewriteDeadline deadline) {
  ListEntryForms forms(guard, base);
  Writer out(forms, max_size, deadline);
  return out.take(walk_hls_playlist(body, out));
}

std::optional<std::string> rewrite_dash_manifest(std::string_view body, const std::string& base,
                                                 std::string_view guard, size_t max_size,
                                                 RewriteDeadline deadline) {
  ListEntryForms forms(guard, base);
  Writer out(forms, max_size, deadline);
  return out.take(walk_dash_manifest(body, out));
}

std::optional<std::string> rewrite_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t max_size,
                                        RewriteDeadline deadline) {
  switch (sniff_list(body)) {
    case ListKind::Hls:
      return rewrite_hls_playlist(body, base, guard, max_size, deadline);
    case ListKind::Refused:
      return std::nullopt;
    default:
      return rewrite_dash_manifest(body, base, guard, max_size, deadline);
  }
}

}  // namespace rede
