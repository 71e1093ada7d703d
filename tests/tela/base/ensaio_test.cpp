// The headless harness itself: input reaches widgets through frames, ids are recorded,
// and layers stack as the screens expect.
#include "tela/base/ensaio.h"

#include <gtest/gtest.h>

#include "tela/base/componentes.h"
#include "tela/base/tema.h"

namespace tela {
namespace {

// A button at a fixed place inside a full-screen panel.
struct ButtonScreen {
  Response last;
  int clicks = 0, secondary = 0, doubles = 0;
  void draw() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    begin_area("pagina", vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, Layer::Panel);
    begin_layout({100, 100}, {400, 200}, {Flow::Right});
    last = allocate({80, 40}, "botao", Sense::Click);
    end_layout();
    end_area();
    clicks += last.clicked;
    secondary += last.secondary_clicked;
    doubles += last.double_clicked;
  }
};

TEST(Harness, RecordsIdsAndDrivesClicks) {
  Harness h;
  ButtonScreen s;
  h.draw = [&] { s.draw(); };
  h.frame();
  EXPECT_TRUE(h.drew("botao"));
  EXPECT_FLOAT_EQ(s.last.min.x, 100);
  EXPECT_FLOAT_EQ(s.last.max.y, 140);

  h.click({120, 120});
  EXPECT_EQ(s.clicks, 1);
  h.click({50, 50});  // outside
  EXPECT_EQ(s.clicks, 1);
  h.right_click({120, 120});
  EXPECT_EQ(s.secondary, 1);
  EXPECT_EQ(s.clicks, 1);
  h.double_click({120, 120});
  EXPECT_EQ(s.doubles, 1);
}

TEST(Harness, LongPressIsASecondaryClickAndNotAClick) {
  Harness h;
  ButtonScreen s;
  h.draw = [&] { s.draw(); };
  h.frame();
  h.long_press({120, 120}, 0.6f);
  EXPECT_EQ(s.secondary, 1);
  EXPECT_EQ(s.clicks, 0);
  h.long_press({120, 120}, 0.3f);  // too short: an ordinary click
  EXPECT_EQ(s.secondary, 1);
  EXPECT_EQ(s.clicks, 1);
  h.drag({110, 110}, {125, 125});  // moved more than 6 points: neither
  EXPECT_EQ(s.secondary, 1);
}

TEST(Harness, ModalVeilBlocksClicksOnThePageBehind) {
  Harness h;
  ButtonScreen s;
  bool veil = true;
  h.draw = [&] {
    s.draw();
    if (veil) paint_modal_veil();
  };
  h.frame();
  h.click({120, 120});
  EXPECT_EQ(s.clicks, 0);
  veil = false;
  h.frame();
  h.click({120, 120});
  EXPECT_EQ(s.clicks, 1);
}

}  // namespace
}  // namespace tela
