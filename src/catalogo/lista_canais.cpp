#include "catalogo/lista_canais.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "base/falhas.h"
#include "base/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "rede/http.h"

namespace catalogo {
namespace {

struct KeywordRow {
  std::string_view label;
  std::initializer_list<std::string_view> keywords;
};

// Tried in this order: "discovery kids" must reach "Infantil" before "Documentários", and
// "record news" must reach "Notícias" before "TV Aberta".
const KeywordRow kNameKeywords[] = {
    {"Adulto", {"sexy hot", "playboy", "adulto", "venus", "hustler", "private", "sex"}},
    {"Pluto TV", {"pluto"}},
    {"Esportes",
     {"espn", "sportv", "premiere", "combate", "band sports", "cazé", "caze", "nsports",
      "xsports"}},
    {"Notícias", {"news", "globonews", "cnn", "record news", "jovem pan", "terra viva"}},
    {"Infantil", {"cartoon", "nick", "discovery kids", "gloob", "infantil", "kids", "boomerang"}},
    {"Documentários",
     {"discovery", "history", "animal planet", "natgeo", "national geographic", "investigação"}},
    {"Filmes e Séries",
     {"hbo", "telecine", "megapix", "paramount", "tnt", "space", "universal", "amc", "cinemax",
      "star"}},
    {"TV Aberta", {"globo", "sbt", "record", "band", "rede tv", "redetv", "cultura", "gazeta"}},
};

const KeywordRow kGroupKeywords[] = {
    {"Esportes", {"esporte", "sport", "futebol"}},
    {"Filmes e Séries", {"filme", "movie", "serie"}},
    {"Notícias", {"noticia", "news"}},
    {"Infantil", {"infantil", "kid", "child"}},
    {"Documentários", {"document", "doc"}},
    {"Adulto", {"adult", "xxx"}},
    {"TV Aberta", {"aberta", "aberto"}},
};

constexpr std::string_view kDefaultCategory = "Variedades";
constexpr std::string_view kAdultCategory = "Adulto";

std::string_view first_matching_label(const KeywordRow* begin, const KeywordRow* end,
                                      std::string_view lowered) {
  for (const KeywordRow* row = begin; row != end; ++row)
    for (std::string_view k : row->keywords)
      if (lowered.find(k) != std::string_view::npos) return row->label;
  return kDefaultCategory;
}

bool is_favourite(const std::vector<std::string>& favourites, std::string_view name) {
  return std::find(favourites.begin(), favourites.end(), name) != favourites.end();
}

}  // namespace

std::string_view channel_category_name(const ChannelEntry& channel) {
  if (const auto category = channel.category(); category && !category->empty()) return *category;
  const std::string lowered = base::lower_text(channel.name());
  return first_matching_label(std::begin(kNameKeywords), std::end(kNameKeywords), lowered);
}

uint8_t category_rank(std::string_view category) {
  for (size_t i = 0; i < kCategoryOrder.size(); ++i)
    if (kCategoryOrder[i] == category) return static_cast<uint8_t>(i);
  return kUnknownCategoryRank;
}

std::string_view m3u_group_category(std::string_view group) {
  const std::string lowered = base::lower_text(group);
  return first_matching_label(std::begin(kGroupKeywords), std::end(kGroupKeywords), lowered);
}

bool channel_sort_less(const std::vector<std::string>& favourites, const ChannelEntry& a,
                       const ChannelEntry& b) {
  if (!favourites.empty()) {
    const bool fa = is_favourite(favourites, a.name()), fb = is_favourite(favourites, b.name());
    if (fa != fb) return fa;
  }
  const uint8_t ra = category_rank(channel_category_name(a));
  const uint8_t rb = category_rank(channel_category_name(b));
  if (ra != rb) return ra < rb;
  return base::fold_text(a.name()) < base::fold_text(b.name());
}

// ---- rebuild ----------------------------------------------------------------------

void load_cached_channel_lists(LiveChannelList& list) {
  list.catalogue = load_catalogue_file(kCatalogueFiles[0].file);
  list.restricted = load_catalogue_file(kCatalogueFiles[1].file);
  list.extra = load_catalogue_file(kCatalogueFiles[2].file);
}

void rebuild_channel_list(LiveChannelList& list, const SourceFilter& filter, size_t* playing_row) {
  // From the rows' own copy of the names: the playing channel's input may already be gone.
  std::optional<std::string> playing_name;
  if (playing_row && *playing_row < list.channels.size())
    playing_name = std::string(list.channels.name(*playing_row));

  const size_t total =
      list.catalogue.size() + list.restricted.size() + list.extra.size() + list.user_list.size();

  // Rows point into the inputs. A filtered input is owned whole; a row that takes merged
  // sources is copied once into `owned->changed` (rows[i] is ours to change when own[i]).
  auto owned = std::make_shared<ChannelRows::Owned>();
  owned->lists.reserve(2);
  std::vector<const ChannelEntry*> rows;
  std::vector<uint8_t> own;
  rows.reserve(total);
  own.reserve(total);
  auto input = [&](const ChannelList& in) -> std::pair<const ChannelList*, uint8_t> {
    if (!filter) return {&in, 0};
    return {&owned->lists.emplace_back(filter(in)), 1};
  };
  const auto [catalogue, catalogue_owned] = input(list.catalogue);
  for (const ChannelEntry& c : *catalogue) {
    rows.push_back(&c);
    own.push_back(catalogue_owned);
  }

  if (list.restricted_enabled) {
    std::unordered_set<std::string_view> names;
    names.reserve(rows.size());
    for (const ChannelEntry* c : rows) names.insert(c->name());
    const auto [restricted, restricted_owned] = input(list.restricted);
    for (const ChannelEntry& c : *restricted) {
      if (names.contains(c.name())) continue;
      rows.push_back(&c);
      own.push_back(restricted_owned);
    }
  } else {
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (channel_category_name(*rows[i]) == kAdultCategory) continue;
      rows[kept] = rows[i];
      own[kept++] = own[i];
    }
    rows.resize(kept);
    own.resize(kept);
  }

