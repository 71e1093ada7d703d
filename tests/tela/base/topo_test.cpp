#include "tela/base/topo.h"

#include <gtest/gtest.h>

#include "epg/programa.h"
#include "tela/base/camada.h"
#include "tela/base/ensaio.h"

namespace tela {
namespace {

TEST(TopBar, PageChoiceRules) {
  using namespace pagina;
  const struct {
    uint8_t current, chosen;
    bool list, reset;
    std::optional<uint8_t> screen;
    bool search;
    const char* why;
  } cases[] = {
      {Series, OnDemand, false, false, OnDemand, false, "On Demand from series switches to 9"},
      {Inicio, Inicio, false, true, std::nullopt, false, "the current tab goes back to the start"},
      {Inicio, AoVivo, true, false, AoVivo, false, "live opens with its channel list"},
      {AoVivo, AoVivo, true, true, std::nullopt, false, "live again: list shown, start"},
      {Radios, Buscar, false, false, Buscar, true, "search focuses its field"},
      {Buscar, Buscar, false, true, std::nullopt, true, "search again refocuses its field"},
      {Inicio, Ajustes, false, false, Ajustes, false, "settings tab"},
  };
  for (auto& c : cases) {
    PageChoiceEffect e = page_choice_effect(c.current, c.chosen);
    EXPECT_EQ(e.set_list_visible, c.list) << c.why;
    EXPECT_TRUE(e.close_details_card) << c.why;
    EXPECT_EQ(e.reset_to_start, c.reset) << c.why;
    EXPECT_EQ(e.set_screen, c.screen) << c.why;
    EXPECT_EQ(e.focus_search, c.search) << c.why;
  }
}

TEST(TopBar, MenuAndHighlight) {
  EXPECT_EQ(menu_entries(false).size(), 7u);
  auto with = menu_entries(true);
  ASSERT_EQ(with.size(), 8u);
  EXPECT_STREQ(with[7].text, "+18");
  EXPECT_EQ(with[7].page, pagina::Adulto);
  EXPECT_STREQ(menu_entries(false)[0].text, "Buscar");
  for (uint8_t p : {2, 3, 4, 5}) EXPECT_EQ(highlighted_page(p), pagina::OnDemand);
  EXPECT_EQ(highlighted_page(pagina::Inicio), pagina::Inicio);
}

TEST(TopBar, SoundBars) {
  for (int i = 0; i < 4; ++i) {
    SoundBar b = sound_bar(i, 4, 16, 0);
    EXPECT_FLOAT_EQ(b.width, 2.5f);
    EXPECT_FLOAT_EQ(b.x, 4.0f * i);
    for (float t : {0.0f, 0.7f, 3.3f}) {
      float h = sound_bar(i, 4, 16, t).height_fraction;
      EXPECT_GE(h, 0.3f - 1e-6);
      EXPECT_LE(h, 1.0f + 1e-6);
    }
  }
}

struct BarScreen {
  TopBarView view;
  TopBarIntent last;
  std::optional<uint8_t> chosen;
  bool stop = false;
  void draw() {
    last = show_top_bar(view, false);
    if (last.chosen_page) chosen = last.chosen_page;
    stop |= last.stop_radio;
  }
};

TEST(TopBar, TabsAndIndicatorAnswerClicks) {
  Harness h;
  BarScreen s;
  s.view.page = pagina::Inicio;
  s.view.now_unix = 1'700'000'000;
  s.view.radio_name = "Rádio com um nome comprido demais para o indicador caber";
  h.draw = [&] { s.draw(); };
  h.frame();
  for (const char* id : {"menu-topo", "Buscar", "Início", "Ao vivo", "Eventos", "On Demand",
                         "Favoritos", "Rádios", "Ajustes", "radio-no-ar"})
    EXPECT_TRUE(h.drew(id)) << id;
  EXPECT_FALSE(h.drew("+18"));
  // Tabs start at x0 + 72 in the bar's vertical middle; "Buscar" is the first.
  h.click({72 + 20, 34});
  EXPECT_EQ(s.chosen, pagina::Buscar);
  // The settings tab sits 56 left of the clock; the indicator ends 8 left of the tab.
  const float clock_left =
      1280 - 28 - text_size(bold(19), epg::format_clock_utc_minus3(s.view.now_unix)).x;
  h.click({clock_left - 56 + 21, 34});
  EXPECT_EQ(s.chosen, pagina::Ajustes);
  EXPECT_FALSE(s.stop);
  h.click({clock_left - 64 - 12, 34});
  EXPECT_TRUE(s.stop);
}

TEST(TopBar, NarrowWindowKeepsATabsArea) {
  Harness h({300, 400});
  BarScreen s;
  s.view.radio_name = "Rádio";
  h.draw = [&] { s.draw(); };
  h.frame();
  EXPECT_TRUE(h.drew("Buscar"));  // still drawn, inside the scrolling area
}

}  // namespace
}  // namespace tela
