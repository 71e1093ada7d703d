// The rows and the hero under the headless harness: what clicks, right clicks, the arrow
// push and typing in the search box do.
#include <gtest/gtest.h>

#include <algorithm>

#include "apoio/substitutos.h"
#include "nucleo/app.h"
#include "nucleo/app_apoio.h"
#include "tela/base/camada.h"
#include "tela/base/ensaio.h"
#include "tela/paginas/fileiras.h"
#include "tela/paginas/heroi.h"
#include "tela/paginas/paginas.h"

namespace tela::paginas {
namespace {

using nucleo::CardKind;

nucleo::PageCard title_card(const std::string& name) {
  return nucleo::make_page_card(name, nucleo::NoImage{},
                                nucleo::OpenTitle{catalogo::SearchEntry{name, "A", "", false}},
                                nucleo::HeroTitle{name, false});
}

struct RowsScreen {
  nucleo::App app;
  nucleo::PageRows rows;
  std::vector<RowsResult> results;
  RowsScreen() {
    app.services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
    app.ui.current_page = nucleo::Page::Home;
  }
  void draw() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    begin_area("pagina", vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, Layer::Panel);
    RowsResult r = draw_page_rows(app, {0, 0}, {1280, 720}, rows, false);
    end_area();
    if (r.action || r.favourite) results.push_back(std::move(r));
  }
};

// Row 0 (posters) starts at 0: cards at x 50 + 162 i, y 44, 152 × 268. Row 1 (landscape)
// at 320: cards 276 × 207 from y 364.
TEST(RowsScreen, RightClickAsksForATitlesFavouriteAndAClickForItsAction) {
  RowsScreen s;
  s.rows = {nucleo::PageRow{"Filmes", {title_card("Duna"), title_card("Arcane")}, CardKind::Poster},
            nucleo::PageRow{"Ao vivo",
                            {nucleo::make_page_card("Canal 1", nucleo::NoImage{},
                                                    nucleo::TuneChannel{"Canal 1"},
                                                    nucleo::HeroTexts{"Canal 1", "", "", {}})},
                            CardKind::Landscape}};
  Harness h;
  h.draw = [&] { s.draw(); };
  h.frame();
  EXPECT_TRUE(h.drew("cartao-0"));

  h.right_click({50 + 162 + 76, 44 + 134});
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].favourite, "Arcane");
  EXPECT_FALSE(s.results[0].action);

  s.results.clear();
  h.click({50 + 76, 44 + 134});
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_FALSE(s.results[0].favourite);
  ASSERT_TRUE(s.results[0].action);
  EXPECT_EQ(std::get<nucleo::OpenTitle>(*s.results[0].action).entry.name, "Duna");
  EXPECT_EQ(s.app.ui.selected_row, 0u);
  EXPECT_EQ(s.app.ui.selected_index, 0u);

  s.results.clear();
  h.right_click({50 + 138, 364 + 103});  // a channel: nothing
  EXPECT_TRUE(s.results.empty());
  h.click({50 + 138, 364 + 103});
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(std::get<nucleo::TuneChannel>(*s.results[0].action).name, "Canal 1");
  EXPECT_EQ(s.app.ui.selected_row, 1u);
}

TEST(RowsScreen, HoverFocusesOnlyAMovingPointer) {
  RowsScreen s;
  s.rows = {
      nucleo::PageRow{"Filmes", {title_card("Duna"), title_card("Arcane")}, CardKind::Poster}};
  Harness h;
  h.draw = [&] { s.draw(); };
  h.move_to({5, 700});
  h.move_to({50 + 162 + 76, 100});
  h.frame();
  EXPECT_EQ(s.app.ui.selected_index, 1u);
  ASSERT_TRUE(s.app.pages.focused_hero);
  EXPECT_EQ(std::get<nucleo::HeroTitle>(*s.app.pages.focused_hero).name, "Arcane");
  // The keyboard moves the focus away; a still pointer over a card leaves it there.
  s.app.ui.selected_index = 0;
  s.app.pages.focused_hero.reset();
  h.frame();
  h.frame();
  EXPECT_EQ(s.app.ui.selected_index, 0u);
  EXPECT_FALSE(s.app.pages.focused_hero);
}