  // Every candidate row, in merge order: the rows so far, then the extra list and the user's
  // playlist. One pass over them gathers all that the rest needs from the channels (each
  // read once and in order): folded and exact names into two blocks of text, the hash of
  // the folded name, the category and the favourite mark. Merging only adds sources, so a
  // row keeps what its candidate gathered. With the hashes known in advance, the table
  // below is probed a few candidates ahead: on 100,000 channels it is far larger than the
  // cache, and waiting on each slot in turn cost more than all the rest of the merge.
  struct Candidate {
    const ChannelEntry* channel;
    uint64_t hash;
    uint32_t folded_start, folded_size;  // in `folded_text`
    uint32_t name_start, name_size;      // in `names_text`
    uint32_t category;                   // index into `folded_categories`
    uint8_t favourite;
  };
  const std::hash<std::string_view> hasher;
  std::vector<Candidate> candidates;
  candidates.reserve(total);
  std::string folded_text, names_text;
  {
    size_t name_bytes = 0;
    for (const ChannelEntry* c : rows) name_bytes += c->name().size();
    for (const ChannelEntry& c : list.extra) name_bytes += c.name().size();
    for (const ChannelEntry& c : list.user_list) name_bytes += c.name().size();
    folded_text.reserve(name_bytes + name_bytes / 8);
    names_text.reserve(name_bytes);
  }
  // Category texts are interned (views into the channels, used here only) so that each
  // distinct category is ranked and folded once.
  std::vector<std::string> folded_categories;
  std::vector<uint8_t> category_ranks;
  std::unordered_map<std::string_view, uint32_t> category_ids;
  const std::unordered_set<std::string_view> favourites(list.favourites.begin(),
                                                        list.favourites.end());
  // Lengths of the favourite names: most names then skip the hash.
  std::vector<uint8_t> favourite_size(257, 0);
  for (const std::string& f : list.favourites) favourite_size[std::min<size_t>(f.size(), 256)] = 1;
  auto add_candidate = [&](const ChannelEntry& c) {
    const size_t folded_start = folded_text.size();
    base::append_folded(folded_text, c.name());
    const std::string_view folded = std::string_view(folded_text).substr(folded_start);
    const size_t name_start = names_text.size();
    names_text.append(c.name());
    const std::string_view category = channel_category_name(c);
    auto [it, added] =
        category_ids.try_emplace(category, static_cast<uint32_t>(folded_categories.size()));
    if (added) {
      folded_categories.push_back(base::fold_text(category));
      category_ranks.push_back(category_rank(category));
    }
    const bool favourite =
        favourite_size[std::min<size_t>(c.name().size(), 256)] && favourites.contains(c.name());
    candidates.push_back({&c, hasher(folded), static_cast<uint32_t>(folded_start),
                          static_cast<uint32_t>(folded.size()), static_cast<uint32_t>(name_start),
                          static_cast<uint32_t>(c.name().size()), it->second,
                          static_cast<uint8_t>(favourite)});
  };
  for (const ChannelEntry* c : rows) add_candidate(*c);
  for (const ChannelEntry& c : list.extra) add_candidate(c);
  for (const ChannelEntry& c : list.user_list) add_candidate(c);
  auto folded_at = [&](const Candidate& c) {
    return std::string_view(folded_text).substr(c.folded_start, c.folded_size);
  };

