#include "tela/base/componentes.h"

#include <gtest/gtest.h>

#include <limits>

#include "tela/base/ensaio.h"

namespace tela {
namespace {

TEST(Widgets, ThousandsAreGroupedWithDots) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.000"},
      {1234567, "1.234.567"},
      {100000, "100.000"},
      {std::numeric_limits<uint64_t>::max(), "18.446.744.073.709.551.615"},
  };
  for (auto& c : cases) EXPECT_EQ(format_thousands(c.n), c.text) << c.n;
}

TEST(Widgets, TitleInitial) {
  const struct {
    const char* in;
    const char* out;
    const char* why;
  } cases[] = {
      {"  ¡hola", "H", "skips spaces and punctuation"},
      {"ßig", "SS", "full upper-case mapping"},
      {"...", " ", "no letter or digit"},
      {"007", "0", "digits count"},
      {"ágata", "Á", "accented letter"},
      {"", " ", "empty"},
      {"ªb", "ª", "from code point 170 on, Unicode letters count"},
  };
  for (auto& c : cases) EXPECT_EQ(title_initial(c.in), c.out) << c.why;
}

TEST(Widgets, SearchFieldFontSizes) {
  const struct { float h, size; } cases[] = {{42, 15.12f}, {44, 15.84f}, {56, 20}, {20, 13}};
  for (auto& c : cases) EXPECT_NEAR(search_field_font_size(c.h), c.size, 1e-4) << c.h;
}

TEST(Widgets, EllipsisAndWrapping) {
  Harness h;
  const Fonte f = regular(15);
  const std::string text = "Uma frase bem comprida para caber numa linha só";
  EXPECT_EQ(elide(f, "curto", 500), "curto");
  const std::string cut = elide(f, text, 120);
  EXPECT_LE(text_size(f, cut).x, 120);
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");
  EXPECT_EQ(text.rfind(cut.substr(0, cut.size() - 3), 0), 0u);  // a prefix of the text

  WrappedText all = wrap_text(f, text, 100, 10);
  EXPECT_GT(all.rows.size(), 2u);
  for (float w : all.row_widths) EXPECT_LE(w, 100);
  WrappedText two = wrap_text(f, text, 100, 2);
  ASSERT_EQ(two.rows.size(), 2u);
  EXPECT_EQ(two.rows[0], all.rows[0]);
  EXPECT_EQ(two.rows[1].substr(two.rows[1].size() - 3), "…");
  EXPECT_FLOAT_EQ(two.height, 30);
  // Line breaks start new rows; one long word is broken anywhere.
  EXPECT_EQ(wrap_text(f, "a\nb", 500, 5).rows.size(), 2u);
  EXPECT_GT(wrap_text(f, std::string(60, 'x'), 100, 10).rows.size(), 1u);
}

TEST(Widgets, SizesFollowTheirLabels) {
  Harness h;
  Response tab_empty, tab_label, primary_icon, primary_plain, pill;
  h.draw = [&] {
    begin_area("t", {0, 0}, {1280, 720}, Layer::Panel);
    begin_layout({0, 0}, {1280, 720}, {Flow::Down, 4});
    tab_empty = tab_button("", Icon::Ajustes, false);
    tab_label = tab_button("Início", Icon::Inicio, false);
    primary_icon = primary_button(static_cast<uint8_t>(Icon::Baixar), "Baixar agora", true);
    primary_plain = primary_button(kNoIcon, "Baixar agora", true);
    pill = pill_button(kNoIcon, "Ação", false, 36);
    end_layout();
    end_area();
  };
  h.frame();
  EXPECT_FLOAT_EQ(tab_empty.size().x, 42);
  EXPECT_FLOAT_EQ(tab_empty.size().y, 40);
  EXPECT_NEAR(tab_label.size().x, text_size(bold(15.5f), "Início").x + 56, 0.01);
  EXPECT_NEAR(primary_icon.size().x - primary_plain.size().x, 26, 0.01);
  EXPECT_FLOAT_EQ(primary_plain.size().y, 44);
  EXPECT_NEAR(pill.size().x, text_size(regular(14), "Ação").x + 32, 0.01);
  EXPECT_FLOAT_EQ(pill.size().y, 36);
}

