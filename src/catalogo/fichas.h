#pragma once
// The title sheets ("fichas.txt") as one compact value: per key (the kind letter, "|" and
// the title) a cover, a film-database id and genres. A worker fills it, then it is only
// read (any thread, no locks). Its strings share one block and two open-addressing tables
// find keys and ids, so 100,000 titles take a few large allocations instead of ~1,000,000
// small ones.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogo {

// One sheet line as the index takes it. An empty cover, an id of 0 or no genres leave
// that part of the key's sheet as an earlier line set it.
struct TitleSheetLine {
  std::string_view kind{};
  std::string_view title{};
  std::string_view cover_prefix{};  // the cover is the prefix, then `cover`
  std::string_view cover{};
  uint32_t id = 0;
  std::vector<std::string_view> genres{};
};

class TitleSheetIndex {
 public:
  std::vector<std::string> genres;  // every genre once, byte order

  // Room for this many sheets and bytes of keys and covers.
  void reserve(size_t sheets, size_t text_bytes);
  // Sets the parts the line gives on its key's sheet. The first line naming an id gives
  // that id's title (films under the id, kind "s" under the negated id).
  void add(const TitleSheetLine& line);

  size_t size() const { return sheets_.size(); }  // keys
  bool empty() const { return sheets_.empty(); }

  std::optional<std::string> cover(std::string_view key) const;
  std::optional<uint32_t> id(std::string_view key) const;  // never 0
  // In line order, repeats kept; empty when the sheet lists none. The views point into
  // the index and hold until it next changes.
  std::vector<std::string_view> genres_of(std::string_view key) const;
  std::optional<std::string_view> title_of(int64_t signed_id) const;

 private:
  // Offsets into `text_`, `genre_refs_` and `prefixes_`: 36 bytes per sheet.
  struct Sheet {
    uint32_t key_at = 0, key_len = 0, kind_len = 0;
    uint32_t prefix = 0, cover_at = 0, cover_len = 0;  // cover_len 0: no cover
    uint32_t id = 0;
    uint32_t genres_at = 0, genres_len = 0;
  };
  struct IdTitle {
    int64_t id = 0;
    uint32_t sheet = 0;
  };

  std::string_view key_of(const Sheet& s) const { return {text_.data() + s.key_at, s.key_len}; }
  const Sheet* find(std::string_view key) const;
  uint32_t sheet_for(std::string_view kind, std::string_view title);
  uint32_t append_text(std::string_view s);
  uint32_t genre_id(std::string_view name);
  void grow_keys(size_t sheets);
  void grow_ids(size_t ids);

  std::string text_;
  std::vector<Sheet> sheets_;
  std::vector<uint32_t> key_slots_;  // sheet index + 1; 0 is free
  std::vector<IdTitle> id_titles_;
  std::vector<uint32_t> id_slots_;  // id_titles_ index + 1; 0 is free
  std::vector<uint32_t> genre_refs_;
  std::vector<std::string> genre_names_;  // by genre id
  std::map<std::string, uint32_t, std::less<>> genre_ids_;
  std::vector<std::string> prefixes_;
};

}  // namespace catalogo