  // Extra channels join the first channel with the same folded name, found through an
  // open-addressing table of row numbers (a linear search per entry is quadratic on
  // playlists of 100,000 channels). Each slot keeps 32 more bits of its name's hash, so
  // that a probe passing an occupied slot reads the name only when those bits agree.
  constexpr uint32_t kFree = UINT32_MAX;
  struct Slot {
    uint32_t tag;
    uint32_t row;
  };
  size_t slots_size = 16;
  while (slots_size < total * 2) slots_size <<= 1;
  std::vector<Slot> slots(slots_size, Slot{0, kFree});
  // Per row, the candidate it came from.
  std::vector<uint32_t> row_candidate;
  row_candidate.reserve(total);
  const size_t first_extra = rows.size();
  constexpr size_t kAhead = 16;
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (k + kAhead < candidates.size())
      __builtin_prefetch(&slots[candidates[k + kAhead].hash & (slots_size - 1)]);
    const Candidate& cand = candidates[k];
    const std::string_view folded = folded_at(cand);
    const auto tag = static_cast<uint32_t>(cand.hash >> 32);
    size_t at = cand.hash & (slots_size - 1);
    while (slots[at].row != kFree &&
           (slots[at].tag != tag || folded_at(candidates[row_candidate[slots[at].row]]) != folded))
      at = (at + 1) & (slots_size - 1);
    Slot& slot = slots[at];
    if (k < first_extra) {
      // A row already: the first one of a folded name keeps the slot.
      if (slot.row == kFree) slot = {tag, static_cast<uint32_t>(k)};
      row_candidate.push_back(static_cast<uint32_t>(k));
      continue;
    }
    if (const uint32_t row = slot.row; row != kFree) {
      if (!own[row]) {
        rows[row] = &owned->changed.emplace_back(*rows[row]);
        own[row] = 1;
      }
      // Held by `owned`, which is not const: ours to change until it is published.
      auto& sources = const_cast<ChannelEntry*>(rows[row])->sources;
      sources.insert(sources.end(), cand.channel->sources.begin(), cand.channel->sources.end());
      continue;
    }
    slot = {tag, static_cast<uint32_t>(rows.size())};
    rows.push_back(cand.channel);
    own.push_back(0);
    row_candidate.push_back(static_cast<uint32_t>(k));
  }
  slots = {};
  own = {};

  // The order packed into three integers per row: favourite, rank and the first 23 bytes
  // of the folded name, big-endian (a name shorter than that is padded with zeros, which
  // never puts it after a longer name it begins). Only rows whose keys tie compare whole
  // names (rare: channel names mostly differ within 23 bytes), and rows whose names tie
  // keep their order (the row number decides last, so an unstable sort is stable here).
  const size_t n = rows.size();
  struct SortKey {
    uint64_t high, mid, low;
    uint32_t row, candidate;
  };
  std::vector<SortKey> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const Candidate& cand = candidates[row_candidate[i]];
    const std::string_view f = folded_at(cand);
    // Bytes `from` to `from + count` (count 7 or 8) as a big-endian number.
    auto word = [&](size_t from, size_t count) {
      uint64_t w = 0;
      if (from < f.size()) std::memcpy(&w, f.data() + from, std::min(count, f.size() - from));
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      return w >> (8 * (8 - count));
    };
    const uint64_t high = static_cast<uint64_t>(cand.favourite ? 0 : 1) << 63 |
                          static_cast<uint64_t>(category_ranks[cand.category]) << 56 | word(0, 7);
    keys[i] = {high, word(7, 8), word(15, 8), static_cast<uint32_t>(i), row_candidate[i]};
  }
  row_candidate = {};
  // First by `high` alone, a byte a pass (a byte every key shares takes no pass): a
  // stable radix sort, and the keys start in row order. Then each run of keys with equal
  // `high` (names sharing a beginning) by the rest of the order, much shorter sorts.
  {
    std::vector<std::array<uint32_t, 256>> counts(8);
    for (const SortKey& k : keys)
      for (size_t b = 0; b < 8; ++b) ++counts[b][(k.high >> (8 * b)) & 0xFF];
    std::vector<SortKey> scratch;
    for (size_t b = 0; b < 8; ++b) {
      auto& count = counts[b];
      if (std::find(count.begin(), count.end(), n) != count.end()) continue;
      uint32_t sum = 0;
      for (uint32_t& c : count) sum += std::exchange(c, sum);
      scratch.resize(n);
      for (const SortKey& k : keys) scratch[count[(k.high >> (8 * b)) & 0xFF]++] = k;
      keys.swap(scratch);
    }
  }
  auto rest_less = [&](const SortKey& a, const SortKey& b) {
    if (a.mid != b.mid) return a.mid < b.mid;
    if (a.low != b.low) return a.low < b.low;
    const int c = folded_at(candidates[a.candidate]).compare(folded_at(candidates[b.candidate]));
    if (c != 0) return c < 0;
    return a.row < b.row;
  };
  for (size_t first = 0; first < n;) {
    size_t last = first + 1;
    while (last < n && keys[last].high == keys[first].high) ++last;
    if (last - first > 1) std::sort(keys.begin() + first, keys.begin() + last, rest_less);
    first = last;
  }

  // The outputs in sorted order. The rows keep the block of exact names as it is, with
  // where each row's name lies. The rows' texts lie all over the blocks: fetch them some
  // rows ahead.
  std::vector<const ChannelEntry*> sorted(n);
  std::vector<uint32_t> ids(n);
  std::string sorted_text;
  sorted_text.reserve(folded_text.size() + n);
  std::vector<uint32_t> sorted_offsets;
  sorted_offsets.reserve(n + 1);
  std::vector<ChannelRows::NameSpan> name_spans(n);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      __builtin_prefetch(&candidates[keys[i + kAhead].candidate]);
      __builtin_prefetch(&rows[keys[i + kAhead].row]);
    }
    if (i + kAhead / 2 < n) {
      const Candidate& ahead = candidates[keys[i + kAhead / 2].candidate];
      __builtin_prefetch(folded_text.data() + ahead.folded_start);
    }
    const Candidate& cand = candidates[keys[i].candidate];
    sorted[i] = rows[keys[i].row];
    ids[i] = cand.category;
    sorted_offsets.push_back(static_cast<uint32_t>(sorted_text.size()));
    sorted_text.append(folded_at(cand));
    sorted_text.push_back('\0');
    name_spans[i] = {cand.name_start, cand.name_size};
  }
  sorted_offsets.push_back(static_cast<uint32_t>(sorted_text.size()));
  list.channels = ChannelRows(std::move(sorted), std::move(owned), std::move(names_text),
                              std::move(name_spans));
  list.folded_text = std::move(sorted_text);
  list.folded_offsets = std::move(sorted_offsets);
  list.category_ids = std::move(ids);
  list.folded_categories = std::move(folded_categories);
  ++list.generation;
  list.search_cache = {};

  if (playing_name && playing_row) {
    for (size_t i = 0; i < list.channels.size(); ++i) {
      if (list.channels.name(i) == *playing_name) {
        *playing_row = i;
        break;
      }
    }
  }
  list.selected_row =
      list.channels.empty() ? 0 : std::min(list.selected_row, list.channels.size() - 1);
}

