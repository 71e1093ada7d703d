/*
 * Packs the sheets into flat arrays that refer to each other by 32-bit offset or index, so an
 * array may move as it grows without breaking a link. A line finds or makes its sheet by key, then
 * its cover, id and genres are hung on it. Both hash tables have a power-of-two size, which lets a
 * mask replace the modulo, and are grown before an insertion so they stay at most half full; the
 * free slots are what ends every probe. Sheets and ids are never removed, so no probe chain gets a
 * hole.
 */
#include "catalogo/fichas.h"

#include <algorithm>
#include <functional>

namespace catalogo {
namespace {

// Offsets are 32 bits; the sheets file is far smaller.
constexpr size_t kMaxText = UINT32_MAX;

// A power of two at least twice `n`: linear probing stays short at half load.
size_t slots_for(size_t n) {
  // For 100 sheets the loop passes 200 and stops at 256; 16 is the least.
  size_t c = 16;
  while (c < 2 * n) c *= 2;
  return c;
}

size_t hash_key(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

size_t hash_id(int64_t id) {
  uint64_t x = static_cast<uint64_t>(id);
  // The tables keep only the low bits of the hash, so the high bits are folded down into them.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<size_t>(x);
}

}  // namespace

void TitleSheetIndex::reserve(size_t sheets, size_t text_bytes) {
  sheets_.reserve(sheets);
  id_titles_.reserve(sheets);
  genre_refs_.reserve(sheets);
  text_.reserve(std::min(text_bytes, kMaxText));
  grow_keys(sheets);
  grow_ids(sheets);
}

void TitleSheetIndex::grow_keys(size_t sheets) {
  const size_t want = slots_for(sheets);
  // Never shrinks, so a good `reserve` spares the rebuilding later. Without it, the ninth sheet
  // takes the table from 16 slots to 32.
  if (key_slots_.size() >= want) return;
  // A key's slot depends on the mask, so a new size means placing every sheet again. The keys are
  // already distinct, so the first free slot will do without comparing.
  key_slots_.assign(want, 0);
  const size_t mask = want - 1;
  for (size_t s = 0; s < sheets_.size(); ++s) {
    size_t i = hash_key(key_of(sheets_[s])) & mask;
    while (key_slots_[i] != 0) i = (i + 1) & mask;
    key_slots_[i] = static_cast<uint32_t>(s + 1);
  }
}

void TitleSheetIndex::grow_ids(size_t ids) {
  const size_t want = slots_for(ids);
  if (id_slots_.size() >= want) return;
  id_slots_.assign(want, 0);
  const size_t mask = want - 1;
  for (size_t t = 0; t < id_titles_.size(); ++t) {
    size_t i = hash_id(id_titles_[t].id) & mask;
    while (id_slots_[i] != 0) i = (i + 1) & mask;
    id_slots_[i] = static_cast<uint32_t>(t + 1);
  }
}

const TitleSheetIndex::Sheet* TitleSheetIndex::find(std::string_view key) const {
  // An index that was never filled has no table, and the mask below would wrap round to a huge
  // value.
  if (key_slots_.empty()) return nullptr;
  const size_t mask = key_slots_.size() - 1;
  for (size_t i = hash_key(key) & mask; key_slots_[i] != 0; i = (i + 1) & mask) {
    const Sheet& s = sheets_[key_slots_[i] - 1];
    if (key_of(s) == key) return &s;
  }
  return nullptr;
}

uint32_t TitleSheetIndex::append_text(std::string_view s) {
  const auto at = static_cast<uint32_t>(text_.size());
  text_.append(s);
  return at;
}

uint32_t TitleSheetIndex::sheet_for(std::string_view kind, std::string_view title) {
  // Growing comes first: the free slot found below is written at the end, and a rebuild in between
  // would make it wrong.
  grow_keys(sheets_.size() + 1);
  // The key is written where a new sheet keeps it, and taken back when it is known.
  const size_t mark = text_.size();
  text_.append(kind).append("|").append(title);
  // This view points into the shared text, so nothing may be appended there until the probing is
  // over.
  const std::string_view key(text_.data() + mark, text_.size() - mark);
  const size_t mask = key_slots_.size() - 1;
  size_t i = hash_key(key) & mask;
  for (; key_slots_[i] != 0; i = (i + 1) & mask) {
    if (key_of(sheets_[key_slots_[i] - 1]) == key) {
      text_.resize(mark);
      return key_slots_[i] - 1;
    }
  }
  Sheet s;
  s.key_at = static_cast<uint32_t>(mark);
  s.key_len = static_cast<uint32_t>(key.size());
  s.kind_len = static_cast<uint32_t>(kind.size());
  sheets_.push_back(s);
  // The loop ended on a free slot. The sheet is pushed first, so the new size is its index plus
  // one.
  key_slots_[i] = static_cast<uint32_t>(sheets_.size());
  return static_cast<uint32_t>(sheets_.size() - 1);
}

uint32_t TitleSheetIndex::genre_id(std::string_view name) {
  if (auto it = genre_ids_.find(name); it != genre_ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(genre_names_.size());
  genre_names_.emplace_back(name);
  genre_ids_.emplace(std::string(name), id);
  // The public list stays sorted, while ids follow the order of arrival in `genre_names_`;
  // inserting in the middle here leaves the ids already handed out valid.
  genres.insert(std::upper_bound(genres.begin(), genres.end(), name), std::string(name));
  return id;
}

void TitleSheetIndex::add(const TitleSheetLine& line) {
  const bool has_cover = !line.cover.empty();
  // A line that gives nothing makes no sheet, so its key stays unknown.
  if (!has_cover && line.id == 0 && line.genres.empty()) return;
  // Keeps every offset within 32 bits, counting one byte for the bar. A line that would pass the
  // limit is dropped whole, before anything is changed.
  if (text_.size() + line.kind.size() + 1 + line.title.size() + line.cover.size() > kMaxText)
    return;
  const uint32_t at = sheet_for(line.kind, line.title);
  if (has_cover) {
    // Compares with the last prefix only: lines in a row share one copy, while the prefixes A, A,
    // B, A store three.
    if (prefixes_.empty() || prefixes_.back() != line.cover_prefix)
      prefixes_.emplace_back(line.cover_prefix);
    // A later cover for the same key is appended and the sheet pointed at it; the former bytes
    // stay in the text unused.
    const uint32_t cover_at = append_text(line.cover);
    Sheet& s = sheets_[at];
    s.prefix = static_cast<uint32_t>(prefixes_.size() - 1);
    s.cover_at = cover_at;
    s.cover_len = static_cast<uint32_t>(line.cover.size());
  }
  if (line.id != 0) {
    // Set even when an earlier title already holds the id, so several titles can carry one id
    // while `title_of` names the first.
    sheets_[at].id = line.id;
    // Widened before the minus, since negating the unsigned 32-bit id would wrap instead of going
    // below zero.
    const int64_t signed_id =
        line.kind == "s" ? -static_cast<int64_t>(line.id) : static_cast<int64_t>(line.id);
    grow_ids(id_titles_.size() + 1);
    const size_t mask = id_slots_.size() - 1;
    size_t i = hash_id(signed_id) & mask;
    while (id_slots_[i] != 0 && id_titles_[id_slots_[i] - 1].id != signed_id) i = (i + 1) & mask;
    if (id_slots_[i] == 0) {  // the first line naming the id keeps it
      id_titles_.push_back({signed_id, at});
      id_slots_[i] = static_cast<uint32_t>(id_titles_.size());
    }
  }
  if (!line.genres.empty()) {
    // A sheet's genres are one unbroken run of references, so a start and a length describe them.
    // A later line's genres replace the earlier run as a whole and are not merged with it.
    const auto refs_at = static_cast<uint32_t>(genre_refs_.size());
    for (std::string_view g : line.genres) genre_refs_.push_back(genre_id(g));
    Sheet& s = sheets_[at];
    s.genres_at = refs_at;
    s.genres_len = static_cast<uint32_t>(line.genres.size());
  }
}

std::optional<std::string> TitleSheetIndex::cover(std::string_view key) const {
  const Sheet* s = find(key);
  // A known key without a cover answers like an unknown one, which also keeps the default prefix
  // index from being used.
  if (!s || s->cover_len == 0) return std::nullopt;
  const std::string& prefix = prefixes_[s->prefix];
  std::string out;
  out.reserve(prefix.size() + s->cover_len);
  out.append(prefix).append(text_, s->cover_at, s->cover_len);
  return out;
}

std::optional<uint32_t> TitleSheetIndex::id(std::string_view key) const {
  const Sheet* s = find(key);
  if (!s || s->id == 0) return std::nullopt;
  return s->id;
}

std::vector<std::string_view> TitleSheetIndex::genres_of(std::string_view key) const {
  std::vector<std::string_view> out;
  const Sheet* s = find(key);
  if (!s) return out;
  out.reserve(s->genres_len);
  for (uint32_t k = 0; k < s->genres_len; ++k)
    out.emplace_back(genre_names_[genre_refs_[s->genres_at + k]]);
  return out;
}

std::optional<std::string_view> TitleSheetIndex::title_of(int64_t signed_id) const {
  if (id_slots_.empty()) return std::nullopt;
  const size_t mask = id_slots_.size() - 1;
  for (size_t i = hash_id(signed_id) & mask; id_slots_[i] != 0; i = (i + 1) & mask) {
    const IdTitle& t = id_titles_[id_slots_[i] - 1];
    // Another id may sit on the same probe path, so the search goes on until a free slot.
    if (t.id != signed_id) continue;
    const Sheet& s = sheets_[t.sheet];
    // Skips the kind and the bar: "f|Duna" with a kind of one byte gives "Duna". The view points
    // into the shared text and holds until the index next changes.
    return key_of(s).substr(s.kind_len + 1);
  }
  return std::nullopt;
}

}  // namespace catalogo