TEST(Widgets, HoverAnimatesOverAFewFramesAndSettles) {
  Harness h;
  float t = -1;
  h.draw = [&] {
    begin_area("t", {0, 0}, {400, 400}, Layer::Panel);
    begin_layout({10, 10}, {400, 400}, {Flow::Down});
    Response r = round_icon_button(Icon::Fechar, 40, "Fechar (Esc)");
    t = animate_bool(r.id, r.hovered);
    end_layout();
    end_area();
  };
  h.frame();
  EXPECT_EQ(t, 0);
  h.move_to({30, 30});
  h.frame(0.07f);
  EXPECT_GT(t, 0.3f);
  EXPECT_LT(t, 1.0f);
  h.frame(0.2f);
  EXPECT_EQ(t, 1.0f);
}

TEST(Widgets, SearchFieldEscapeKeepsTextAndCodeFocusPutsTheCursorAtTheEnd) {
  Harness h;
  std::string text = "abc";
  bool focus = false;
  FieldResponse last;
  h.draw = [&] {
    begin_area("t", {0, 0}, {600, 200}, Layer::Panel);
    begin_layout({20, 20}, {600, 200}, {Flow::Down});
    last = search_field(text, "Buscar canal", "busca-canais", 300, 44, focus);
    focus = false;
    end_layout();
    end_area();
  };
  h.frame();
  EXPECT_TRUE(h.drew("busca-canais-caixa"));
  focus = true;
  h.frame();
  h.frame();
  EXPECT_TRUE(last.has_focus);
  h.type("d");  // appended: nothing was selected
  EXPECT_EQ(text, "abcd");
  EXPECT_TRUE(last.changed);
  h.key(ImGuiKey_Escape);
  EXPECT_FALSE(last.has_focus);
  EXPECT_EQ(text, "abcd");  // kept, not restored to "abc"
  // A click focuses it again; typing edits; Enter leaves and says so.
  h.click({200, 40});
  h.type("e");
  EXPECT_EQ(text, "abcde");
  bool submitted = false;
  ImGui::GetIO().KeysDown[ImGuiKey_Enter] = true;
  h.frame();
  submitted = last.submitted;
  ImGui::GetIO().KeysDown[ImGuiKey_Enter] = false;
  h.frame();
  EXPECT_TRUE(submitted);
  EXPECT_FALSE(last.has_focus);
}

// The whole box is one target. A click beside the text (the magnifier, the margins, above or
// below the line past its end) gives the field the keyboard with the cursor at the end and
// nothing selected, whether the field had the keyboard or not; then Ctrl+A, BackSpace and
// typing edit it. A click over the text, at any height in the box, puts the cursor there.
TEST(Widgets, SearchFieldTakesAClickAnywhereOnItsBox) {
  Harness h;
  std::string text;
  FieldResponse last;
  const ImVec2 at{20, 20};
  const float w = 300, ht = 44;
  h.draw = [&] {
    begin_area("t", {0, 0}, {600, 200}, Layer::Panel);
    begin_layout(at, {600, 200}, {Flow::Down});
    last = search_field(text, "Buscar", "busca", w, ht);
    end_layout();
    end_area();
  };
  h.frame();
  const Fonte f = regular(search_field_font_size(ht));
  const float text_x = at.x + 38, cy = at.y + ht / 2, top = at.y + 3, bottom = at.y + ht - 3;
  const float past_text = text_x + text_size(f, "Solmar").x + 30;
  // Apart in time, so no two clicks make a double click (which selects a word).
  const auto click = [&](ImVec2 p) {
    h.frame(0.5f);
    h.click(p);
  };
  ImGuiIO& io = ImGui::GetIO();
  const struct {
    ImVec2 p;
    const char* where;
  } beside[] = {
      {{at.x + 20, cy}, "on the magnifier"},
      {{at.x + 6, top}, "the corner by the magnifier"},
      {{at.x + w - 5, cy}, "the right margin"},
      {{past_text, top}, "above the line, past the text"},
      {{past_text, bottom}, "below the line, past the text"},
  };
  for (const bool had_it : {false, true}) {
    for (const auto& c : beside) {
      SCOPED_TRACE(std::string(c.where) + (had_it ? ", the field had the keyboard" : ""));
      click({500, 150});  // off the box: the field lets the keyboard go
      ASSERT_FALSE(last.has_focus);
      text = "Solmar";  // set while the field is let go: an active field keeps its own
      if (had_it) {
        click({text_x + 4, cy});
        ASSERT_TRUE(last.has_focus);
      }
      click(c.p);
      EXPECT_TRUE(last.has_focus);
      h.type("x");
      EXPECT_EQ(text, "Solmarx");  // at the end, nothing selected
      io.KeyCtrl = true;
      h.key(ImGuiKey_A);
      io.KeyCtrl = false;
      h.key(ImGuiKey_Backspace);
      h.type("Sol");
      EXPECT_EQ(text, "Sol");
    }
  }
  // Over the text, the cursor goes where the click was, at any height in the box.
  const float between_c_and_d = text_x + text_size(f, "abc").x;
  for (const float y : {top, cy, bottom}) {
    SCOPED_TRACE(y);
    click({500, 150});
    text = "abcdef";
    click({between_c_and_d, y});
    EXPECT_TRUE(last.has_focus);
    h.type("X");
    EXPECT_EQ(text, "abcXdef");
  }
}