void apply_channel_list(LiveChannelList& list, ChannelList channels, bool restricted,
                        const SourceFilter& filter, size_t* playing_row) {
  (restricted ? list.restricted : list.catalogue) = std::move(channels);
  rebuild_channel_list(list, filter, playing_row);
}

bool apply_extra_channels(LiveChannelList& list, ExtraChannelsLoaded message,
                          const SourceFilter& filter, size_t* playing_row) {
  if (message.channels.empty()) return false;
  (message.origin == ExtraListOrigin::UserPlaylist ? list.user_list : list.extra) =
      std::move(message.channels);
  rebuild_channel_list(list, filter, playing_row);
  return true;
}

// ---- search -----------------------------------------------------------------------

bool match_channel_search(std::string_view folded_search, std::string_view folded_name,
                          std::string_view folded_category) {
  if (folded_search.empty()) return true;
  return folded_name.find(folded_search) != std::string_view::npos ||
         folded_category.find(folded_search) != std::string_view::npos;
}

std::shared_ptr<const std::vector<size_t>> filter_channels_by_search(const LiveChannelList& list,
                                                                     std::string_view search_text) {
  std::string folded = base::fold_text(base::trim(search_text));
  auto& cache = list.search_cache;
  const bool same_list = cache.valid && cache.generation == list.generation;
  if (same_list && cache.folded == folded) return cache.rows;

  auto rows = std::make_shared<std::vector<size_t>>();
  const size_t n = list.channels.size();
  if (folded.empty()) {
    rows->resize(n);
    std::iota(rows->begin(), rows->end(), size_t{0});
  } else {
    std::vector<uint8_t> category_match(list.folded_categories.size());
    bool any_category = false;
    for (size_t c = 0; c < category_match.size(); ++c) {
      category_match[c] = list.folded_categories[c].find(folded) != std::string::npos;
      any_category = any_category || category_match[c];
    }
    auto test = [&](size_t i) {
      return list.folded_name(i).find(folded) != std::string_view::npos ||
             category_match[list.category_ids[i]];
    };
    const bool narrowing =
        same_list && !cache.folded.empty() && folded.find(cache.folded) != std::string::npos;
    if (narrowing) {
      // Typing on: every row matching the longer text matched the shorter one it
      // contains, so only the previous rows need a look.
      for (size_t i : *cache.rows)
        if (test(i)) rows->push_back(i);
    } else if (!any_category && folded.find('\0') == std::string::npos) {
      // Only names can match: search the whole block of names at once and map each hit
      // to its row, then go on from the next row.
      const std::string_view text = list.folded_text;
      const auto& offs = list.folded_offsets;
      for (size_t at = text.find(folded); at != std::string_view::npos;) {
        const size_t row =
            static_cast<size_t>(std::upper_bound(offs.begin(), offs.end(), at) - offs.begin()) - 1;
        rows->push_back(row);
        if (row + 1 >= n) break;
        at = text.find(folded, offs[row + 1]);
      }
    } else {
      for (size_t i = 0; i < n; ++i)
        if (test(i)) rows->push_back(i);
    }
  }
  cache.valid = true;
  cache.generation = list.generation;
  cache.folded = std::move(folded);
  cache.rows = std::move(rows);
  return cache.rows;
}

