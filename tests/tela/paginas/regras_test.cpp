// The pure rules of the library pages: which view, the texts of empty and loading states,
// the season logic of the series page and the pieces of the details card.
#include <gtest/gtest.h>

#include <map>

#include "apoio/apoio.h"
#include "apoio/substitutos.h"
#include "nucleo/app.h"
#include "nucleo/ficha.h"
#include "nucleo/portas_telas.h"
#include "reproducao/progresso.h"
#include "tela/paginas/ficha.h"
#include "tela/paginas/paginas.h"
#include "tela/paginas/pecas.h"
#include "tela/paginas/pessoa.h"
#include "tela/paginas/serie.h"

namespace tela::paginas {
namespace {

using catalogo::SeasonEpisodeEntry;
using nucleo::Page;

TEST(PageView, FirstMatchingLineDecides) {
  struct Case {
    bool details, person, series;
    Page page;
    bool grid;
    PageView want;
  };
  // The fields are tried from left to right, and the page and its grid flag count once no card or
  // series is open. Home and Search stay on rows even with the grid flag set, Favourites and Adult
  // are grids even without it, and Films and Doramas follow the flag.
  const Case cases[] = {
      {true, true, true, Page::Home, false, PageView::Person},
      {true, false, true, Page::Films, true, PageView::Details},
      {false, true, false, Page::Home, false, PageView::Rows},  // person needs the card
      {false, false, true, Page::Films, true, PageView::Series},
      {false, false, false, Page::Home, true, PageView::Rows},
      {false, false, false, Page::Search, true, PageView::Rows},
      {false, false, false, Page::Events, false, PageView::Rows},
      {false, false, false, Page::Settings, false, PageView::Settings},
      {false, false, false, Page::Films, false, PageView::Rows},
      {false, false, false, Page::Doramas, true, PageView::Grid},
      {false, false, false, Page::Favourites, false, PageView::Grid},
      {false, false, false, Page::Adult, false, PageView::Grid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_view(c.details, c.person, c.series, c.page, c.grid), c.want)
        << static_cast<int>(c.page);
}

TEST(PageView, HeroHeightAndEmptyMessages) {
  // Search has a fixed height. For the others, 600 gives 180, three tenths of the window; at that
  // share 400 would give 120 and 2000 would give 600, so 150 and 230 act as the lower and upper
  // limits.
  EXPECT_EQ(hero_height(Page::Search, 900), 128);
  EXPECT_EQ(hero_height(Page::Home, 400), 150);
  EXPECT_EQ(hero_height(Page::Home, 600), 180);
  EXPECT_EQ(hero_height(Page::Films, 2000), 230);

  struct Case {
    EmptyRowsState s;
    std::string_view want;
  };
  const std::string_view hint = "Digite o nome — os resultados aparecem enquanto você digita.";
  // The search text is trimmed and measured in letters, not bytes: " a " and "é" (two bytes in
  // UTF-8) both count as one, too short to search. For Events the first flag says that the agenda
  // has answered and the second that it failed, so failure, an empty agenda and waiting get
  // different texts. For Radios the last flag turns the empty text back into loading.
  const Case cases[] = {
      {{Page::Search, " a "}, hint},
      {{Page::Search, "é"}, hint},
      {{Page::Search, "ab"}, "Nada com esse nome. Confira a grafia ou tente uma parte do nome."},
      {{Page::Events, "", true, true},
       "Não deu para carregar a agenda agora. Tentando de novo em um minuto."},
      {{Page::Events, "", true, false},
       "Nenhum jogo nos canais da lista agora. A agenda se atualiza sozinha."},
      {{Page::Events, "", false, false}, "Carregando…"},
      {{Page::Radios, "", false, false, true, false},
       "Sem rádios por enquanto. Confira a internet e abra de novo."},
      {{Page::Radios, "", false, false, true, true}, "Carregando…"},
      {{Page::Home, ""}, "Carregando…"},
  };
  for (const auto& c : cases) EXPECT_EQ(empty_rows_message(c.s), c.want) << c.s.search_text;
}

TEST(SeriesSeasons, LastWatchedIsTheGreatestKeyInByteOrder) {
  using P = reproducao::WatchProgress;
  // Keys compare as text, so "T2 E3" comes after "T10 E1" because '2' is greater than '1', and
  // season 2 is reported. "Show 2 · T5 E5" would sort later still, but it belongs to another
  // series: the match has to take in the separator after the name, not just the prefix "Show".
  std::map<std::string, P> m{{"Show · T2 E3", {100, 2000}},
                             {"Show · T10 E1", {50, 2000}},
                             {"Other · T9 E9", {1, 2}},
                             {"Show 2 · T5 E5", {1, 2}}};
  LastWatched w = last_watched(m, "Show");
  EXPECT_EQ(w.season, 2u);
  EXPECT_EQ(w.episode, 3u);
  // The assertion stops the test here, since the next line dereferences the optional progress.
  ASSERT_TRUE(w.found());
  EXPECT_EQ(w.progress->first, 100);
  EXPECT_FALSE(last_watched(m, "Nothing").found());

  struct Case {
    std::string_view key;
    uint32_t s, e;
  };
  // The parser reads what follows the last " · ", so a title may hold the separator itself.
  // Repeated T's and a plus sign are accepted. 4294967295 is the greatest 32-bit value; one more
  // overflows. A failure in either number gives (0, 0) for the pair, so a half-read key such as
  // "T1 E1x" cannot pass for season 1.
  const Case cases[] = {
      {"A · T2 E3", 2, 3},          {"A · TT7 E+3", 7, 3},
      {"A · T+4 E1", 4, 1},         {"A · T4294967295 E1", 4294967295u, 1},
      {"A · T4294967296 E1", 0, 0},  // overflow
      {"A · T E1", 0, 0},           {"A · T+ E1", 0, 0},
      {"A · T1 E1x", 0, 0},         {"A · T1E1", 0, 0},
      {"A · B · T3 E4", 3, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_episode_key(c.key), std::make_pair(c.s, c.e)) << c.key;
}

TEST(SeriesSeasons, SelectedSeasonFallsBackInOrder) {
  struct Case {
    uint32_t selected;
    bool chosen;
    std::vector<uint32_t> seasons;
    uint32_t last;
    uint32_t want;
  };
  // The season held is kept if it exists and was either chosen or is not 0, which is why 3 stays
  // although the last watched is 1. The chosen flag is needed because 0 is both the starting value
  // and a real season. Next comes the last watched season if it exists, then the first in the
  // list. With 5 and 9 both missing from {1, 2} the answer is 1, and an empty list also gives 1.
  const Case cases[] = {
      {0, true, {0, 1, 2}, 2, 0},   // season 0 chosen stays, progress elsewhere
      {0, false, {0, 1, 2}, 2, 2},  // none chosen: the last watched
      {0, false, {0, 1}, 0, 0},     // no progress: (0,0) names season 0, which exists
      {3, false, {1, 2, 3}, 1, 3},
      {5, true, {1, 2}, 9, 1},  // a chosen season that went away: the first
      {0, false, {}, 0, 1},     // no episodes
  };
  for (const auto& c : cases)
    EXPECT_EQ(select_season(c.selected, c.chosen, c.seasons, c.last), c.want) << c.selected;
  // Seasons come out sorted and without repeats, whatever the order of the entries.
  EXPECT_EQ(seasons_of({{2, 1, "", {"u"}}, {0, 1, "", {"u"}}, {2, 2, "", {"u"}}}),
            (std::vector<uint32_t>{0, 2}));
}

TEST(SeriesEpisodes, GroupedByNumberWithVersionsInFileOrder) {
  const std::vector<SeasonEpisodeEntry> file{
      {1, 2, "leg", {"a"}}, {1, 1, "dub", {"b"}}, {1, 1, "leg", {"c"}},
      {2, 1, "dub", {"d"}}, {1, 2, "dub", {"e"}},
  };
  // The number beside a version is its index in the whole list, not within the season, so it can
  // be used directly to pick the entry to play. Season 1 holds indices 0, 1, 2 and 4; index 3
  // belongs to season 2 and is skipped without renumbering the rest. Groups are sorted by episode,
  // which puts index 1 ahead of index 0.
  const auto g = group_episodes(file, 1);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].episode, 1u);
  EXPECT_EQ(g[0].versions, (std::vector<std::pair<size_t, std::string>>{{1, "dub"}, {2, "leg"}}));
  EXPECT_EQ(g[1].episode, 2u);
  EXPECT_EQ(g[1].versions, (std::vector<std::pair<size_t, std::string>>{{0, "leg"}, {4, "dub"}}));
  EXPECT_TRUE(group_episodes(file, 7).empty());

  // Resume at T2 E3: season 1 and T2 E1-E2 are watched, T2 E3 and season 3 are not.
  EXPECT_TRUE(episode_watched(1, 9, 2, 3));
  EXPECT_TRUE(episode_watched(2, 2, 2, 3));
  // The comparison is strict: the episode at the resume point is still being watched.
  EXPECT_FALSE(episode_watched(2, 3, 2, 3));
  EXPECT_FALSE(episode_watched(3, 1, 2, 3));
  // A resume point of (0, 0) stands for no progress, and T1 E1 does not come before it, so a
  // series not yet started shows nothing as watched.
  EXPECT_FALSE(episode_watched(1, 1, 0, 0));

  const EpisodeGroup one{1, {{0, "dub"}}}, two{1, {{0, "dub"}, {1, "leg"}}};
  // The version is named when the episode has a single one and no remaining time is given. With
  // two versions the line leaves it out, and empty parts add no separator.
  EXPECT_EQ(episode_info_line(45, std::nullopt, one, "Pilot."), "45 min · Dublado · Pilot.");
  EXPECT_EQ(episode_info_line(45, std::string("faltam 3 min"), one, ""), "45 min · faltam 3 min");
  EXPECT_EQ(episode_info_line(std::nullopt, std::nullopt, two, ""), "");
  EXPECT_EQ(episode_info_line(std::nullopt, std::nullopt, two, "x"), "x");

  // Two cards of 312 and a gap of 12 need 636, three need 960, and one pixel less drops a column.
  // A width of 10 still gives one.
  EXPECT_EQ(series_columns(635), 1u);
  EXPECT_EQ(series_columns(636), 2u);
  EXPECT_EQ(series_columns(959), 2u);
  EXPECT_EQ(series_columns(960), 3u);
  EXPECT_EQ(series_columns(10), 1u);
}

TEST(SeriesEpisodes, WatchButtonNamesTheResumePointOrTheFirstEntry) {
  // The second half of the result is an index into this list, so the button's text and the entry
  // it plays come from one lookup.
  const std::vector<SeasonEpisodeEntry> file{{1, 1, "", {"a"}}, {2, 3, "", {"b"}}};
  LastWatched none;
  EXPECT_EQ(series_watch_button(file, none),
            std::make_pair(std::string("Assistir T1 E1"), size_t{0}));
  LastWatched at{2, 3, std::make_pair(10.0, 20.0)};
  EXPECT_EQ(series_watch_button(file, at),
            std::make_pair(std::string("Continuar T2 E3"), size_t{1}));
  // Progress points at an episode that has left the list. The button falls back to the first entry
  // but still says "Continuar", because progress was found; the wording follows the progress and
  // the index follows the list.
  LastWatched gone{5, 5, std::make_pair(10.0, 20.0)};
  EXPECT_EQ(series_watch_button(file, gone)->first, "Continuar T1 E1");
  // With no episodes there is nothing to play, so no button comes back, even with progress at
  // hand.
  EXPECT_FALSE(series_watch_button({}, at));
}

TEST(DetailsPieces, LabelsChipsAndVersions) {
  // Being a series wins over having progress: its button leads to the episodes, so the resume
  // wording is left to the series page.
  EXPECT_EQ(details_primary_label(true, true), "Ver episódios");
  EXPECT_EQ(details_primary_label(false, true), "Continuar");
  EXPECT_EQ(details_primary_label(false, false), "Assistir");

  auto chips = [](catalogo::TitleMetadata m, bool series) {
    std::vector<std::string> out;
    for (const auto& c : meta_chips(m, series)) out.push_back(c.text);
    return out;
  };
  catalogo::TitleMetadata m;
  EXPECT_TRUE(chips(m, false).empty());  // a rating of 0 shows nothing
  m.vote_average = 7.34;
  m.year = "2021";
  // From 60 minutes on, the runtime is split into hours and minutes, with the minutes padded to
  // two digits: 60 gives "1h 00min", 125 gives "2h 05min", and 59 stays "59 min".
  m.runtime = 60;
  m.season_count = 1;
  m.certification = "l";
  EXPECT_EQ(chips(m, false),
            (std::vector<std::string>{"7,3", "2021", "1h 00min", "1 temporada", "l"}));
  EXPECT_EQ(meta_chips(m, false).back().colour, rgb(16, 185, 129));
  m.runtime = 45;
  m.season_count = 3;
  m.certification.reset();
  // The series flag adds "/ep" to the runtime, which is then the length of one episode. The
  // missing certification leaves no empty chip behind.
  EXPECT_EQ(chips(m, true), (std::vector<std::string>{"7,3", "2021", "45 min/ep", "3 temporadas"}));
  m.runtime = 59;
  EXPECT_EQ(chips(m, false)[2], "59 min");
  m.runtime = 125;
  EXPECT_EQ(chips(m, false)[2], "2h 05min");
  EXPECT_EQ(certification_colour("18"), rgb(239, 68, 68));
  // An unknown certification gets the muted colour, so it is still shown.
  EXPECT_EQ(certification_colour("A"), cores::muted);

  struct V {
    std::string_view code, want;
  };
  // Known codes match in short and long form and in either case. An empty code reads "Original",
  // and an unknown one is shown in capitals.
  for (const V& v : {V{"DUB", "Dublado"}, V{"dublado", "Dublado"}, V{"pt", "PT"}, V{"", "Original"},
                     V{"legenda", "Legendado"}, V{"4k", "4K"}, V{"dual", "DUAL"}})
    EXPECT_EQ(version_label(v.code), v.want) << v.code;
}

TEST(DetailsPieces, ClosingTheCardDropsOnlyBackdropsAndLargePhotos) {
  nucleo::App app;
  auto& lib = app.library;
  lib.details_key = std::pair<std::string, uint8_t>("X", 0);
  lib.person_id = std::pair<uint32_t, std::string>(7, "Ana");
  lib.person_details = catalogo::PersonDetails{"Ana", "", "", std::nullopt};
  lib.person_titles.push_back({});
  auto tex = std::make_shared<const catalogo::Texture>();
  // Cache keys start with the picture's width and a bar. Closing the card drops the 1280 and 632
  // sizes; the smaller ones stay. The bare "1280" and the plain address check that the bar is part
  // of the match, so a key that merely starts with the digits survives.
  for (const char* k : {"1280|a", "632|b", "342|c", "256|d", "128|e", "64|f", "http://g", "1280"})
    lib.images.cache[k] = tex;
  nucleo::close_details_card(app);
  EXPECT_FALSE(lib.details_key || lib.person_id || lib.person_details);
  EXPECT_TRUE(lib.person_titles.empty());
  std::vector<std::string> left;
  for (const auto& [k, v] : lib.images.cache) left.push_back(k);
  // Sorting keeps the comparison independent of the order in which the cache is walked.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"1280", "128|e", "256|d", "342|c", "64|f", "http://g"}));
}

TEST(PersonPage, BiographyCountAndLabels) {
  const std::string a420(420, 'a');
  EXPECT_EQ(cut_biography(a420), a420);
  EXPECT_EQ(cut_biography(a420 + "b"), a420 + "…");
  // A two-byte letter as the 420th and 421st code points: cut after it, never inside.
  const std::string multi = std::string(419, 'a') + "é" + "ç";
  EXPECT_EQ(cut_biography(multi), std::string(419, 'a') + "é…");
  // This text has 420 letters but 421 bytes, so a limit counted in bytes would cut it by mistake.
  EXPECT_EQ(cut_biography(std::string(419, 'a') + "é"), std::string(419, 'a') + "é");

  // While the search runs, its text wins over the count, which may still grow.
  EXPECT_EQ(person_count_line(true, 3), "Procurando no acervo…");
  EXPECT_EQ(person_count_line(false, 0), "0 títulos no acervo");
  EXPECT_EQ(person_count_line(false, 1), "1 título no acervo");
  EXPECT_EQ(person_count_line(false, 12), "12 títulos no acervo");

  // The year is the first part of the date. Without a date the name is used as it stands, with no
  // empty brackets.
  EXPECT_EQ(person_title_label({"Duna", "A", "2021-09-15", false}), "Duna (2021)");
  EXPECT_EQ(person_title_label({"Duna (2021)", "A", "", false}), "Duna (2021)");
  EXPECT_EQ(person_title_label({"Duna", "A", "", false}), "Duna");

  EXPECT_EQ(person_columns(313), 1u);
  EXPECT_EQ(person_columns(314), 2u);
}

// The dispatcher's side of the card's buttons and of the series page, on an App with
// recording ports.
class PageResults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The progress map is cached for the whole process, so it is forgotten both before and after a
    // test; otherwise progress read from one test's data folder would show up in the next.
    reproducao::forget_progress_map_for_tests();
    app.services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>(), &trace);
  }
  void TearDown() override { reproducao::forget_progress_map_for_tests(); }
  // The order of these members matters. They are destroyed from last to first, and the services
  // inside the app hold a pointer to the trace, so the trace has to outlive the app and the data
  // folder both.
  apoio::DataFolderScope data;
  nucleo::CallTrace trace;
  nucleo::App app;
};