TEST(RowsScreen, AnArrowPushesTheStripOnce) {
  RowsScreen s;
  nucleo::PageRow row{"Muitos", {}, CardKind::Poster};
  for (int i = 0; i < 30; ++i) row.cards.push_back(title_card("T" + std::to_string(i)));
  s.rows = {row};
  Harness h;
  h.draw = [&] { s.draw(); };
  h.move_to({640, 150});
  for (int i = 0; i < 12; ++i) h.frame();  // the arrow fades in
  EXPECT_TRUE(h.drew("botao-seta-direita"));
  EXPECT_FALSE(h.drew("botao-seta-esquerda"));  // at the far left only the right one
  EXPECT_TRUE(h.drew("cartao-0"));
  const float cy = 40 + (268 + 8) / 2.0f - 18;
  h.click({1280 - 26, cy});
  for (int i = 0; i < 30; ++i) h.frame();  // 0.35 s and more
  // 0.8 × 1280 = 1024 points further: the first cards left the view, card 6 came in.
  EXPECT_FALSE(h.drew("cartao-0"));
  EXPECT_FALSE(h.drew("cartao-4"));
  EXPECT_TRUE(h.drew("cartao-6"));
  const auto ids = h.ids();
  for (int i = 0; i < 30; ++i) h.frame();  // applied once: the strip stays
  EXPECT_EQ(h.ids(), ids);
  EXPECT_TRUE(h.drew("botao-seta-esquerda"));
}

// The events page draws the App's agenda as rows of match cards through the page body;
// a click on a match tunes its channel (here missing from the list: the status line says so).
TEST(EventsPageScreen, TheAgendaIsDrawnAsMatchCardsAndAClickTunesTheChannel) {
  constexpr int64_t kNow = 1'800'000'000;
  apoio::ClockScope clock(kNow);
  apoio::TestApp t;
  auto& app = *t.app;
  app.ui.current_page = nucleo::Page::Events;
  auto match = [](std::string home, std::string away, int64_t start_s, std::string estado) {
    epg::EventRecord e;
    e.home_name = std::move(home);
    e.away_name = std::move(away);
    e.league_name = "Liga";
    e.channel_name = "Canal Esporte";
    e.estado = std::move(estado);
    e.start_ms = start_s * 1000;
    e.end_ms = (start_s + 7200) * 1000;
    return e;
  };
  app.sports.events = {match("Casa", "Fora", kNow - 600, "in"),
                       match("Norte", "Sul", kNow + 1800, "pre")};
  app.sports.loaded = true;
  ++app.data_generation;
  Harness h;
  h.draw = [&] { draw_rows_page(app, {0, 0}, {1280, 720}); };
  h.frame();
  h.frame();
  // One card in each of "Ao vivo agora" and "Começa em breve".
  EXPECT_EQ(std::count(h.ids().begin(), h.ids().end(), "cartao-0"), 2);
  EXPECT_FALSE(h.drew("cartao-1"));
  h.click(h.centre_of("cartao-0"));
  ASSERT_TRUE(app.ui.status_line);
  EXPECT_EQ(app.ui.status_line->text, "Canal Esporte não está na lista agora");
}

TEST(PageHeroScreen, TypingInTheSearchBoxResetsTheFocusAndTheHero) {
  nucleo::App app;
  app.services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  app.ui.current_page = nucleo::Page::Search;
  app.ui.focus_search = true;
  app.ui.selected_row = 2;
  app.ui.selected_index = 5;
  app.pages.focused_hero = nucleo::HeroTitle{"Duna", false};
  Harness h;
  h.draw = [&] {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    begin_area("pagina", vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, Layer::Panel);
    draw_page_hero(app, {0, 0}, {1280, 720}, 128);
    end_area();
  };
  h.frame();
  h.frame();
  EXPECT_TRUE(h.drew("busca-acervo-caixa"));
  EXPECT_FALSE(app.ui.focus_search);  // the request is taken
  EXPECT_EQ(app.ui.selected_row, 2u);
  h.type("a");
  EXPECT_EQ(app.ui.library_search_text, "a");
  EXPECT_EQ(app.ui.selected_row, 0u);
  EXPECT_EQ(app.ui.selected_index, 0u);
  EXPECT_FALSE(app.pages.focused_hero);
}

}  // namespace
}  // namespace tela::paginas