// ---- the user's M3U playlist ---------------------------------------------------------

namespace {

// What an "#EXTINF" line offers: where the channel name starts, and the first `tvg-logo="`
// and `group-title="` attributes (each up to the next double quote; nothing when missing or
// not closed).
struct ExtinfLine {
  std::optional<size_t> name_start;
  std::optional<std::string_view> logo, group;
};

ExtinfLine read_extinf(std::string_view line) {
  constexpr std::string_view kLogo = "tvg-logo=\"", kGroup = "group-title=\"";
  constexpr auto npos = std::string_view::npos;
  ExtinfLine out;
  // Every occurrence of an attribute ends at one of the line's quotes, so a walk over the
  // quotes finds each one's first occurrence without searching the line once per name.
  bool logo_seen = false, group_seen = false;
  for (size_t q = line.find('"'); q != npos && !(logo_seen && group_seen);
       q = line.find('"', q + 1)) {
    const std::string_view upto = line.substr(0, q + 1);
    auto take = [&](bool& seen, std::optional<std::string_view>& value) {
      seen = true;
      const size_t end = line.find('"', q + 1);
      if (end != npos) value = line.substr(q + 1, end - q - 1);
    };
    if (!logo_seen && upto.ends_with(kLogo))
      take(logo_seen, out.logo);
    else if (!group_seen && upto.ends_with(kGroup))
      take(group_seen, out.group);
  }
  // The name starts after the first comma outside double quotes, so a name such as
  // "Canal A, HD" stays whole and attribute values may hold commas. A quote that never
  // closes is taken literally, so one broken attribute does not hide the name.
  size_t comma = line.find(',');
  for (size_t at = 0;;) {
    if (comma != npos && comma < at) comma = line.find(',', at);
    const size_t quote = line.find('"', at);
    if (quote == npos || (comma != npos && comma < quote)) {
      if (comma != npos) out.name_start = comma + 1;
      break;
    }
    const size_t close = line.find('"', quote + 1);
    at = (close == npos ? quote : close) + 1;
  }
  return out;
}

}  // namespace