TEST_F(PageResults, PrimaryUsesTheOriginOnceAndFavouriteTogglesTheKey) {
  app.library.details_key = std::pair<std::string, uint8_t>("Duna", 0);
  app.library.details_context = catalogo::SavedTitleRef{"Duna", "2021", "B", false};
  apply_details_action(app, details::Primary{});
  EXPECT_FALSE(app.library.details_key);
  // The origin is used up by the press. Left behind, it could open this title from a card that was
  // opened later without an origin of its own.
  EXPECT_TRUE(std::holds_alternative<catalogo::NoOrigin>(app.library.details_context));
  EXPECT_EQ(trace.back(), "playback.open_saved_title Duna");

  // No origin: the card closes and nothing opens.
  app.library.details_key = std::pair<std::string, uint8_t>("Duna", 0);
  const size_t calls = trace.size();
  apply_details_action(app, details::Primary{});
  EXPECT_FALSE(app.library.details_key);
  EXPECT_EQ(trace.size(), calls);

  app.library.details_key = std::pair<std::string, uint8_t>("Duna", 0);
  apply_details_action(app, details::ToggleFavourite{});
  EXPECT_EQ(app.library.favourite_titles, std::vector<std::string>{"Duna"});
  // The title is found at position 0 of the file, which shows that the toggle writes to disk at
  // once and not just to the list in memory.
  EXPECT_EQ(apoio::read_all(data.data_folder() / "favoritos-vod.txt").find("Duna"), 0u);
  apply_details_action(app, details::ToggleFavourite{});
  EXPECT_TRUE(app.library.favourite_titles.empty());

  // The service receives the number and the name, while the photo's address is kept in the library
  // for the person page to draw.
  apply_details_action(app, details::OpenPerson{"Ana", std::string("http://p/a.jpg"), 31});
  EXPECT_EQ(trace.back(), "catalogue.open_person_page 31 Ana");
  EXPECT_EQ(app.library.person_photo, "http://p/a.jpg");
}