TEST(Widgets, ImageCoverCrops) {
  const struct {
    float tw, th, rw, rh, anchor;
    ImVec4 uv;
    const char* why;
  } cases[] = {
      {200, 100, 100, 100, 0.5f, {0.25f, 0, 0.75f, 1}, "wider texture: centred crop"},
      {100,
       200,
       200,
       100,
       0.15f,
       {0, 0.1125f, 1, 0.3625f},
       "portrait in a wide rect keeps the upper part"},
      {100, 200, 200, 100, 0.5f, {0, 0.375f, 1, 0.625f}, "anchor 0.5 crops evenly"},
      {100, 100, 100, 100, 0, {0, 0, 1, 1}, "same aspect"},
  };
  for (auto& c : cases) {
    ImVec4 uv = image_cover_uv(c.tw, c.th, c.rw, c.rh, c.anchor);
    EXPECT_NEAR(uv.x, c.uv.x, 1e-5) << c.why;
    EXPECT_NEAR(uv.y, c.uv.y, 1e-5) << c.why;
    EXPECT_NEAR(uv.z, c.uv.z, 1e-5) << c.why;
    EXPECT_NEAR(uv.w, c.uv.w, 1e-5) << c.why;
  }
}

TEST(Widgets, PaintersSkipWhatIsNotVisible) {
  Harness h;
  int step = 0;
  h.draw = [&] {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    switch (step) {
      case 0:
        paint_progress_bar(dl, {0, 0}, {100, 6}, -0.2f);
        break;  // track only
      case 1:
        paint_progress_bar(dl, {0, 0}, {100, 6}, 0.004f);
        break;  // 0.4 px: track only
      case 2:
        paint_progress_bar(dl, {0, 0}, {100, 6}, 1.7f);
        break;  // track and fill
      case 3:
        paint_image_contain(dl, catalogo::Texture{5, 0, 10}, {0, 0}, {10, 10});
        break;
      case 4:
        paint_text_line(dl, "", regular(14), cores::white, 0, 0, 5);
        break;
      case 5:
        paint_focus_highlight(dl, {0, 0}, {10, 10}, 0.01f, 4);
        break;
      case 6:
        paint_gradient(dl, {0, 0}, {10, 10}, cores::black, cores::white, 0.5f, cores::black, true);
        break;
    }
  };
  std::vector<int> vertices;
  for (step = 0; step <= 6; ++step) {
    h.frame();
    vertices.push_back(ImGui::GetBackgroundDrawList()->VtxBuffer.Size);
  }
  EXPECT_EQ(vertices[0], vertices[1]);
  EXPECT_GT(vertices[2], vertices[0]);
  EXPECT_EQ(vertices[3], 0);
  EXPECT_EQ(vertices[4], 0);
  EXPECT_EQ(vertices[5], 0);
  EXPECT_EQ(vertices[6], 6);  // three lines of two vertices
  EXPECT_EQ(ImGui::GetBackgroundDrawList()->IdxBuffer.Size, 12);
}

}  // namespace
}  // namespace tela
