/*
 * Implements copying, text storage and comparison for the channel records, and the read-only rows
 * over them. A channel keeps its name, logo and category in one string cut by two offsets, so
 * changing one text rebuilds the string through `set_texts`. Rows are bare pointers: what they own
 * sits behind a shared pointer, and their names are copied apart so that they can be read after a
 * row's channel is gone.
 */
#include "catalogo/canal.h"

#include <algorithm>
#include <utility>

namespace catalogo {

const ChannelSource::Details ChannelSource::kNoDetails;

ChannelSource::ChannelSource(const ChannelSource& other)
    : url(other.url),
      details_(other.details_ ? std::make_unique<Details>(*other.details_) : nullptr) {}

ChannelSource& ChannelSource::operator=(const ChannelSource& other) {
  // The copy is made first and then moved in, so an allocation that throws leaves this source as
  // it was.
  if (this != &other) *this = ChannelSource(other);
  return *this;
}

bool ChannelSource::operator==(const ChannelSource& other) const {
  // Comparing through `details()` makes a source whose texts were all cleared equal to one that
  // never allocated any.
  return url == other.url && details() == other.details();
}

void ChannelSource::set(std::optional<std::string> Details::*field, std::optional<std::string> v) {
  if (!details_) {
    // Clearing a text that was never there must not cost an allocation.
    if (!v) return;
    details_ = std::make_unique<Details>();
  }
  (*details_).*field = std::move(v);
}

ChannelEntry::ChannelEntry(std::string_view name, std::vector<ChannelSource> sources,
                           std::optional<std::string_view> logo,
                           std::optional<std::string_view> category)
    : sources(std::move(sources)) {
  set_texts(name, logo, category);
}

ChannelEntry& ChannelEntry::operator=(ChannelEntry&& other) noexcept {
  if (this == &other) return *this;
  sources = std::move(other.sources);
  other.sources.clear();
  texts_ = std::move(other.texts_);
  // A moved-from string may keep its characters, so it is emptied to match the zeroed offsets.
  other.texts_.clear();
  name_end_ = std::exchange(other.name_end_, 0);
  logo_end_ = std::exchange(other.logo_end_, 0);
  present_ = std::exchange(other.present_, 0);
  return *this;
}

void ChannelEntry::set_texts(std::string_view name, std::optional<std::string_view> logo,
                             std::optional<std::string_view> category) {
  // The views may point into the old buffer: build the new one aside.
  std::string texts;
  texts.reserve(name.size() + (logo ? logo->size() : 0) + (category ? category->size() : 0));
  texts.append(name);
  // Name "Um", logo "a.png" and category "TV" give "Uma.pngTV" with ends 2 and 7; the category
  // runs to the end.
  const auto name_end = static_cast<uint32_t>(texts.size());
  if (logo) texts.append(*logo);
  const auto logo_end = static_cast<uint32_t>(texts.size());
  if (category) texts.append(*category);
  texts_ = std::move(texts);
  name_end_ = name_end;
  logo_end_ = logo_end;
  // Equal offsets can't tell an absent logo from an empty one; these bits do.
  present_ = static_cast<uint8_t>((logo ? kLogo : 0) | (category ? kCategory : 0));
}

ChannelRows::ChannelRows(ChannelList channels) {
  auto owned = std::make_shared<Owned>();
  const ChannelList& kept = owned->lists.emplace_back(std::move(channels));
  rows_.reserve(kept.size());
  // The pointers aim into the list already stored in `owned`; moving the shared pointer afterwards
  // leaves the channels where they are.
  for (const ChannelEntry& c : kept) rows_.push_back(&c);
  owned_ = std::move(owned);
  keep_names();
}

ChannelRows::ChannelRows(std::vector<const ChannelEntry*> rows, std::shared_ptr<const Owned> owned,
                         std::string names, std::vector<NameSpan> name_spans)
    : rows_(std::move(rows)),
      owned_(std::move(owned)),
      names_(std::move(names)),
      name_spans_(std::move(name_spans)) {}

void ChannelRows::keep_names() {
  size_t bytes = 0;
  for (const ChannelEntry* c : rows_) bytes += c->name().size();
  names_.reserve(bytes);
  name_spans_.reserve(rows_.size());
  for (const ChannelEntry* c : rows_) {
    // The start is read before the append: "Um" then "Dois" give spans {0, 2} and {2, 4}.
    name_spans_.push_back(
        {static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(c->name().size())});
    names_.append(c->name());
  }
}

ChannelRows::operator ChannelList() const {
  return ChannelList(begin(), end());
}

bool operator==(const ChannelRows& a, const ChannelList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const ChannelRows& a, const ChannelRows& b) {
  // Compares channels by value, not by pointer, and rows of different lengths are unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace catalogo