// The card's back button on Buscar hands the keyboard back to the search field; elsewhere
// no field is asked for.
TEST_F(PageResults, ClosingTheCardOnBuscarFocusesTheSearchField) {
  for (const nucleo::Page page : {nucleo::Page::Search, nucleo::Page::Films}) {
    app.ui.current_page = page;
    // The flag is reset on each pass, or the request made for Search would still be set when Films
    // is checked.
    app.ui.focus_search = false;
    app.library.details_key = std::pair<std::string, uint8_t>("Duna", 0);
    apply_details_action(app, details::Close{});
    EXPECT_FALSE(app.library.details_key);
    EXPECT_EQ(app.ui.focus_search, page == nucleo::Page::Search);
  }
}

TEST_F(PageResults, PrimaryOnAHighlightOpensThroughTheBaseOrTheKindGrid) {
  // Records the base switches in the same trace as the page switches.
  struct Services : nucleo::ScreenServices {
    nucleo::CallTrace* trace;
    explicit Services(nucleo::CallTrace* t) : trace(t) {}
    void switch_vod_base(nucleo::App& a, std::string key) override {
      trace->push_back("switch_vod_base " + key);
      a.library.vod_base_key = key;
    }
  };
  app.screen_services = std::make_shared<Services>(&trace);
  // The three entries cover the three routes. Duna has a base and a kind text and opens directly.
  // Naruto has a base but no kind text, so it is searched in its grid. Sem Base has neither, so
  // the last letter alone picks the grid.
  app.library.highlights = {{"Em destaque",
                             {{"Duna", "B", "Filme", "", 'f'},
                              {"Naruto", "C", "", "", 'a'},
                              {"Sem Base", "", "", "", 's'}}}};
  // The helper puts the card and its origin back and empties the trace, since a press consumes the
  // first two and the checks compare whole traces.
  auto primary = [&](uint64_t row, uint64_t entry) {
    app.library.details_key = std::pair<std::string, uint8_t>("x", 0);
    app.library.details_context = catalogo::HighlightOrigin{row, entry};
    trace.clear();
    apply_details_action(app, details::Primary{});
    EXPECT_FALSE(app.library.details_key);
  };
  primary(0, 0);
  EXPECT_EQ(trace, nucleo::CallTrace{"playback.open_saved_title Duna"});
  EXPECT_FALSE(app.ui.grid_mode);

  primary(0, 1);
  // The base has to change before the page, so that the grid opens on the base that holds the
  // title. The title then becomes the search text, with the selection back at the first result.
  EXPECT_EQ(trace, (nucleo::CallTrace{"switch_vod_base C", "core.set_screen 4"}));
  EXPECT_EQ(app.ui.current_page, Page::Animes);
  EXPECT_TRUE(app.ui.grid_mode);
  EXPECT_EQ(app.ui.library_search_text, "Naruto");
  EXPECT_EQ(app.ui.selected_index, 0u);

  // A genre left from earlier browsing would narrow the search and could hide the title, so the
  // route has to clear it.
  app.ui.genre_filter = "Drama";
  primary(0, 2);  // a series without a base: the series grid searching it
  EXPECT_EQ(trace, nucleo::CallTrace{"core.set_screen 3"});
  EXPECT_EQ(app.ui.library_search_text, "Sem Base");
  EXPECT_TRUE(app.ui.genre_filter.empty());

  primary(0, 3);  // gone from the list: the card closes, nothing else
  primary(1, 0);
  EXPECT_TRUE(trace.empty());
}

