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
#include <vector>

namespace catalogo {

// One stream address of a channel. Optional texts are absent or non-empty.
struct ChannelSource {
  std::string url;                     // "fonte"
  std::optional<std::string> quality;  // "qualidade"
  std::optional<std::string> name;     // "nome"
  std::optional<std::string> referer;  // "referer": HTTP Referer sent when playing
  std::optional<std::string> agent;    // "agente": HTTP User-Agent sent when playing
  std::optional<std::string> key;      // "chave": parsed lists never keep a keyed source

  bool operator==(const ChannelSource&) const = default;
};

// One live channel. `name` is its identity (favourites, last channel, merging, guide).
struct ChannelEntry {
  std::string name;
  std::vector<ChannelSource> sources;  // file order; the first is the default source
  std::optional<std::string> logo;
  std::optional<std::string> category;  // absent or empty: derived from the name

  bool operator==(const ChannelEntry&) const = default;
};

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
  // The rebuild's result: `rows` point into the caller's inputs or into `owned`.
  ChannelRows(std::vector<const ChannelEntry*> rows, std::shared_ptr<const Owned> owned);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const ChannelEntry& operator[](size_t row) const { return *rows_[row]; }
  const ChannelEntry& front() const { return *rows_.front(); }
  const ChannelEntry& back() const { return *rows_.back(); }
  const_iterator begin() const { return const_iterator(rows_.data()); }
  const_iterator end() const { return const_iterator(rows_.data() + rows_.size()); }
  // The row table; new rows get a new one (what caches compare to spot a new list).
  const ChannelEntry* const* data() const { return rows_.data(); }
  // The exact name of a row, held by the rows themselves.
  std::string_view name(size_t row) const {
    return std::string_view(names_).substr(name_offsets_[row],
                                           name_offsets_[row + 1] - name_offsets_[row]);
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
  std::vector<uint32_t> name_offsets_{0};
};

}  // namespace catalogo