ChannelList parse_m3u_playlist(std::string_view text) {
  // Every channel needs an "#EXTINF" line of its own: counting them bounds the list, so
  // it is allocated once.
  size_t entries = 0;
  for (size_t at = text.find("#EXTINF"); at != std::string_view::npos;
       at = text.find("#EXTINF", at + 7))
    ++entries;
  ChannelList channels;
  channels.reserve(entries);
  std::string_view name, logo, group;
  // Groups repeat across thousands of entries: map each distinct one once.
  std::unordered_map<std::string_view, std::string_view> group_labels;
  // Line by line in place: a table of every line would sit beside the download.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = base::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.size() >= 7 && line.starts_with("#EXTINF")) {
      const ExtinfLine extinf = read_extinf(line);
      if (extinf.name_start) name = base::trim(line.substr(*extinf.name_start));
      if (extinf.logo) logo = *extinf.logo;
      if (extinf.group) group = *extinf.group;
      continue;
    }
    if (line.size() < 4 || !line.starts_with("http") || name.empty()) continue;
    std::optional<std::string_view> category;
    if (!group.empty()) {
      auto [it, added] = group_labels.try_emplace(group, std::string_view{});
      if (added) it->second = m3u_group_category(group);
      category = it->second;
    }
    ChannelEntry& channel = channels.emplace_back();
    channel.set_texts(name, logo.empty() ? std::nullopt : std::optional(logo), category);
    channel.sources.emplace_back(std::string(line));
    name = logo = group = {};
  }
  return channels;
}

void load_custom_m3u_thread(const std::function<void(ExtraChannelsLoaded)>& send) {
  const auto file = plataforma::read_file(plataforma::data_folder() / kCustomM3uFile);
  if (!file || !base::is_valid_utf8(*file)) return;
  const std::string_view address = base::trim(*file);
  if (address.size() < 4 || !address.starts_with("http")) return;
  ChannelList channels;
  {
    // The download is dropped as soon as it is parsed: a large playlist's text should not
    // sit beside the rebuild the message starts.
    const auto text = rede::http_get_text(std::string(address));
    if (!text) return;
    channels = parse_m3u_playlist(*text);
  }
  if (channels.empty()) return;
  if (send) send(ExtraChannelsLoaded{std::move(channels), ExtraListOrigin::UserPlaylist});
}

void start_custom_m3u_loader(std::function<void(ExtraChannelsLoaded)> send) {
  base::spawn_worker("m3u", [send = std::move(send)] { load_custom_m3u_thread(send); });
}

}  // namespace catalogo