TEST_F(PageResults, PersonPageCloseKeepsTheCardAndATitleReplacesIt) {
  app.library.details_key = std::pair<std::string, uint8_t>("Duna", 0);
  app.library.person_id = std::pair<uint32_t, std::string>(31, "Ana");
  app.library.person_titles.push_back({});
  apply_person_action(app, details::Close{});
  EXPECT_FALSE(app.library.person_id);
  EXPECT_TRUE(app.library.person_titles.empty());
  // The person page lies over the card, so closing it uncovers the card that was there before.
  EXPECT_TRUE(app.library.details_key);

  app.library.person_id = std::pair<uint32_t, std::string>(31, "Ana");
  apply_person_action(app, details::OpenTitle{"Arcane", "S", "2021", true});
  EXPECT_EQ(app.library.details_key->first, "Arcane");
  // The second half of the key tells series from films, 1 and 0, so a film and a series of the
  // same name stay apart.
  EXPECT_EQ(app.library.details_key->second, 1);
  // The second field of the origin takes the kind, "Série", and not the year "2021" that the
  // person page reported.
  EXPECT_EQ(app.library.details_context,
            catalogo::DetailsOrigin(catalogo::SavedTitleRef{"Arcane", "Série", "S", true}));
  EXPECT_FALSE(app.library.person_id);
  // The card's primary button then opens it from where the person page found it.
  apply_details_action(app, details::Primary{});
  EXPECT_EQ(trace.back(), "playback.open_saved_title Arcane");
}

