#include "catalogo/canal.h"

#include <algorithm>

namespace catalogo {

ChannelRows::ChannelRows(ChannelList channels) {
  auto owned = std::make_shared<Owned>();
  const ChannelList& kept = owned->lists.emplace_back(std::move(channels));
  rows_.reserve(kept.size());
  for (const ChannelEntry& c : kept) rows_.push_back(&c);
  owned_ = std::move(owned);
  keep_names();
}

ChannelRows::ChannelRows(std::vector<const ChannelEntry*> rows, std::shared_ptr<const Owned> owned)
    : rows_(std::move(rows)), owned_(std::move(owned)) {
  keep_names();
}

void ChannelRows::keep_names() {
  size_t bytes = 0;
  for (const ChannelEntry* c : rows_) bytes += c->name.size();
  names_.reserve(bytes);
  name_offsets_.reserve(rows_.size() + 1);
  for (const ChannelEntry* c : rows_) {
    names_.append(c->name);
    name_offsets_.push_back(static_cast<uint32_t>(names_.size()));
  }
}

ChannelRows::operator ChannelList() const {
  return ChannelList(begin(), end());
}

bool operator==(const ChannelRows& a, const ChannelList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const ChannelRows& a, const ChannelRows& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace catalogo
