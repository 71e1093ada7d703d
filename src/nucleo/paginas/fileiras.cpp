// The rows of each row page and their cache on the App.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/dados.h"
#include "base/texto.h"
#include "catalogo/consulta_fichas.h"
#include "catalogo/lista_canais.h"
#include "nucleo/agenda.h"
#include "nucleo/app.h"
#include "nucleo/paginas/cartoes.h"
#include "nucleo/paginas/chaves.h"
#include "nucleo/paginas/paginas.h"
#include "plataforma/relogio.h"
#include "reproducao/progresso.h"

namespace nucleo {
namespace {

constexpr size_t kContinueLimit = 20;
constexpr size_t kLiveNowLimit = 16;
constexpr size_t kSearchChannelLimit = 30;
constexpr size_t kReleasesLimit = 30;
constexpr size_t kMinimumReleases = 4;
// Applied on the On Demand and catalogue pages; Home passes 0 and leaves its empty rows to the
// final sweep in build_rows.
constexpr size_t kMinimumHighlightEntries = 4;
constexpr size_t kMinimumRadioGroup = 4;

constexpr std::array<std::string_view, 6> kRadioGroups{
    "Rock",       "Notícias e esporte",     "Gospel e católicas",
    "Pop e hits", "Sertanejo, MPB e samba", "Clássica e jazz"};

// Pages whose cards show the time (programme on air, match time): rebuilt each minute.
bool shows_time(Page p) {
  return p == Page::Home || p == Page::Events || p == Page::Search;
}

// A list that changes length invalidates the cached rows even when the data generation stays the
// same. A missing section list counts as 0, just like an empty one.
std::array<uint64_t, 7> list_lengths(const App& app) {
  auto section_len = [&](Page p) -> uint64_t {
    const auto* list = catalogo::section_list_by_kind(app.library, static_cast<uint8_t>(p));
    return list ? list->size() : 0;
  };
  return {app.library.highlights.size(), app.library.search_list.size(), app.live.channels().size(),
          app.library.radios.size(),     app.sports.events.size(),       section_len(Page::Animes),
          section_len(Page::Doramas)};
}

// Compared in place, so a hit copies nothing.
bool same_inputs(const PageRowsKey& k, const App& app, uint64_t minute,
                 const std::array<uint64_t, 7>& lengths) {
  // The numbers are compared before the strings and vectors, and the first difference ends the
  // test. Any input that a row builder starts to read must be added both here and to the key, or
  // the page keeps showing old rows.
  return k.page == app.ui.current_page && k.data_generation == app.data_generation &&
         k.progress_generation == reproducao::progress_generation() && k.minute == minute &&
         k.restricted == app.live.channel_lists.restricted_enabled && k.lengths == lengths &&
         k.search_text == app.ui.library_search_text &&
         k.title_favourites == app.library.favourite_titles &&
         k.channel_favourites == app.live.channel_lists.favourites;
}

// The folded name of a live channel: the list's own when it was built with the list.
std::string_view folded_channel_name(const catalogo::LiveChannelList& l, size_t row,
                                     std::string& scratch) {
  // There is one offset more than there are channels, so each name ends where the next begins.
  // Names "abc" and "de" give offsets 0, 4 and 7, and row 0 takes 4 - 0 - 1 = 3 characters. Equal
  // offsets give an empty name instead of letting the unsigned subtraction wrap.
  if (l.folded_offsets.size() == l.channels.size() + 1) {
    const uint32_t a = l.folded_offsets[row], b = l.folded_offsets[row + 1];
    // Each name is followed by a NUL inside the block.
    return std::string_view(l.folded_text).substr(a, b > a ? b - a - 1 : 0);
  }
  // The answer then views `scratch`, so it holds only until the next call with the same buffer.
  scratch = base::fold_text(l.channels[row].name());
  return scratch;
}

// Keeps the library's row and entry positions in the cards even when `kind` filters some out,
// because make_vod_card is given positions in the unfiltered lists.
void add_highlight_rows(const CardContext& cx, PageRows& rows, size_t minimum,
                        std::optional<char> kind) {
  const auto& hl = cx.app.library.highlights;
  for (size_t r = 0; r < hl.size(); ++r) {
    PageRow row{hl[r].title, {}, CardKind::Poster};
    for (size_t i = 0; i < hl[r].entries.size(); ++i) {
      const auto& e = hl[r].entries[i];
      // Any kind other than f, a or d is treated as 's', so an entry with an unexpected kind still
      // appears where 's' is asked for.
      const char k = e.kind == 'f' || e.kind == 'a' || e.kind == 'd' ? e.kind : 's';
      if (kind && k != *kind) continue;
      row.cards.push_back(make_vod_card(cx, r, i, e));
    }
    // The minimum counts the cards left after the filter: a row of 10 entries with 3 of the wanted
    // kind is dropped at a minimum of 4.
    if (row.cards.size() >= minimum) rows.push_back(std::move(row));
  }
}

PageRow continue_row(const CardContext& cx, Page page) {
  return {"Continue assistindo", continue_watching_cards(cx, page, kContinueLimit),
          CardKind::Poster};
}

// Fills the row in order of preference: the last channel watched, then the favourites in channel
// list order, and the "TV Aberta" channels only when no favourite qualified. The picks are
// pointers into the channel list and become cards at the end.
PageRow live_now_row(const CardContext& cx) {
  const auto& channels = cx.app.live.channels();
  PageRow row{"Ao vivo agora", {}, CardKind::Landscape};
  std::vector<const catalogo::ChannelEntry*> picked;
  std::unordered_set<std::string_view> taken;
  // The size test comes first, so a full row records no more names. A name already taken is
  // refused, which keeps the last channel from appearing again as a favourite.
  auto add = [&](const catalogo::ChannelEntry& c) {
    if (picked.size() < kLiveNowLimit && taken.insert(c.name()).second) picked.push_back(&c);
  };
  auto adult = [](const catalogo::ChannelEntry& c) {
    return catalogo::channel_category_name(c) == "Adulto";
  };
  const auto last = base::read_data_file("ultimo-canal.txt");
  if (!last.empty()) {
    for (const auto& c : channels)
      if (c.name() == last.front() && !adult(c)) {
        add(c);
        break;
      }
  }
  const auto& favs = cx.app.live.channel_lists.favourites;
  const std::unordered_set<std::string_view> fav_set(favs.begin(), favs.end());
  bool any_favourite = false;
  for (const auto& c : channels) {
    if (picked.size() >= kLiveNowLimit) break;
    if (!fav_set.count(c.name()) || adult(c)) continue;
    // Set before add, so a favourite already in the row as the last channel counts too. If it is
    // the only favourite, the row stays at one card and the fallback is not used.
    any_favourite = true;
    add(c);
  }
  if (!any_favourite) {
    for (const auto& c : channels) {
      if (picked.size() >= kLiveNowLimit) break;
      if (catalogo::channel_category_name(c) == "TV Aberta") add(c);
    }
  }
  for (const auto* c : picked) row.cards.push_back(make_live_channel_card(*c, cx.now_seconds));
  return row;
}

// Keeps the order of the favourites list. The name map must have been refreshed for the current
// search list before this runs, which build_rows does first.
PageRow favourites_row(const CardContext& cx) {
  PageRow row{"Favoritos", {}, CardKind::Poster};
  const auto& keys = cx.app.pages.search_keys;
  const auto& list = cx.app.library.search_list;
  for (const auto& name : cx.app.library.favourite_titles) {
    auto it = keys.by_name.find(name);
    // A favourite that the search list does not hold still gets a card, from a bare reference with
    // the name alone and marked as a film.
    const catalogo::SearchEntry ref = it != keys.by_name.end() && it->second < list.size()
                                          ? list[it->second]
                                          : catalogo::SearchEntry{name, "", "", false};
    row.cards.push_back(make_title_ref_card(cx, ref, std::nullopt));
  }
  return row;
}

void home_rows(const CardContext& cx, PageRows& rows) {
  rows.push_back(continue_row(cx, Page::Live));
  rows.push_back(live_now_row(cx));
  rows.push_back(favourites_row(cx));
  add_highlight_rows(cx, rows, 0, std::nullopt);
}

void events_rows(const CardContext& cx, PageRows& rows) {
  // Read once, so the cards of all groups are measured against the same instant.
  const auto now_ms = static_cast<int64_t>(plataforma::now_unix_millis());
  for (const auto& group : build_event_agenda(cx.app)) {
    PageRow row{std::string(agenda_row_title(group.section)), {}, CardKind::Match};
    for (const auto& e : group.events) row.cards.push_back(make_event_card(e, now_ms));
    rows.push_back(std::move(row));
  }
}

// The page's titles filed under each genre their sheet lists, in list order. The genre
// views point into the title sheets, which outlive the build.
std::unordered_map<std::string_view, std::vector<const TitleItem*>> titles_by_genre(
    const App& app, const std::vector<TitleItem>& items) {
  // The buckets hold pointers into `items`, so the caller must keep that vector alive and
  // unchanged while it uses them.
  std::unordered_map<std::string_view, std::vector<const TitleItem*>> out;
  catalogo::SheetLookup sheets(app.library.vod_covers);
  for (const auto& item : items) {
    for (std::string_view g : sheets.genres(item.name, item.is_series)) {
      auto& bucket = out[g];
      // Titles are filed one at a time, so looking at the last pointer is enough to keep a sheet
      // that lists a genre twice from adding its title twice.
      if (bucket.empty() || bucket.back() != &item) bucket.push_back(&item);
    }
  }
  return out;
}

void on_demand_rows(const CardContext& cx, PageRows& rows) {
  const App& app = cx.app;
  rows.push_back(catalogue_sections(cx, false));
  rows.push_back(continue_row(cx, Page::Live));
  add_highlight_rows(cx, rows, kMinimumHighlightEntries, std::nullopt);
  const auto films = collect_kind_titles(app, Page::Films);
  const auto buckets = titles_by_genre(app, films);
  const auto& known = app.library.vod_covers.genres;
  for (auto genre : FILM_GENRE_ROWS) {
    // A genre needs to be in the sheets' genre list and to have at least one film filed under it;
    // genre_rows can still refuse it when it has too few titles.
    if (std::find(known.begin(), known.end(), genre) == known.end()) continue;
    auto it = buckets.find(genre);
    if (it == buckets.end()) continue;
    const std::string g(genre);
    if (auto row = genre_rows(cx, it->second, g, Page::Films, "Filmes de " + g))
      rows.push_back(std::move(*row));
  }
  rows.push_back(catalogue_sections(cx, true));
}

void radio_rows(const CardContext& cx, PageRows& rows) {
  const auto& radios = cx.app.library.radios;
  PageRow recent{"Ouvidas por último", {}, CardKind::Landscape};
  // Follows the order of the saved names and skips those no longer in the radio list. The card
  // gets the radio's position in the full list, not its place in this row.
  for (const auto& name : base::load_recent_radios()) {
    auto it = std::find_if(radios.begin(), radios.end(),
                           [&](const catalogo::RadioEntry& r) { return r.name == name; });
    if (it != radios.end())
      recent.cards.push_back(make_radio_card(static_cast<uint64_t>(it - radios.begin()), *it));
  }
  rows.push_back(std::move(recent));

  // Each radio's group is worked out once and then compared in the pass of each group. A radio
  // without a group holds no value, which equals none of the names, so it appears only under its
  // letter.
  std::vector<std::optional<std::string_view>> groups;
  groups.reserve(radios.size());
  for (const auto& r : radios) groups.push_back(catalogo::radio_genre_group(r.name));
  for (auto group : kRadioGroups) {
    PageRow row{std::string(group), {}, CardKind::Landscape};
    for (size_t i = 0; i < radios.size(); ++i)
      if (groups[i] == group) row.cards.push_back(make_radio_card(i, radios[i]));
    if (row.cards.size() >= kMinimumRadioGroup) rows.push_back(std::move(row));
  }

  // '#' sorts before the letters, so "0 a 9" comes first.
  std::map<char, PageRow> letters;
  for (size_t i = 0; i < radios.size(); ++i) {
    const std::string folded = base::fold_text(radios[i].name);
    const char first = folded.empty() ? '#' : folded.front();
    // Only the first byte of the folded name decides: 'r' becomes 'R', while a digit, a sign or a
    // byte outside a to z goes to '#'.
    const char key = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : '#';
    auto& row = letters[key];
    // The map creates an empty row on first access, so the title and kind are filled in when its
    // first card arrives.
    if (row.cards.empty()) {
      row.title = key == '#' ? "0 a 9" : std::string(1, key);
      row.kind = CardKind::Landscape;
    }
    row.cards.push_back(make_radio_card(i, radios[i]));
  }
  // The map is walked in key order, which puts the rows in alphabetical order. Unlike the groups,
  // a letter has no minimum, so a single radio is enough for a row.
  for (auto& [key, row] : letters) rows.push_back(std::move(row));
}

void search_rows(const CardContext& cx, PageRows& rows) {
  const App& app = cx.app;
  const std::string query = base::fold_text(base::trim_unicode(app.ui.library_search_text));
  // The text is trimmed first, so spaces around a single letter do not make it long enough.
  // Returning here leaves the page without rows.
  if (base::utf8_length(query) < 2) return;

  PageRow channels{"Canais", {}, CardKind::Landscape};
  const auto& lists = app.live.channel_lists;
  std::string scratch;
  for (size_t i = 0; i < lists.channels.size() && channels.cards.size() < kSearchChannelLimit;
       ++i) {
    if (folded_channel_name(lists, i, scratch).find(query) != std::string_view::npos)
      channels.cards.push_back(make_live_channel_card(lists.channels[i], cx.now_seconds));
  }
  rows.push_back(std::move(channels));
  rows.push_back({"Filmes", search_titles_of_kind(cx, query, false), CardKind::Poster});
  rows.push_back({"Séries", search_titles_of_kind(cx, query, true), CardKind::Poster});

  PageRow sections{"Animes e doramas", {}, CardKind::Poster};
  std::unordered_set<std::string> titles;
  const auto& hl = app.library.highlights;
  for (size_t r = 0; r < hl.size(); ++r)
    for (size_t i = 0; i < hl[r].entries.size(); ++i) {
      const auto& e = hl[r].entries[i];
      if (e.kind != 'a' && e.kind != 'd') continue;
      if (base::fold_text(e.title).find(query) == std::string::npos) continue;
      // The first highlight with a given title wins, and its card keeps that row and entry
      // position. Titles are compared unfolded, so two that differ only in case both get a card.
      if (!titles.insert(e.title).second) continue;
      sections.cards.push_back(make_vod_card(cx, r, i, e));
    }
  rows.push_back(std::move(sections));
}

void catalogue_rows(const CardContext& cx, PageRows& rows, Page page) {
  const App& app = cx.app;
  // `info` is read without a null test, so `page` must be one that kind_page_info knows;
  // build_rows calls this for the four catalogue pages only.
  const KindPageInfo* info = kind_page_info(page);
  rows.push_back(continue_row(cx, page));
  add_highlight_rows(cx, rows, kMinimumHighlightEntries, info->kind);

  const auto items = collect_kind_titles(app, page);
  const int32_t year = current_local_year();
  std::vector<const TitleItem*> recent;
  for (const auto& item : items)
    if (item.year != 0 && static_cast<int32_t>(item.year) + 1 >= year) recent.push_back(&item);
  if (recent.size() >= kMinimumReleases) {
    // Sorting comes before the cut to 30 cards, so the cut drops the oldest titles and not the
    // last in list order.
    sort_newest_first(recent);
    PageRow row{"Lançamentos", {}, CardKind::Poster};
    for (size_t i = 0; i < recent.size() && i < kReleasesLimit; ++i)
      row.cards.push_back(make_title_ref_card(cx, recent[i]->ref(), recent[i]->image));
    rows.push_back(std::move(row));
  }

  const auto buckets = titles_by_genre(app, items);
  for (const auto& genre : sort_genres_by_rank(app.library.vod_covers.genres)) {
    auto it = buckets.find(genre);
    if (it == buckets.end()) continue;
    if (auto row = genre_rows(cx, it->second, genre, page, genre)) rows.push_back(std::move(*row));
  }
  rows.push_back({"Explorar", {make_explore_card(page, items)}, CardKind::Section});
}

PageRows build_rows(App& app) {
  // Must come before the builders: they see the App as const and favourites_row reads the keys
  // straight from it, so nothing later would bring them up to date.
  refresh_search_list_keys(app, current_year_bound());
  const CardContext cx(app);
  PageRows rows;
  switch (app.ui.current_page) {
    case Page::Home:
      home_rows(cx, rows);
      break;
    case Page::Events:
      events_rows(cx, rows);
      break;
    case Page::OnDemand:
      on_demand_rows(cx, rows);
      break;
    case Page::Radios:
      radio_rows(cx, rows);
      break;
    case Page::Search:
      search_rows(cx, rows);
      break;
    case Page::Films:
    case Page::Series:
    case Page::Animes:
    case Page::Doramas:
      catalogue_rows(cx, rows, app.ui.current_page);
      break;
    default:
      break;
  }
  // Builders may push rows without cards; they are removed here for every page. The selected row
  // therefore counts only visible rows, and a page without a case above gets none.
  std::erase_if(rows, [](const PageRow& r) { return r.cards.empty(); });
  return rows;
}

}  // namespace

SharedPageRows build_page_rows(App& app) {
  auto& cache = app.pages.rows_cache;
  const Page page = app.ui.current_page;
  // Whole minutes, so second 119 gives 1 and second 120 gives 2, which makes the key differ. Other
  // pages use a constant 0 and never expire by the clock.
  const uint64_t minute = shows_time(page) ? plataforma::now_unix_seconds() / 60 : 0;
  const auto lengths = list_lengths(app);
  if (cache.rows && cache.key && same_inputs(*cache.key, app, minute, lengths)) return cache.rows;

  // The values are given by position and must follow the order of the members in PageRowsKey.
  PageRowsKey key{page,
                  app.data_generation,
                  reproducao::progress_generation(),
                  app.ui.library_search_text,
                  app.library.favourite_titles,
                  app.live.channel_lists.favourites,
                  app.live.channel_lists.restricted_enabled,
                  lengths,
                  minute};
  // A new object replaces the old one, so whoever still holds the earlier rows can go on reading
  // them. The key is stored after the build, so it never describes rows that were not finished.
  cache.rows = std::make_shared<const PageRows>(build_rows(app));
  cache.key = std::move(key);
  return cache.rows;
}

std::optional<PageCard> focused_card(App& app) {
  const SharedPageRows rows = build_page_rows(app);
  const uint64_t r = app.ui.selected_row, c = app.ui.selected_index;
  // The selection is kept apart from the rows and can point past them after a rebuild; that
  // answers none. The row is tested first because the card test indexes with it.
  if (r >= rows->size() || c >= (*rows)[r].cards.size()) return std::nullopt;
  return (*rows)[r].cards[c];
}

std::vector<size_t> page_row_lengths(App& app) {
  // Goes through the same cache as focused_card, so with unchanged inputs the lengths and the
  // focused card come from the same rows.
  const SharedPageRows rows = build_page_rows(app);
  std::vector<size_t> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(row.cards.size());
  return out;
}

}  // namespace nucleo