TEST_F(PageResults, SeriesResultsApplyInOrder) {
  auto& lib = app.library;
  lib.open_series_key = catalogo::SeriesPage{"Show", 0, {"Show", "", 1, 4}};
  lib.season_episodes = {
      {1, 1, "", {"a"}}, {1, 2, "", {"b"}}, {0, 1, "", {"c"}}, {2, 1, "", {"d"}}};
  app.ui.selected_index = 1;

  SeriesPageResult r;
  r.season = 0;
  apply_series_result(app, r);
  EXPECT_EQ(lib.selected_season, 0u);
  EXPECT_TRUE(lib.season_chosen);
  // Choosing a season moves the focus to its first entry in the whole list: season 0 starts at
  // index 2, after the two episodes of season 1.
  EXPECT_EQ(app.ui.selected_index, 2u);
  r.season = 9;  // no episodes: the focus stays
  apply_series_result(app, r);
  EXPECT_EQ(app.ui.selected_index, 2u);

  r = {};
  r.play = 3;
  r.favourite = true;
  apply_series_result(app, r);
  // The play call recorded below carries no index, so the selection has to be set to 3 before it
  // is made.
  EXPECT_EQ(app.ui.selected_index, 3u);
  EXPECT_EQ(trace.back(), "playback.play_selected_episode");
  EXPECT_EQ(lib.favourite_titles, std::vector<std::string>{"Show"});

  const size_t calls = trace.size();
  // The result still holds play = 3 from the step above, so an unchanged trace proves that going
  // back starts nothing.
  r.back = true;  // back wins over a chosen episode
  apply_series_result(app, r);
  EXPECT_FALSE(lib.open_series_key);
  EXPECT_EQ(trace.size(), calls);
}

}  // namespace
}  // namespace tela::paginas
