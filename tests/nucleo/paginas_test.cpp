// The library pages' model: which rows each page has, the cards' texts and fractions, the
// grid's filters and orders, the two caches and the card actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/dados.h"
#include "epg/programa.h"
#include "mpv/saida_som.h"
#include "nucleo/paginas/cartoes.h"
#include "nucleo/paginas/chaves.h"
#include "paginas_apoio.h"

namespace {

using apoio::LibraryApp;
using nucleo::App;
using nucleo::CardKind;
using nucleo::Page;
using nucleo::PageCard;

using RowShape = std::tuple<std::string, CardKind, size_t>;

// Reduces the current page to title, kind and card count per row. The page and the search text are
// read from the App, so a caller sets both before calling.
std::vector<RowShape> shapes(App& a) {
  std::vector<RowShape> out;
  for (const auto& r : *nucleo::build_page_rows(a))
    out.emplace_back(r.title, r.kind, r.cards.size());
  return out;
}

std::vector<std::string> titles(const std::vector<PageCard>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.title);
  return out;
}

// Returns a pointer into `rows`, or null when no row has that title. The pointer is good only
// while that list lives. Two pointers from the same list can be compared to tell which row comes
// first.
const nucleo::PageRow* row_named(const nucleo::PageRows& rows, const std::string& title) {
  for (const auto& r : rows)
    if (r.title == title) return &r;
  return nullptr;
}

