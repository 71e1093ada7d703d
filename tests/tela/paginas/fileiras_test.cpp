// The pure pieces of the row pages: the hero's texts and backdrop steps, which rows are
// drawn, the cards' hints, match titles and collage crops.
#include <gtest/gtest.h>

#include "tela/paginas/cartao.h"
#include "tela/paginas/fileiras.h"
#include "tela/paginas/grade.h"
#include "tela/paginas/heroi.h"

namespace tela::paginas {
namespace {

using nucleo::Page;

// The hour is a whole number, so the table checks both sides of the changes at 5, 12 and 18. The
// night greeting wraps past midnight: 23, 0 and 4 must share it, which a single lower-to-upper
// range test would miss.
TEST(PageHero, GreetingsByTheLocalHour) {
  struct Case {
    int hour;
    std::string_view want;
  };
  // 04:59 and 05:00 fall in hours 4 and 5; 11:59, 12:00, 17:59 and 18:00 likewise.
  for (const Case& c :
       {Case{4, "Boa noite"}, Case{5, "Bom dia"}, Case{11, "Bom dia"}, Case{12, "Boa tarde"},
        Case{17, "Boa tarde"}, Case{18, "Boa noite"}, Case{0, "Boa noite"}, Case{23, "Boa noite"}})
    EXPECT_EQ(greeting(c.hour), c.want) << c.hour;
  PageCounts counts;
  counts.hour = 5;
  EXPECT_EQ(page_hero_texts(Page::Home, counts).title, "Bom dia");
}

// The year in brackets is cut from the displayed title, but the lookup keeps "Trilha (2022)" as
// the source gave it. With no metadata the meta line falls back to the kind of title.
TEST(PageHero, TextsOfTheFocusedTitleAndOfThePage) {
  const nucleo::HeroSource series = nucleo::HeroTitle{"Trilha (2022)", true};
  HeroText t = hero_texts(series, nullptr);
  EXPECT_EQ(t.title, "Trilha");
  EXPECT_EQ(t.meta, "Série");
  EXPECT_FALSE(t.rating);
  ASSERT_TRUE(t.lookup);
  EXPECT_EQ(t.lookup->name, "Trilha (2022)");

  catalogo::TitleMetadata m;
  // The rating keeps one decimal and takes a comma, so 7.34 reads 7,3. One season uses the
  // singular, and of the five genres the first three are shown.
  m.vote_average = 7.34;
  m.year = "2022";
  m.season_count = 1;
  m.genres = {"Drama", "Ação", "Crime", "Família", "Guerra"};
  m.overview = "Sinopse.";
  t = hero_texts(series, &m);
  EXPECT_EQ(t.meta, "7,3  ·  2022  ·  1 temporada  ·  Drama, Ação, Crime");
  EXPECT_EQ(t.blurb, "Sinopse.");
  EXPECT_TRUE(t.rating);
  // A rating of 0 counts as unrated: it leaves the meta line and clears the rating flag. Absent
  // parts take their separators with them, so the year stands alone.
  m.vote_average = 0;
  m.season_count.reset();
  m.genres.clear();
  t = hero_texts(series, &m);
  EXPECT_EQ(t.meta, "2022");
  EXPECT_FALSE(t.rating);

  const nucleo::HeroSource texts =
      nucleo::HeroTexts{"Canal", "Agora: Jornal", "Texto", nucleo::HeroTitle{"Filme X", false}};
  t = hero_texts(texts, nullptr);
  EXPECT_EQ(
      t, (HeroText{"Canal", "Agora: Jornal", "Texto", false, nucleo::HeroTitle{"Filme X", false}}));

  struct Case {
    Page page;
    PageCounts counts;
    std::string_view meta;
  };
  // The counts go by position: hour, matches, live matches, titles, radios. Zero titles or radios
  // reads as still loading, while zero live matches is printed. Titles get a thousands point,
  // 12.345, and radios do not, 1500.
  const Case cases[] = {
      {Page::Events, {12, 1, 0, 0, 0}, "1 jogo nos canais da lista · 0 ao vivo"},
      {Page::Events, {12, 5, 2, 0, 0}, "5 jogos nos canais da lista · 2 ao vivo"},
      {Page::OnDemand, {12, 0, 0, 0, 0}, "Carregando…"},
      {Page::OnDemand, {12, 0, 0, 12345, 0}, "12.345 títulos"},
      {Page::Radios, {12, 0, 0, 0, 0}, "Carregando…"},
      {Page::Radios, {12, 0, 0, 0, 1500}, "1500 rádios ao vivo"},
      {Page::Series, {}, ""},
      {Page::Search, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_hero_texts(c.page, c.counts).meta, c.meta) << static_cast<int>(c.page);
  EXPECT_EQ(page_hero_texts(Page::Favourites, {}).title, "Filmes");
}

TEST(PageHero, BackdropKeepsTheLatestTwoKeysAndCrossFades) {
  nucleo::HeroBackdropState s;
  EXPECT_TRUE(hero_backdrop_layers(s, 0).empty());
  set_hero_backdrop(s, std::string("a"), 10);
  // A new key fades in over 0.35 s, so 0.175 s after the change its opacity is 0.175 / 0.35 = 0.5.
  EXPECT_EQ(hero_backdrop_layers(s, 10.175), (std::vector<BackdropLayer>{{"a", 0.5f}}));
  set_hero_backdrop(s, std::string("a"), 10.2);  // the same key changes nothing
  // Were the start time renewed by an equal key, the picture would fade in again while the focus
  // stays on it.
  EXPECT_EQ(s.changed_at, 10);
  set_hero_backdrop(s, std::string("b"), 11);
  set_hero_backdrop(s, std::string("c"), 11.1);  // back and forth within 0.35 s
  // "c" arrives 0.1 s after "b", so "a" has to go at once to keep two layers. Halfway through the
  // new fade one layer falls as the other rises, and their opacities add up to 1.
  auto layers = hero_backdrop_layers(s, 11.1 + 0.35 / 2);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].key, "b");
  EXPECT_EQ(layers[1].key, "c");
  EXPECT_NEAR(layers[0].opacity + layers[1].opacity, 1.0f, 1e-5);
  EXPECT_EQ(hero_backdrop_layers(s, 12), (std::vector<BackdropLayer>{{"c", 1.0f}}));
  set_hero_backdrop(s, std::nullopt, 20);  // leaving the cards fades it out
  // The fade-out starts from full opacity, so clearing the key causes no jump. At 21 the 0.35 s
  // are over and no layer is left.
  EXPECT_EQ(hero_backdrop_layers(s, 20.0), (std::vector<BackdropLayer>{{"c", 1.0f}}));
  EXPECT_TRUE(hero_backdrop_layers(s, 21).empty());
}

TEST(PageRowsPieces, VisibilityHintsMatchesAndCollage) {
  EXPECT_TRUE(row_visible(0, 320, 320, 900));    // bottom edge on the view's top
  EXPECT_TRUE(row_visible(900, 320, 320, 900));  // top edge on the view's bottom
  // The arguments are the row's top and height, then the view's top and bottom. This row ends at
  // 319.5, half a pixel above the view, so it is skipped; mere contact counts as visible.
  EXPECT_FALSE(row_visible(0, 319.5f, 320, 900));
  EXPECT_FALSE(row_visible(900.5f, 320, 320, 900));
  EXPECT_EQ(row_height(nucleo::CardKind::Poster), 320);
  EXPECT_EQ(row_height(nucleo::CardKind::Landscape), 259);
  EXPECT_EQ(row_height(nucleo::CardKind::Section), 264);
  EXPECT_EQ(row_height(nucleo::CardKind::Match), 281);

  const catalogo::SearchEntry e{"X", "A", "", false};
  EXPECT_EQ(hover_hint(nucleo::OpenTitle{e}, false),
            "Clique abre a ficha · botão direito ou S favorita");
  EXPECT_EQ(hover_hint(nucleo::OpenSectionItem{0, 1}, true),
            "Clique abre a ficha · botão direito ou S tira dos favoritos");
  // The favourite flag is true here yet the hint says nothing of favourites: it matters for the
  // cards that open a title.
  EXPECT_EQ(hover_hint(nucleo::TuneChannel{"C"}, true), "Clique ou Enter assiste ao vivo");
  EXPECT_EQ(hover_hint(nucleo::PlayRadio{2}, false), "Clique ou Enter para ouvir");
  EXPECT_EQ(hover_hint(nucleo::GoToGrid{Page::Films, "Drama"}, false), "Clique ou Enter abre");

  EXPECT_EQ(split_match_title("Casa x Fora"), (std::vector<std::string>{"Casa", "Fora"}));
  EXPECT_EQ(split_match_title("Sem rival"), (std::vector<std::string>{"Sem rival"}));
  EXPECT_EQ(split_match_title("A x B x C"), (std::vector<std::string>{"A", "B", "C"}));

  // A wide picture in a narrow slot keeps its middle; a tall one its upper part.
  const ImVec4 wide = collage_uv(400, 100, 100, 100);
  // The picture is four times as wide as the slot needs, so a quarter of it shows and the surplus
  // 0.75 is split evenly: 0.375 on the left, ending at 0.625.
  EXPECT_FLOAT_EQ(wide.x, 0.375f);
  EXPECT_FLOAT_EQ(wide.z, 0.625f);
  const ImVec4 tall = collage_uv(100, 400, 100, 100);
  // A quarter of the height shows. Three tenths of the surplus 0.75 is cut from the top, so the
  // crop runs from 0.225 to 0.475.
  EXPECT_FLOAT_EQ(tall.y, 0.3f * 0.75f);
  EXPECT_FLOAT_EQ(tall.w, 0.25f + 0.3f * 0.75f);
}

TEST(GridPage, ColumnsTitlesAndEmptyTexts) {
  EXPECT_EQ(grid_columns(261), 1u);
  EXPECT_EQ(grid_columns(423), 2u);
  // A width too small for one card still gives one column, not zero.
  EXPECT_EQ(grid_columns(10), 1u);
  EXPECT_EQ(grid_columns(1280), 7u);

  EXPECT_EQ(grid_title(Page::Series, ""), "Séries de A a Z");
  EXPECT_EQ(grid_title(Page::Films, "Drama"), "Filmes: Drama");
  EXPECT_EQ(grid_title(Page::Favourites, "Drama"), "Favoritos");
  EXPECT_EQ(grid_title(Page::Adult, ""), "+18");

  // The reasons are tried in order: loading, then the page's own text, then the search, then the
  // genre. Favourites therefore ignores the "x" typed, " x " wins over "Drama", and a search of
  // blanks counts as none and lets the genre speak.
  EXPECT_EQ(grid_empty_message(Page::Favourites, true, "", ""), "Carregando…");
  EXPECT_EQ(grid_empty_message(Page::Favourites, false, "x", ""),
            "Nenhum favorito ainda. Marque com S, com o botão direito ou na ficha.");
  EXPECT_EQ(grid_empty_message(Page::Adult, false, "", ""), "Nenhum título extra nesta letra.");
  EXPECT_EQ(grid_empty_message(Page::Films, false, " x ", "Drama"), "Nenhum título com esse nome.");
  EXPECT_EQ(grid_empty_message(Page::Films, false, "  ", "Drama"), "Nenhum título desse gênero.");
  EXPECT_EQ(grid_empty_message(Page::Films, false, "", ""), "Acervo a caminho…");
}

}  // namespace
}  // namespace tela::paginas
