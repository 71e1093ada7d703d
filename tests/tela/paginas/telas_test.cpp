// The details card and the series page under the headless harness: what a click on a cast
// member, an episode card and a version button reports.
#include <gtest/gtest.h>

#include "apoio/substitutos.h"
#include "nucleo/app.h"
#include "tela/base/camada.h"
#include "tela/base/ensaio.h"
#include "tela/paginas/ficha.h"
#include "tela/paginas/serie.h"

namespace tela::paginas {
namespace {

const ImVec2 kOrigin{20, 10};

// Draws `body` in a top-down layout from kOrigin in a full-window panel.
void page(const std::function<void()>& body) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  begin_area("pagina", vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, Layer::Panel);
  begin_layout(kOrigin, {vp->Pos.x + vp->Size.x, 100000}, {Flow::Down, 0});
  body();
  end_layout();
  end_area();
}

TEST(DetailsCardScreen, ACastCellOpensThePersonWithIdNameAndPhoto) {
  nucleo::App app;
  app.services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  catalogo::TitleMetadata m;
  m.cast = {{"Ana Lima", "Rita", std::string("http://img/ana.jpg"), 31},
            {"Bruno", "Téo", std::nullopt, 32}};
  Harness h({1280, 1000});
  std::optional<DetailsAction> got;
  h.draw = [&] {
    page([&] {
      if (auto a = draw_details_card(app, "Duna (2021)", false, &m)) got = a;
    });
  };
  h.frame();
  EXPECT_TRUE(h.drew("elenco"));
  // The photo of the first cell is asked at 185.
  bool asked = false;
  for (const auto& r : app.library.images.frame_requests)
    asked |= r.key == "185|http://img/ana.jpg";
  EXPECT_TRUE(asked);

  // Back 44, space 10, the poster row 345, space 28, the heading, space 10, then the cells.
  const float heading = text_size(bold(22), "Elenco").y;
  const float cells = kOrigin.y + 44 + 10 + 345 + 28 + heading + 10;
  h.click({kOrigin.x + 62, cells + 84});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<details::OpenPerson>(*got),
            (details::OpenPerson{"Ana Lima", std::string("http://img/ana.jpg"), 31}));
  got.reset();
  h.click({kOrigin.x + 124 + 14 + 62, cells + 84});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<details::OpenPerson>(*got), (details::OpenPerson{"Bruno", std::nullopt, 32}));

  // Without metadata there is no cast strip and the one button still reports Primary.
  got.reset();
  h.draw = [&] {
    page([&] {
      if (auto a = draw_details_card(app, "Duna", true, nullptr)) got = a;
    });
  };
  h.frame();
  EXPECT_FALSE(h.drew("elenco"));
  EXPECT_TRUE(h.drew("Ver episódios"));
  EXPECT_FALSE(h.drew("Favoritar"));
}

TEST(SeriesPageScreen, CardBodyPlaysTheFirstVersionAndAButtonItsOwn) {
  nucleo::App app;
  app.services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  const catalogo::SeriesEntry series{"Show", "Drama", 1, 4};
  app.library.season_episodes = {
      {1, 1, "leg", {"a"}}, {1, 1, "dub", {"b"}}, {1, 2, "dub", {"c"}}, {1, 2, "leg", {"d"}}};
  SeriesPageInput in;
  in.series = &series;
  in.seasons = {1};
  in.selected_season = 1;
  Harness h({1280, 1000});
  SeriesPageResult got;
  h.draw = [&] {
    page([&] {
      SeriesPageResult r = draw_series_page(app, in);
      if (r.play) got.play = r.play;
      if (r.season) got.season = r.season;
    });
  };
  h.frame();
  EXPECT_TRUE(h.drew("temporadas"));
  EXPECT_TRUE(h.drew("Assistir T1 E1"));
  EXPECT_TRUE(h.drew("episodio-1-1"));
  EXPECT_TRUE(h.drew("episodio-1-2"));

  // Back 44, 10, poster row 300, 26, the heading, 10, pills 48, 14: the first card row.
  const float heading = text_size(bold(24), "Episódios").y;
  const float row = kOrigin.y + 44 + 10 + 300 + 26 + heading + 10 + 48 + 14;
  const float picture_h = 300.0f * 9 / 16;
  // The second card's picture: its first version in the file ("dub", entry 2).
  h.click({kOrigin.x + 324 + 6 + 150, row + 6 + picture_h / 2});
  ASSERT_TRUE(got.play);
  EXPECT_EQ(*got.play, 2u);

  // The first card's second button ("Dublado", entry 1).
  got = {};
  const float button_y = row + picture_h + 104 - 6 - 12;
  const float first_w = text_size(bold(12), "Legendado").x + 20;
  h.click({kOrigin.x + 6 + first_w + 6 + 5, button_y});
  ASSERT_TRUE(got.play);
  EXPECT_EQ(*got.play, 1u);

  // The season pill.
  got = {};
  h.click({kOrigin.x + 20, row - 14 - 24});
  ASSERT_TRUE(got.season);
  EXPECT_EQ(*got.season, 1u);
}

}  // namespace
}  // namespace tela::paginas
