#pragma once
// Live channel records shared by every live screen, the playback engine, the programme
// guide and the remote control. Plain values: a list belongs to whoever holds it, and a
// worker hands its list over by moving it into its message. `ChannelRows` is the live
// list's read-only view of them (GUI thread, like the list that holds it).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace catalogo {

// One stream address of a channel. Optional texts are absent or non-empty. Nearly every
// source is a bare address (every M3U entry is), so the rarely used texts live behind one
// pointer that only a source with one of them allocates.
class ChannelSource {
 public:
  std::string url;  // "fonte"

  ChannelSource() = default;
  ChannelSource(std::string address) : url(std::move(address)) {}
  ChannelSource(const ChannelSource& other);
  ChannelSource(ChannelSource&&) noexcept = default;
  ChannelSource& operator=(const ChannelSource& other);
  ChannelSource& operator=(ChannelSource&&) noexcept = default;

  const std::optional<std::string>& quality() const { return details().quality; }  // "qualidade"
  const std::optional<std::string>& name() const { return details().name; }        // "nome"
  // HTTP Referer and User-Agent sent when playing ("referer", "agente").
  const std::optional<std::string>& referer() const { return details().referer; }
  const std::optional<std::string>& agent() const { return details().agent; }
  // "chave": parsed lists never keep a keyed source.
  const std::optional<std::string>& key() const { return details().key; }
  void set_quality(std::optional<std::string> v) { set(&Details::quality, std::move(v)); }
  void set_name(std::optional<std::string> v) { set(&Details::name, std::move(v)); }
  void set_referer(std::optional<std::string> v) { set(&Details::referer, std::move(v)); }
  void set_agent(std::optional<std::string> v) { set(&Details::agent, std::move(v)); }
  void set_key(std::optional<std::string> v) { set(&Details::key, std::move(v)); }

  bool operator==(const ChannelSource& other) const;

 private:
  struct Details {
    std::optional<std::string> quality, name, referer, agent, key;
    bool operator==(const Details&) const = default;
  };
  static const Details kNoDetails;
  const Details& details() const { return details_ ? *details_ : kNoDetails; }
  void set(std::optional<std::string> Details::*field, std::optional<std::string> v);

  std::unique_ptr<Details> details_;
};

// One live channel. `name` is its identity (favourites, last channel, merging, guide). The
// name, logo and category share one buffer: one allocation per channel where a
// 100,000-entry playlist would otherwise make three. Their views stay valid until the
// channel is changed or destroyed; keep a copy of the text where it must outlive that.
class ChannelEntry {
 public:
  std::vector<ChannelSource> sources;  // file order; the first is the default source

  ChannelEntry() = default;
  ChannelEntry(const ChannelEntry&) = default;
  ChannelEntry& operator=(const ChannelEntry&) = default;
  // A moved-from channel is an empty one: the offsets leave with the text they index.
  ChannelEntry(ChannelEntry&& other) noexcept { *this = std::move(other); }
  ChannelEntry& operator=(ChannelEntry&& other) noexcept;
  ChannelEntry(std::string_view name, std::vector<ChannelSource> sources = {},
               std::optional<std::string_view> logo = std::nullopt,
               std::optional<std::string_view> category = std::nullopt);

  std::string_view name() const { return std::string_view(texts_).substr(0, name_end_); }
  std::optional<std::string_view> logo() const {
    if (!(present_ & kLogo)) return std::nullopt;
    return std::string_view(texts_).substr(name_end_, logo_end_ - name_end_);
  }
  // Absent or empty: derived from the name.
  std::optional<std::string_view> category() const {
    if (!(present_ & kCategory)) return std::nullopt;
    return std::string_view(texts_).substr(logo_end_);
  }
  void set_name(std::string_view name) { set_texts(name, logo(), category()); }
  void set_logo(std::optional<std::string_view> logo) { set_texts(name(), logo, category()); }
  void set_category(std::optional<std::string_view> category) {
    set_texts(name(), logo(), category);
  }
  // All three at once, in one allocation (what parsers use).
  void set_texts(std::string_view name, std::optional<std::string_view> logo,
                 std::optional<std::string_view> category);