// Checks the shape of every listed page against the full fixture library. One App serves all the
// cases, so moving from page to page also shows that the rows follow the current page and the
// search text.
TEST(PageRows, EachPageHasItsRowsInOrder) {
  LibraryApp f;
  const CardKind P = CardKind::Poster, L = CardKind::Landscape, S = CardKind::Section,
                 M = CardKind::Match;
  struct Case {
    Page page;
    std::string search;
    std::vector<RowShape> rows;
  };
  const std::vector<Case> cases = {
      {Page::Home,
       "",
       {{"Continue assistindo", P, 1},
        {"Ao vivo agora", L, 2},
        {"Favoritos", P, 1},
        {"Em alta", P, 4},
        {"Curtinha", P, 3}}},
      // Three action films make no row; "Curtinha" has fewer than 4 entries.
      {Page::OnDemand,
       "",
       {{"Categorias", S, 4},
        {"Continue assistindo", P, 1},
        {"Em alta", P, 4},
        {"Filmes de Drama", P, 8},
        {"Explorar", S, 4}}},
      {Page::Films,
       "",
       {{"Continue assistindo", P, 1}, {"Lançamentos", P, 4}, {"Drama", P, 8}, {"Explorar", S, 1}}},
      {Page::Series, "", {{"Explorar", S, 1}}},
      {Page::Radios, "", {{"Rock", L, 4}, {"0 a 9", L, 1}, {"A", L, 1}, {"R", L, 4}}},
      {Page::Events, "", {{"Ao vivo agora", M, 1}}},
      {Page::Search, "filme", {{"Filmes", P, 7}}},
      {Page::Live, "", {}},
      {Page::Favourites, "", {}},
      {Page::Adult, "", {}},
      {Page::Settings, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    f.a.ui.current_page = c.page;
    f.a.ui.library_search_text = c.search;
    EXPECT_EQ(shapes(f.a), c.rows);
  }
}

// Without content the Home rows are left out altogether; none of them stays behind as a title with
// no cards.
TEST(PageRows, AnEmptyAppHasNoHomeRows) {
  LibraryApp f(false);
  f.a.ui.current_page = Page::Home;
  EXPECT_TRUE(nucleo::build_page_rows(f.a)->empty());
}

// The row begins with the last channel watched, then takes the favourites, or the open TV channels
// when no usable favourite remains.
TEST(PageRows, LiveNowPutsTheLastChannelFirstThenFavouritesOrOpenTv) {
  struct Case {
    const char* name;
    std::string last;
    std::vector<std::string> favourites;
    std::vector<std::string> expected;
  };
  // In the third case the adult channel is both the last one and the only favourite. Dropping it
  // leaves the favourites empty, so the open TV channels fill the row. In the fourth, a last
  // channel that is no longer in the list is skipped without leaving a gap.
  const std::vector<Case> cases = {
      {"no favourites: open TV after the last", "ESPN", {}, {"ESPN", "Band", "Globo"}},
      {"a favourite last channel once", "Globo", {"ESPN", "Globo"}, {"Globo", "ESPN"}},
      {"adult channels never", "Quente", {"Quente"}, {"Band", "Globo"}},
      {"an unknown last channel", "Sumiu", {"ESPN"}, {"ESPN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case keeps the last-channel file and the built rows of one case out of the
    // next.
    LibraryApp f;
    f.a.live.channel_lists.favourites = c.favourites;
    // The favourites are set first, so that applying the list sees them. `set_channels` takes its
    // list by value, which makes it possible to hand the App's own catalogue back to it.
    apoio::set_channels(f.a, f.a.live.channel_lists.catalogue);
    base::write_data_file("ultimo-canal.txt", {c.last});
    f.a.ui.current_page = Page::Home;
    const auto rows = nucleo::build_page_rows(f.a);
    const auto* row = row_named(*rows, "Ao vivo agora");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(titles(row->cards), c.expected);
  }
}

TEST(PageRows, RadiosFileDigitsFirstAndAccentsUnderTheirLetter) {
  LibraryApp f;
  // The recent row keeps the order of this file and drops names that the radio list doesn't have,
  // so three saved names give two cards.
  base::write_data_file("radios-recentes.txt", {"Rock Dois", "Fora da lista", "89 FM"});
  f.a.ui.current_page = Page::Radios;
  const auto rows = nucleo::build_page_rows(f.a);
  ASSERT_GE(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].title, "Ouvidas por último");
  EXPECT_EQ(titles((*rows)[0].cards), (std::vector<std::string>{"Rock Dois", "89 FM"}));
  EXPECT_EQ(titles(row_named(*rows, "A")->cards), std::vector<std::string>{"Àlvorada"});
  // Both pointers lie in the same vector, so the smaller address is the earlier row: digits come
  // before letters.
  EXPECT_LT(row_named(*rows, "0 a 9"), row_named(*rows, "A"));
}

TEST(PageRows, SearchTrimsFoldsAndKeepsFortyRanked) {
  LibraryApp f(false);
  auto& list = f.a.library.search_list;
  // 45 films hold "ab": 5 begin with it; years from 2000 on, one without a year.
  for (int i = 0; i < 40; ++i)
    list.push_back(apoio::film("Cabana " + std::to_string(i), std::to_string(2000 + i % 20)));
  list.push_back(apoio::film("Abacate", ""));
  list.push_back(apoio::film("Ábaco", "2001"));
  for (int i = 0; i < 3; ++i) list.push_back(apoio::film("Abrir " + std::to_string(i), "2010"));
  list.push_back(apoio::series("Abóbora"));
  f.a.ui.current_page = Page::Search;

  // One letter is too short to search for, although every title here contains an "a".
  f.a.ui.library_search_text = "a";
  EXPECT_TRUE(nucleo::build_page_rows(f.a)->empty());

  // The blanks are trimmed and capitals and accents folded, so this text finds "Ábaco" and
  // "Abóbora" as well as "Cabana".
  f.a.ui.library_search_text = " AB ";
  const auto rows = nucleo::build_page_rows(f.a);
  const auto* films = row_named(*rows, "Filmes");
  ASSERT_NE(films, nullptr);
  // The five titles that begin with "ab" were added after the forty "Cabana" films. Cutting to 40
  // before ranking would lose them all, so the limit has to apply to the ranked list.
  ASSERT_EQ(films->cards.size(), 40u);
  // Prefix matches first, newest first, the one without a year last among them.
  EXPECT_EQ(titles({films->cards.begin(), films->cards.begin() + 5}),
            (std::vector<std::string>{"Abrir 0", "Abrir 1", "Abrir 2", "Ábaco", "Abacate"}));
  // "Cabana 19" and "Cabana 39" both date from 2019, the newest year among the titles with "ab"
  // inside. The one that comes first in the list wins the tie.
  EXPECT_EQ(films->cards[5].title, "Cabana 19");
  EXPECT_EQ(titles(row_named(*rows, "Séries")->cards), std::vector<std::string>{"Abóbora"});
}

TEST(PageRows, ReleasesNeedFourRecentTitles) {
  LibraryApp f;
  f.a.ui.current_page = Page::Films;
  const auto four = row_named(*nucleo::build_page_rows(f.a), "Lançamentos");
  ASSERT_NE(four, nullptr);
  // The newest year comes first and titles of the same year keep their list order: films 6 and 7
  // of 2027, then 4 and 5 of 2026.
  EXPECT_EQ(titles(four->cards),
            (std::vector<std::string>{"Filme 6", "Filme 7", "Filme 4", "Filme 5"}));
  f.a.library.search_list[6].release_date = "2020";  // Filme 7 is no longer recent
  // Editing an entry in place leaves the list's length as it was. Raising the counter marks the
  // data as changed, so the rows are built again; three recent titles are then too few for the
  // row.
  ++f.a.data_generation;
  EXPECT_EQ(row_named(*nucleo::build_page_rows(f.a), "Lançamentos"), nullptr);
}

TEST(TitleCards, ProgressOfTitleAndContinueCards) {
  LibraryApp f;
  // The entries cover a normal film (30 of 3000 s), a film with no known duration, an episode
  // saved under its series' name, a series saved under its bare title, and a title that is not in
  // the library.
  apoio::saved_progress(f.t.data, R"({"Filme 1":[30.0,3000.0],"Filme 2":[30.0,0.0],)"
                                  R"("Série Um · T1 E2":[600.0,1200.0],"Série Dois":[9.0,10.0],)"
                                  R"("Sumida":[5.0,10.0]})");
  // The cards below are made directly, without building a page, so the search list's keys are
  // refreshed by hand before the context is created.
  nucleo::refresh_search_list_keys(f.a, 2028);
  const nucleo::CardContext cx(f.a);
  auto title_card = [&](size_t i) {
    return nucleo::make_title_ref_card(cx, f.a.library.search_list[i], std::nullopt);
  };
  // A title card shows the plain fraction, 30 / 3000 = 0.01. A duration of zero gives 0 rather
  // than a division by zero. Entry 8 is "Série Dois", which has a saved position of its own, yet a
  // series card shows no progress.
  EXPECT_FLOAT_EQ(*title_card(0).progress, 0.01f);
  EXPECT_EQ(title_card(1).progress, std::optional<float>(0.0f));  // duration 0
  EXPECT_EQ(title_card(8).progress, std::nullopt);                // a series
  EXPECT_TRUE(title_card(1).favourite);

  // This page doesn't narrow the kinds, so films and series both come through, ordered by name.
  // "Sumida" is dropped because the library has no such title.
  const auto cont = nucleo::continue_watching_cards(cx, Page::Live, 20);
  ASSERT_EQ(titles(cont),
            (std::vector<std::string>{"Filme 1", "Filme 2", "Série Dois", "Série Um · T1 E2"}));
  // Continue cards raise small fractions to 0.02, so a film that was barely started still shows a
  // sliver of bar. Both the 0.01 of the first film and the 0 of the second end up there.
  EXPECT_FLOAT_EQ(*cont[0].progress, 0.02f);
  EXPECT_FLOAT_EQ(*cont[1].progress, 0.02f);
  const PageCard& episode = cont[3];
  EXPECT_FLOAT_EQ(*episode.progress, 0.5f);
  // The part before " · T1 E2" names the series. The poster, the hero and the action are all
  // looked up by that name, while the card's own title keeps the episode. The date and base in the
  // action come from the series' entry in the search list.
  EXPECT_EQ(episode.image, nucleo::CardImage(nucleo::PosterLookup{"Série Um", true}));
  EXPECT_EQ(episode.hero, nucleo::HeroSource(nucleo::HeroTitle{"Série Um", true}));
  EXPECT_EQ(episode.action,
            nucleo::PageAction(nucleo::OpenSavedTitle{{"Série Um", "2019", "A", true}}));
  // The film page keeps films and the anime page keeps the two series entries. The last argument
  // caps the number of cards.
  EXPECT_EQ(titles(nucleo::continue_watching_cards(cx, Page::Films, 20)),
            (std::vector<std::string>{"Filme 1", "Filme 2"}));
  EXPECT_EQ(nucleo::continue_watching_cards(cx, Page::Animes, 20).size(), 2u);
  EXPECT_EQ(nucleo::continue_watching_cards(cx, Page::Live, 1).size(), 1u);
}

// A genre needs at least six titles for a row. It shows at most the 25 newest, followed by one
// card that opens the whole genre in the grid, hence 7 cards for six titles and 26 for forty.
TEST(TitleCards, GenreRowsNeedSixAndKeepTwentyFive) {
  LibraryApp f(false);
  const nucleo::CardContext cx(f.a);
  std::vector<nucleo::TitleItem> items;
  for (uint32_t i = 0; i < 40; ++i)
    items.push_back({"T" + std::to_string(i), "", "A", false, "c.jpg", 1980 + i});
  auto row_of = [&](size_t n) {
    // `genre_rows` works on pointers into `items`, so that vector must stay in place and not grow
    // while a row is being built.
    std::vector<const nucleo::TitleItem*> p;
    for (size_t i = 0; i < n; ++i) p.push_back(&items[i]);
    return nucleo::genre_rows(cx, p, "Drama", Page::Films, "Drama");
  };
  EXPECT_FALSE(row_of(5));
  ASSERT_TRUE(row_of(6));
  EXPECT_EQ(row_of(6)->cards.size(), 7u);
  const auto forty = row_of(40);
  ASSERT_EQ(forty->cards.size(), 26u);
  // The years run from 1980 for T0 to 2019 for T39, so the last item given becomes the first card.
  EXPECT_EQ(forty->cards[0].title, "T39");  // newest first
  const PageCard& all = forty->cards.back();
  EXPECT_EQ(all.title, "Ver todos");
  EXPECT_EQ(all.action, nucleo::PageAction(nucleo::GoToGrid{Page::Films, "Drama"}));
  EXPECT_EQ(all.icon, nucleo::kIconRight);
}

TEST(TitleCards, SectionCardsDedupeTheCollageAndCountWithDots) {
  LibraryApp f(false);
  // Two entries share an image and one has none. The collage must use the shared image once and
  // skip the empty name, which leaves two pictures from four entries.
  f.a.library.highlights = {{"x",
                             {{"Um", "A", "", "same.jpg", 'f'},
                              {"Dois", "A", "", "same.jpg", 'f'},
                              {"Tres", "A", "", "", 'f'},
                              {"Quatro", "A", "", "other.jpg", 'f'}}}};
  // Five digits are needed to see the thousands separator, a dot as in Portuguese: 12345 becomes
  // "12.345".
  for (int i = 0; i < 12345; ++i) f.a.library.search_list.push_back(apoio::film("F", ""));
  const auto row = nucleo::catalogue_sections(nucleo::CardContext(f.a), false);
  const PageCard& films = row.cards[0];
  EXPECT_EQ(films.collage_images, (std::vector<std::string>{"same.jpg", "other.jpg"}));
  EXPECT_EQ(films.subtitle, "12.345 títulos");
  // A section without titles leaves its count blank instead of showing a zero.
  EXPECT_EQ(row.cards[1].subtitle, "");  // no series
  EXPECT_EQ(films.action, nucleo::PageAction(nucleo::GoToPage{Page::Films}));
}

TEST(LiveCards, ProgrammeProgressDividesByAtLeastOne) {
  struct Case {
    int64_t start, stop, now;
    float expected;
  };
  // The elapsed time is divided by the programme's length, taken as at least one second, and the
  // result is kept between 0 and 1. With start and stop both at 100 and the time at 110, 10 / 1 is
  // cut to 1. At 50, before a start at 100, the negative result becomes 0.
  for (const auto& c : std::vector<Case>{{0, 3600, 1800, 0.5f},
                                         {100, 100, 110, 1.0f},
                                         {100, 101, 100, 0.0f},
                                         {100, 200, 50, 0.0f}})
    EXPECT_FLOAT_EQ(nucleo::programme_progress(c.start, c.stop, c.now), c.expected) << c.start;

  LibraryApp f(false);
  const int64_t now = 1'800'000'000;
  epg::GuideMap guide;
  // The programme began half an hour ago and ends in half an hour, so the card's progress is 1800
  // / 3600 = 0.5.
  guide["Globo"] = {{"Jornal", "", "", now - 1800, now + 1800}};
  ASSERT_TRUE(epg::guide_store().install(std::move(guide)));
  const PageCard on = nucleo::make_live_channel_card(apoio::channel("Globo", "TV Aberta"), now);
  const PageCard off = nucleo::make_live_channel_card(apoio::channel("Band", "TV Aberta"), now);
  // The guide store is shared by the whole process. It is emptied once both cards exist, so no
  // later test finds this programme; the cards have already taken the texts they need.
  epg::guide_store().clear();
  EXPECT_FLOAT_EQ(*on.progress, 0.5f);
  EXPECT_EQ(on.subtitle, "Jornal");
  EXPECT_EQ(std::get<nucleo::HeroTexts>(on.hero).subtitle, "Agora: Jornal");
  EXPECT_EQ(std::get<nucleo::HeroTexts>(on.hero).text, "Clique ou Enter para assistir ao vivo");
  // A channel without a programme has no bar at all, which differs from a bar at zero, and its
  // hero text falls back to the channel's group.
  EXPECT_EQ(off.progress, std::nullopt);
  EXPECT_EQ(std::get<nucleo::HeroTexts>(off.hero).subtitle, "TV Aberta");
  EXPECT_EQ(on.action, nucleo::PageAction(nucleo::TuneChannel{"Globo"}));
}

TEST(LiveCards, RadioCardsNameTheirGroup) {
  // The group is found from the station's name. When none fits, the card says just "Rádio" and the
  // hero text leaves out the separator along with the group. The first argument is the station's
  // place in the radio list, which the play action carries.
  const PageCard rock = nucleo::make_radio_card(3, {"Rock Um", "http://r", std::nullopt});
  EXPECT_EQ(rock.subtitle, "Rock");
  EXPECT_EQ(std::get<nucleo::HeroTexts>(rock.hero).subtitle, "Rádio ao vivo  ·  Rock");
  EXPECT_EQ(rock.action, nucleo::PageAction(nucleo::PlayRadio{3}));
  const PageCard plain = nucleo::make_radio_card(0, {"Zzz", "http://r", "http://logo"});
  EXPECT_EQ(plain.subtitle, "Rádio");
  EXPECT_EQ(std::get<nucleo::HeroTexts>(plain.hero).subtitle, "Rádio ao vivo");
  EXPECT_EQ(plain.image, nucleo::CardImage(nucleo::LogoKey{"http://logo"}));
}

// Times are shown in the clock's zone (UTC-3), whatever zone the computer is in.
TEST(LiveCards, EventTextsFollowTheClockInAnyZone) {
  LibraryApp f(false);
  const int64_t now_ms = 1'800'000'000'000;  // Friday 05:00
  // The name stands for 20:30, not a year: 55,800,000 ms, or 15.5 hours, after 05:00 on the same
  // day.
  const int64_t today_2030 = 1'800'055'800'000;
  struct Case {
    const char* name;
    std::string estado, placar, tempo;
    int64_t start;
    std::string badge;
    bool live;
    std::string hero_sub;
  };
  // The score joins the badge only when there is one, and the match time appears only in the hero
  // text of a live match: the "1'" of the match later today is ignored. A start on the next day
  // reads "amanhã"; the one eight days ahead gets its weekday, with no date.
  const std::vector<Case> cases = {
      {"live with a score", "in", "2-1", "45'", now_ms, "AO VIVO  2-1", true,
       "Liga  ·  AO VIVO  2-1  ·  45'"},
      {"live without a score", "in", "", "", now_ms, "AO VIVO", true, "Liga  ·  AO VIVO"},
      {"later today", "pre", "", "1'", today_2030, "20:30", false, "Liga  ·  20:30"},
      {"tomorrow", "pre", "", "", today_2030 + 86'400'000, "amanhã 20:30", false,
       "Liga  ·  amanhã 20:30"},
      {"a Saturday eight days ahead", "pre", "", "", today_2030 + 8 * 86'400'000, "sáb 20:30",
       false, "Liga  ·  sáb 20:30"},
  };
  // The last zone is written in POSIX form, where the sign is reversed, so it lies 14 hours ahead
  // of UTC. There the clock reads 22:00 on Friday and the 20:30 match falls on Saturday. Texts
  // made from the computer's zone would call it tomorrow.
  for (const char* zone : {"America/Sao_Paulo", "UTC", "Asia/Tokyo", "<+14>-14"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      // This scope replaces the fixture's São Paulo zone for one case and puts it back at the end
      // of the loop body.
      apoio::TimeZoneScope tz(zone);
      epg::EventRecord e;
      e.home_name = "Casa";
      e.away_name = "Fora";
      e.league_name = "Liga";
      e.channel_name = "ESPN";
      e.estado = c.estado;
      e.placar = c.placar;
      e.tempo = c.tempo;
      e.start_ms = c.start;
      e.end_ms = c.start + 7'200'000;
      const PageCard card = nucleo::make_event_card(e, now_ms);
      EXPECT_EQ(card.badge, (nucleo::CardBadge{c.badge, c.live}));
      EXPECT_EQ(std::get<nucleo::HeroTexts>(card.hero).subtitle, c.hero_sub);
      EXPECT_EQ(card.title, "Casa x Fora");
      EXPECT_EQ(card.subtitle, "ESPN · Liga");
    }
}

// ---- grid ---------------------------------------------------------------------------

struct GridCase {
  const char* name;
  Page page;
  // 0 orders by year, newest first; 1 orders by name.
  uint8_t sort;
  std::string search, genre;
  std::function<void(App&)> setup;
  std::vector<std::string> expected;  // names, or "name|release text" when it matters
};

// Lists the grid's names in order, with the release text after a bar when asked. For adult films
// and anime that field holds the versions or the episode count instead of a date.
std::vector<std::string> grid_names(App& a, bool with_text) {
  std::vector<std::string> out;
  for (const auto& e : *nucleo::build_grid_list(a))
    out.push_back(with_text ? e.name + "|" + e.release_date : e.name);
  return out;
}

TEST(GridList, FiltersAndOrders) {
  using apoio::film;
  // The returned function keeps its own copy of the entries, so it can still be called after the
  // table has been built.
  auto films = [](std::vector<catalogo::SearchEntry> l) {
    return [l](App& a) { a.library.search_list = l; };
  };
  // Each case changes what it needs on an empty library. In the cases ordered by year, an empty
  // date lets the year in parentheses in the name count, so "Meio (1999)" precedes a 1998 film. A
  // date of 1850 is out of range and gives 0 without that fallback, so "Velho (2001)" falls behind
  // "Novo (2000)".
  const std::vector<GridCase> cases = {
      {"A to Z",
       Page::Films,
       1,
       "",
       "",
       films({film("Zeta", "2020"), film("Alfa Zeta", "2010")}),
       {"Alfa Zeta", "Zeta"}},
      {"a query keeps the list order",
       Page::Films,
       1,
       " zeta ",
       "",
       films({film("Zeta", "2020"), film("Alfa Zeta", "2010")}),
       {"Zeta", "Alfa Zeta"}},
      {"favourites exactly",
       Page::Favourites,
       0,
       "",
       "",
       [](App& a) {
         // Only the exact title is a favourite: other capitals or a trailing blank make a
         // different title. Films and series share the one list of favourites.
         a.library.search_list = {film("filme", ""), film("Filme", ""), film("Filme ", ""),
                                  apoio::series("Série")};
         a.library.favourite_titles = {"Filme", "Série"};
       },
       {"Filme", "Série"}},
      {"+18: reserved films with their versions",
       Page::Adult,
       0,
       "",
       "",
       [](App& a) {
         a.library.vod_base_key = "X";
         // The adult grid is made from `films`, not from the search list. The film marked false
         // stays out, and the version names of the other are put in capitals and joined.
         a.library.films = {{"Livre", {{"dub", {"u"}}}, false},
                            {"Quente", {{"dub", {"u"}}, {"leg", {"u"}}}, true}};
       },
       {"Quente|DUB · LEG"}},
      {"anime labels",
       Page::Animes,
       0,
       "",
       "",
       [](App& a) {
         // An empty label leaves just the number of episodes, without a separator in front.
         a.library.series_list = {{"Naru", "Legendado", 0, 12}, {"Bleach", "", 0, 3}};
       },
       {"Naru|Legendado · 12 episódios", "Bleach|3 episódios"}},
      {"the genre through the year-less name",
       Page::Films,
       0,
       "",
       "Drama",
       [](App& a) {
         // The sheet is filed under "Filme", so the genre is found only once "(2001)" has been
         // taken off the entry's name. "Outro" has a sheet of another genre, which shows that the
         // filter is at work.
         a.library.search_list = {film("Outro", ""), film("Filme (2001)", "")};
         apoio::sheet(a, "Filme", false, {"Drama"});
         apoio::sheet(a, "Outro", false, {"Comédia"});
       },
       {"Filme (2001)"}},
      {"odd first characters last, A to Z",
       Page::Films,
       1,
       "",
       "",
       films({film("\"Aspas\"", ""), film("Beta", ""), film("alfa", "")}),
       {"alfa", "Beta", "\"Aspas\""}},
      {"odd first characters last, newest",
       Page::Films,
       0,
       "",
       "",
       films({film("#1 Novo", "2026"), film("Velho", "1990")}),
       {"Velho", "#1 Novo"}},
      {"1850 gives 0 without reading the name",
       Page::Films,
       0,
       "",
       "",
       films({film("Velho (2001)", "1850"), film("Novo (2000)", "")}),
       {"Novo (2000)", "Velho (2001)"}},
      {"a year in parentheses",
       Page::Films,
       0,
       "",
       "",
       films({film("Antes", "1998"), film("Meio (1999)", "")}),
       {"Meio (1999)", "Antes"}},
      {"with the clock at 2031, 2032 dates and 2033 doesn't",
       Page::Films,
       0,
       "",
       "",
       [](App& a) {
         // The clock is set in nanoseconds, to June 2031. Years up to one past the clock's count
         // as dates, so 2032 leads. 2033 counts as no year and goes last, though it is the largest
         // number.
         plataforma::set_test_clock(1'938'092'400ull * 1'000'000'000ull);
         a.library.search_list = {film("Longe", "2033"), film("Hoje", "2031"),
                                  film("Futuro", "2032")};
       },
       {"Futuro", "Hoje", "Longe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryApp f(false);
    f.a.ui.current_page = c.page;
    f.a.ui.grid_mode = true;
    f.a.ui.grid_sort = c.sort;
    f.a.ui.library_search_text = c.search;
    f.a.ui.genre_filter = c.genre;
    // The setup runs after the fixture has pinned its clock, so a case can set another time before
    // the list is built.
    c.setup(f.a);
    // The first expected entry decides for the whole case whether release texts are compared, so
    // `expected` must not be empty.
    const bool with_text = c.expected.front().find('|') != std::string::npos;
    EXPECT_EQ(grid_names(f.a, with_text), c.expected);
  }
}

TEST(GridList, TiesKeepTheListOrder) {
  LibraryApp f(false);
  f.a.ui.current_page = Page::Films;
  // The two entries differ only in their base. "B" stands first in the list, so ordering by base
  // to settle the tie would swap them and fail the test.
  f.a.library.search_list = {apoio::film("Mesmo", "2000", "B"), apoio::film("Mesmo", "2000", "A")};
  const auto list = nucleo::build_grid_list(f.a);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].base_key, "B");
}

// ---- caches -----------------------------------------------------------------------------

TEST(PageCaches, EqualInputsShareTheListAndEveryChangeRebuildsIt) {
  struct Change {
    const char* name;
    std::function<void(App&)> apply;
  };
  // Each entry changes one input by itself. Only the worker message raises `data_generation` here;
  // the other changes have to be noticed without it.
  const std::vector<Change> changes = {
      {"search text", [](App& a) { a.ui.library_search_text += "x"; }},
      {"a title favourite", [](App& a) { a.library.favourite_titles.push_back("Nova"); }},
      {"a channel favourite", [](App& a) { a.live.channel_lists.favourites.push_back("Globo"); }},
      {"the restricted switch", [](App& a) { a.live.channel_lists.restricted_enabled ^= true; }},
      {"the search list", [](App& a) { a.library.search_list.push_back(apoio::film("N", "")); }},
      {"highlights",
       [](App& a) {
         a.library.highlights.push_back({"n", {}});
       }},
      {"radios",
       [](App& a) {
         a.library.radios.push_back({"r", "http://r", std::nullopt});
       }},
      {"events", [](App& a) { a.sports.events.push_back({}); }},
      {"a worker message", [](App& a) { ++a.data_generation; }},
      {"a progress write", [](App&) { reproducao::write_progress_file(); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    LibraryApp f;
    f.a.ui.current_page = Page::Home;
    const auto first = nucleo::build_page_rows(f.a);
    // The pointers are compared, not the rows: equal pointers mean that the list was reused, while
    // a rebuilt list with the same content would fail.
    EXPECT_EQ(nucleo::build_page_rows(f.a), first);
    c.apply(f.a);
    const auto second = nucleo::build_page_rows(f.a);
    EXPECT_NE(second, first);
    // One change causes one rebuild. The new list is then reused in its turn.
    EXPECT_EQ(nucleo::build_page_rows(f.a), second);
  }
}

TEST(PageCaches, GridListRebuildsOnItsInputs) {
  LibraryApp f;
  f.a.ui.current_page = Page::Films;
  const auto first = nucleo::build_grid_list(f.a);
  EXPECT_EQ(nucleo::build_grid_list(f.a), first);
  const std::vector<std::function<void(App&)>> changes = {
      [](App& a) { a.ui.grid_sort = 1; },
      [](App& a) { a.ui.genre_filter = "Drama"; },
      [](App& a) { a.ui.library_search_text = "fil"; },
      [](App& a) { a.library.vod_base_key = "Z"; },
      [](App& a) { a.library.favourite_titles.clear(); },
      [](App& a) { a.library.films.push_back({}); },
      [](App& a) { a.ui.current_page = Page::Series; },
  };
  // The changes pile up on the same App, so each list is compared with the one just before it, not
  // with the first.
  auto last = first;
  for (size_t i = 0; i < changes.size(); ++i) {
    changes[i](f.a);
    const auto now = nucleo::build_grid_list(f.a);
    EXPECT_NE(now, last) << i;
    last = now;
  }
}

TEST(PageCaches, TheMinuteRebuildsOnlyTimedPages) {
  for (Page p :
       {Page::Home, Page::Events, Page::Search, Page::Films, Page::OnDemand, Page::Radios}) {
    SCOPED_TRACE(static_cast<int>(p));
    LibraryApp f;
    f.a.ui.current_page = p;
    // The search page needs a text to have rows; the other pages are tested with none.
    f.a.ui.library_search_text = p == Page::Search ? "filme" : "";
    const auto first = nucleo::build_page_rows(f.a);
    // The pinned time falls exactly on a minute, so 60 seconds lead to the start of the next one.
    f.clock.advance(std::chrono::seconds(60));
    // These three pages must follow the clock from one minute to the next. The others keep the
    // very same list, which spares a rebuild each minute.
    const bool timed = p == Page::Home || p == Page::Events || p == Page::Search;
    EXPECT_EQ(nucleo::build_page_rows(f.a) != first, timed);
  }
}

TEST(PageCaches, TwoAppsOnOneThreadKeepTheirOwnRows) {
  LibraryApp one, two;
  // Equal counters and lengths, other names.
  for (auto& e : two.a.library.search_list) e.name = "Outro " + e.name;
  // The titles were renamed, so they need sheets under their new names; otherwise the second App
  // would have no "Drama" row to compare.
  for (auto& e : two.a.library.search_list) apoio::sheet(two.a, e.name, e.is_series, {"Drama"});
  one.a.ui.current_page = two.a.ui.current_page = Page::Films;
  const auto rows_one = nucleo::build_page_rows(one.a);
  const auto rows_two = nucleo::build_page_rows(two.a);
  // The first App is asked again after the second has built its rows. A cache that told Apps apart
  // only by counters and lengths would now return the "Outro" titles.
  EXPECT_EQ(row_named(*nucleo::build_page_rows(one.a), "Drama")->cards[0].title, "Filme 6");
  EXPECT_EQ(row_named(*rows_two, "Drama")->cards[0].title, "Outro Filme 6");
  // Building the second App's rows didn't push out the first App's list either: the same pointer
  // comes back.
  EXPECT_EQ(nucleo::build_page_rows(one.a), rows_one);
}

// ---- actions ---------------------------------------------------------------------------

TEST(PageActions, PlayingARadioKeepsTheRecentList) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    size_t radio;  // index in the fixture's radios
    std::vector<std::string> after;
  };
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("Velha " + std::to_string(i));
  // The list holds twelve names. The station just played goes in front and "Velha 11", the last
  // one, drops off the end.
  std::vector<std::string> twelve_after = {"89 FM"};
  twelve_after.insert(twelve_after.end(), twelve.begin(), twelve.end() - 1);
  // In the fixture, index 0 is "89 FM", 1 is "Rock Um" and 2 is "Rock Dois". Playing a station
  // moves it to the front and removes its other copies, so a repeated name in the file shrinks to
  // one.
  const std::vector<Case> cases = {
      {"already first", {"Rock Um", "89 FM"}, 1, {"Rock Um", "89 FM"}},
      {"a thirteenth drops the oldest", twelve, 0, twelve_after},
      {"duplicates go", {"Rock Um", "89 FM", "Rock Um"}, 1, {"Rock Um", "89 FM"}},
      {"a new one in front", {"89 FM"}, 2, {"Rock Dois", "89 FM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryApp f;
    // A player has to be present, since a radio is refused without one. The pause is set
    // beforehand to show that playing a radio clears it.
    f.a.playback.main_player = apoio::fake_player();
    f.a.playback.vod_paused = true;
    base::write_data_file("radios-recentes.txt", c.before);
    const uint64_t gen = f.a.data_generation;
    nucleo::apply_page_action(f.a, nucleo::PlayRadio{c.radio});
    EXPECT_EQ(base::load_recent_radios(), c.after);
    ASSERT_TRUE(f.a.live.current_radio);
    EXPECT_EQ(f.a.live.current_radio->name, f.a.library.radios[c.radio].name);
    // The action only chooses the station; it is not yet marked as started when the call returns.
    EXPECT_FALSE(f.a.live.current_radio->started);
    // The counter goes up by exactly one, which makes the pages build their rows again with the
    // new recent list.
    EXPECT_EQ(f.a.data_generation, gen + 1);
    EXPECT_FALSE(f.a.playback.vod_paused);
    const auto perms =
        std::filesystem::status(f.t.data.data_folder() / "radios-recentes.txt").permissions();
    // The file must be readable and writable by its owner alone. The mask leaves out the special
    // mode bits, which don't matter here.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST(PageActions, ARadioPlaysWhenItsListCannotBeWritten) {
  LibraryApp f;
  f.a.playback.main_player = apoio::fake_player();
  // A folder where the file should be: the atomic replace fails (tests may run as root,
  // where permissions don't stop a write).
  std::filesystem::create_directories(f.t.data.data_folder() / "radios-recentes.txt");
  // The recent list is a convenience: failing to save it must not keep the station from being
  // chosen.
  nucleo::apply_page_action(f.a, nucleo::PlayRadio{0});
  ASSERT_TRUE(f.a.live.current_radio);
  EXPECT_EQ(f.a.live.current_radio->name, "89 FM");
}

TEST(PageActions, EachVariant) {
  // `trace` lists the calls expected from the action, in order, and `check` looks at the App
  // afterwards. A case with an empty trace must make none of the traced calls.
  struct Case {
    const char* name;
    nucleo::PageAction action;
    std::function<void(App&)> setup;
    std::vector<std::string> trace;
    std::function<void(App&)> check;
  };
  auto nothing = [](App&) {};
  // Besides the normal path of each action, the table has targets that no longer exist. Entry 9 of
  // a four-entry highlight and radio 99 do nothing, and the radio case also checks that no message
  // appears.
  const std::vector<Case> cases = {
      {"open a title",
       nucleo::OpenTitle{apoio::film("Filme 1", "2020")},
       nothing,
       {"catalogue.open_title_details Filme 1"},
       [](App& a) {
         EXPECT_EQ(a.library.details_context,
                   catalogo::DetailsOrigin(catalogo::SavedTitleRef{"Filme 1", "2020", "A", false}));
       }},
      {"open a highlight entry",
       nucleo::OpenSectionItem{0, 1},
       nothing,
       {"catalogue.open_title_details Série Um"},
       [](App& a) {
         // The origin keeps the row and entry numbers rather than a copy of the title, unlike a
         // title opened from a plain card.
         EXPECT_EQ(a.library.details_context,
                   catalogo::DetailsOrigin(catalogo::HighlightOrigin{0, 1}));
         EXPECT_EQ(a.library.details_key->second, 1);
       }},
      {"a highlight gone", nucleo::OpenSectionItem{0, 9}, nothing, {}, nothing},
      {"open a saved title",
       nucleo::OpenSavedTitle{{"Série Um", "", "A", true}},
       nothing,
       {"playback.open_saved_title Série Um"},
       nothing},
      {"tune a channel",
       nucleo::TuneChannel{"Globo"},
       nothing,
       {"playback.open_live_channel 1 0 probe"},
       [](App& a) {
         // The fixture passes "Globo" first, yet it sits in row 1. The action therefore has to
         // look the name up in the list as it was built.
         EXPECT_EQ(a.live.channel_lists.selected_row, 1u);
         EXPECT_EQ(a.ui.current_page, Page::Live);
       }},
      {"a channel in other capitals",
       nucleo::TuneChannel{"globo"},
       nothing,
       {},
       [](App& a) {
         // Channel names are matched with their capitals. On a miss the page doesn't change, and
         // the message repeats the name as it was asked for.
         EXPECT_EQ(a.ui.status_line->text, "globo não está na lista agora");
         EXPECT_EQ(a.ui.current_page, Page::Home);
       }},
      {"a radio without a player",
       nucleo::PlayRadio{0},
       [](App& a) { a.playback.main_player.reset(); },
       {},
       [](App& a) {
         // The missing player is noticed before anything is recorded, so the station is neither
         // current nor added to the recent list.
         EXPECT_EQ(a.ui.status_line->text, "O player não abriu: a rádio não tem como tocar");
         EXPECT_FALSE(a.live.current_radio);
         EXPECT_TRUE(base::load_recent_radios().empty());
       }},
      {"a radio where no sound output opens leaves what plays",
       nucleo::PlayRadio{0},
       [](App& a) {
         // The sound output is a process-wide setting. With none available the radio is refused
         // before the film is touched: no position is saved and the film stays current.
         mpv::set_sound_output({mpv::SoundOutput::State::None, {}});
         a.playback.main_player = apoio::fake_player();
         a.playback.current_vod = nucleo::CurrentVod{};
       },
       {},
       [](App& a) {
         // Put back before the checks, so the next cases have the default sound output again.
         mpv::set_sound_output({});
         EXPECT_EQ(a.ui.status_line->text,
                   "Sem saída de som: 89 FM não tem como tocar neste computador");
         EXPECT_EQ(a.ui.status_line->shown_for, nucleo::kLastingStatusLineShown);
         EXPECT_FALSE(a.live.current_radio);
         EXPECT_TRUE(a.playback.current_vod);
         EXPECT_TRUE(base::load_recent_radios().empty());
       }},
      {"a radio beyond the list",
       nucleo::PlayRadio{99},
       nothing,
       {},
       [](App& a) { EXPECT_FALSE(a.ui.status_line); }},
      {"a radio over a film saves its place first",
       nucleo::PlayRadio{0},
       [](App& a) {
         a.playback.main_player = apoio::fake_player();
         a.playback.current_vod = nucleo::CurrentVod{};
       },
       {"core.save_watch_progress_tick"},
       [](App& a) {
         // The film's position has to be saved while the film is still current; after that the
         // radio takes its place.
         EXPECT_FALSE(a.playback.current_vod);
         EXPECT_TRUE(a.live.current_radio);
       }},
      {"go to a page",
       nucleo::GoToPage{Page::Radios},
       nothing,
       {},
       [](App& a) { EXPECT_EQ(a.ui.current_page, Page::Radios); }},
      {"go to a grid",
       nucleo::GoToGrid{Page::Series, ""},
       [](App& a) { a.ui.selected_index = 4; },
       {},
       [](App& a) {
         // Going to a grid also turns grid mode on and returns the selection to the first entry,
         // because index 4 belonged to the list shown before.
         EXPECT_EQ(a.ui.current_page, Page::Series);
         EXPECT_TRUE(a.ui.grid_mode);
         EXPECT_EQ(a.ui.genre_filter, "");
         EXPECT_EQ(a.ui.selected_index, 0u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryApp f;
    f.a.ui.current_page = Page::Home;
    c.setup(f.a);
    // Drops whatever the setup left in the trace, so that only the action's own calls are
    // compared.
    f.t.take_trace();
    nucleo::apply_page_action(f.a, c.action);
    std::vector<std::string> trace;
    // Keeps the calls that open something or save the position. Other traced calls are ignored, so
    // a change in them doesn't break these cases.
    for (auto& t : f.t.take_trace())
      if (t.starts_with("catalogue.open_title") || t.starts_with("playback.open") ||
          t.starts_with("core.save_watch"))
        trace.push_back(t);
    EXPECT_EQ(trace, c.trace);
    c.check(f.a);
  }
}

}  // namespace
