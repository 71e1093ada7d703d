#pragma once
// The card builders of the row pages: titles, highlight entries, continue watching,
// catalogue sections and genre rows, live channels, radios and sports events; the search
// rows and the two title orders. They read the App and answer new cards; none changes it.
// GUI thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/canal.h"
#include "catalogo/radio.h"
#include "epg/eventos.h"
#include "nucleo/paginas/paginas.h"

namespace nucleo {

// A title's picture: the sheet cover first, then the first highlight picture of that title
// and kind.
std::optional<std::string> title_image(const App& app, const std::string& name, bool is_series);

// The genres that get a film row on the On Demand page, in row order.
inline constexpr std::array<std::string_view, 11> FILM_GENRE_ROWS{
    "Ação",     "Comédia", "Terror", "Ficção científica", "Romance", "Suspense", "Animação",
    "Aventura", "Drama",   "Crime",  "Fantasia"};
// The order of the genre rows and of the grid's genre pills; other genres rank 99.
inline constexpr std::array<std::string_view, 26> GENRE_ORDER{"Ação",
                                                              "Comédia",
                                                              "Drama",
                                                              "Terror",
                                                              "Thriller",
                                                              "Suspense",
                                                              "Ficção científica",
                                                              "Animação",
                                                              "Romance",
                                                              "Aventura",
                                                              "Crime",
                                                              "Família",
                                                              "Fantasia",
                                                              "Mistério",
                                                              "Documentário",
                                                              "Guerra",
                                                              "Faroeste",
                                                              "História",
                                                              "Música",
                                                              "Action & Adventure",
                                                              "Sci-Fi & Fantasy",
                                                              "Kids",
                                                              "Reality",
                                                              "Soap",
                                                              "Talk",
                                                              "War & Politics"};
uint8_t genre_rank(std::string_view genre);
// Stable: equal ranks keep their order.
std::vector<std::string> sort_genres_by_rank(std::vector<std::string> genres);

// One title of a catalogue page, as the rows collect it; it serves as a title reference.
struct TitleItem {
  std::string name;
  std::string extra;  // release date text
  std::string base;
  bool is_series = false;
  std::string image;
  uint32_t year = 0;
  catalogo::SearchEntry ref() const { return {name, base, extra, is_series}; }
};

// The year bound of this moment: the local year + 1.
int32_t current_year_bound();
// The current local year.
int32_t current_local_year();

// Shared inputs of one build: the App, the title favourites as a set, the clock.
struct CardContext {
  const App& app;
  std::unordered_set<std::string_view> favourites;
  int64_t now_seconds = 0;
  explicit CardContext(const App& app);
  bool is_favourite(std::string_view name) const { return favourites.count(name) > 0; }
};

PageCard make_title_ref_card(const CardContext& cx, const catalogo::SearchEntry& ref,
                             std::optional<std::string> image_key);
PageCard make_vod_card(const CardContext& cx, uint64_t row, uint64_t entry_index,
                       const catalogo::HighlightEntry& entry);
HeroSource title_hero_source(const std::string& name, bool is_series);

// Cards over the saved watch progress; `page` narrows them to a catalogue page's kind
// (Live for none). At most `limit`.
std::vector<PageCard> continue_watching_cards(const CardContext& cx, Page page, size_t limit);

std::vector<TitleItem> collect_kind_titles(const App& app, Page page);
PageRow catalogue_sections(const CardContext& cx, bool explore);
// The row of one genre: at least 6 titles, newest first, 25 cards and "Ver todos".
// `items` are the page's titles already known to list the genre, in list order.
std::optional<PageRow> genre_rows(const CardContext& cx, const std::vector<const TitleItem*>& items,
                                  const std::string& genre, Page page,
                                  const std::string& row_title);
PageCard make_explore_card(Page page, const std::vector<TitleItem>& items);

// The elapsed fraction of a programme; spans under 2 s divide by 1.
float programme_progress(int64_t start, int64_t stop, int64_t now);
PageCard make_live_channel_card(const catalogo::ChannelEntry& channel, int64_t now_seconds);
PageCard make_radio_card(uint64_t index, const catalogo::RadioEntry& radio);
PageCard make_event_card(const epg::EventRecord& event, int64_t now_ms);

// The "Filmes" or "Séries" cards of the search page for an already folded query.
std::vector<PageCard> search_titles_of_kind(const CardContext& cx, std::string_view folded_query,
                                            bool series);

// Newest first, stable: indices of `years` sorted by year, greater first.
void sort_newest_first(std::vector<const TitleItem*>& items);

}  // namespace nucleo