  bool operator==(const ChannelEntry&) const = default;

 private:
  static constexpr uint8_t kLogo = 1, kCategory = 2;
  std::string texts_;  // the name, the logo, then the category
  uint32_t name_end_ = 0, logo_end_ = 0;
  uint8_t present_ = 0;
};

// A copy of an optional text view, for records that keep their own texts.
inline std::optional<std::string> owned_text(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::in_place, *text) : std::nullopt;
}

using ChannelList = std::vector<ChannelEntry>;

// Rows of channels, read-only. A row either points at a channel held by someone else (the
// live list's inputs, which the rebuild never copies: a user playlist can hold 100,000
// channels) or at one these rows own (a channel the rebuild had to change, or rows built
// from a plain list). A row of the first kind is valid until its input changes, and the
// rebuild replaces every row; the exact names are kept here too, so that a rebuild can
// still find the playing channel after its input was replaced. Copies share what they own.
class ChannelRows {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = ChannelEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const ChannelEntry*;
    using reference = const ChannelEntry&;

    const_iterator() = default;
    explicit const_iterator(const ChannelEntry* const* at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.at_ - b.at_; }
    friend bool operator==(const_iterator, const_iterator) = default;
    friend auto operator<=>(const_iterator, const_iterator) = default;

   private:
    const ChannelEntry* const* at_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = ChannelEntry;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const ChannelEntry&;
  using const_reference = const ChannelEntry&;

  // What the rows own: whole lists moved in, and channels changed one by one (a deque, so
  // that adding one never moves the others).
  struct Owned {
    std::vector<ChannelList> lists;
    std::deque<ChannelEntry> changed;
  };

  ChannelRows() = default;
  // Rows owning a copy of every channel, in list order.
  // Explicit, so that a plain list never binds to a `const ChannelRows&` as a temporary that
  // a holder could outlive; assigning one is safe (the rows own it).
  explicit ChannelRows(ChannelList channels);
  ChannelRows& operator=(ChannelList channels) { return *this = ChannelRows(std::move(channels)); }
  ChannelRows& operator=(std::initializer_list<ChannelEntry> channels) {
    return *this = ChannelRows(ChannelList(channels));
  }
  ChannelRows(std::initializer_list<ChannelEntry> channels) : ChannelRows(ChannelList(channels)) {}
  // The rebuild's result: `rows` point into the caller's inputs or into `owned`, and their
  // exact names are already gathered, in any order: row i's name is `names` from
  // `name_spans[i].start`, `name_spans[i].size` bytes.
  struct NameSpan {
    uint32_t start, size;
  };
  ChannelRows(std::vector<const ChannelEntry*> rows, std::shared_ptr<const Owned> owned,
              std::string names, std::vector<NameSpan> name_spans);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const ChannelEntry& operator[](size_t row) const { return *rows_[row]; }
  const ChannelEntry& front() const { return *rows_.front(); }
  const ChannelEntry& back() const { return *rows_.back(); }
  const_iterator begin() const { return const_iterator(rows_.data()); }
  const_iterator end() const { return const_iterator(rows_.data() + rows_.size()); }
  // The row table; new rows get a new one (what caches compare to spot a new list).
  const ChannelEntry* const* data() const { return rows_.data(); }
  // The exact name of a row, held by the rows themselves (it outlives the row's input).
  std::string_view name(size_t row) const {
    return std::string_view(names_).substr(name_spans_[row].start, name_spans_[row].size);
  }

  // A copy of every row as a plain list.
  explicit operator ChannelList() const;
  friend bool operator==(const ChannelRows& a, const ChannelList& b);
  friend bool operator==(const ChannelRows& a, const ChannelRows& b);

 private:
  void keep_names();

  std::vector<const ChannelEntry*> rows_;
  std::shared_ptr<const Owned> owned_;
  std::string names_;
  std::vector<NameSpan> name_spans_;
};

}  // namespace catalogo
