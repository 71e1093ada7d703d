#include "tela/base/tema.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

#include "tela/base/ensaio.h"
#include "tela/base/letras.h"
#include "tela/base/texturas.h"

namespace tela {
namespace {

using namespace std::chrono;

TEST(Theme, FadeAlphaFollowsThePhases) {
  const auto t0 = steady_clock::time_point{} + seconds(100);
  const struct {
    uint8_t phase;
    bool showing;
    double at;
    float alpha;
  } cases[] = {
      {0, false, 5, 1.0f},  // hides everything until the video shows
      {0, true, 0, 0.0f},      {1, false, 0, 0.0f},    {1, false, 0.14, 0.5f},
      {1, false, 0.28, 1.0f},  {1, false, 9, 1.0f},    {2, false, 0, 1.0f},
      {2, false, 0.225, 0.5f}, {2, false, 0.45, 0.0f}, {2, false, 9, 0.0f},
  };
  for (auto& c : cases) {
    OpeningState s{c.phase, c.showing, t0};
    const auto now = t0 + duration_cast<steady_clock::duration>(duration<double>(c.at));
    EXPECT_NEAR(fade_alpha(s, now), c.alpha, 1e-4) << int(c.phase) << " at " << c.at;
  }
}

TEST(Theme, VeilColourIsPremultipliedAndClamped) {
  const struct {
    float a;
    Cor c;
  } cases[] = {
      {1.0f, {11, 15, 42, 255}},
      {0.5f, {6, 8, 21, 128}},
      {-0.3f, {0, 0, 0, 0}},
      {7.0f, {11, 15, 42, 255}},
  };
  for (auto& c : cases) EXPECT_EQ(veil_colour(c.a), c.c) << c.a;
}

TEST(Theme, BackgroundCoverFitCutsTheRightEdges) {
  const struct {
    float rw, rh;
    ImVec4 uv;
    const char* why;
  } cases[] = {
      {1280, 720, {0, 0, 1, 1}, "exactly 16:9: whole picture"},
      {1920, 800, {0, 0.12963f, 1, 0.87037f}, "wider: top and bottom cut equally"},
      {800, 600, {0.125f, 0, 0.875f, 1}, "narrower: sides cut equally"},
      {1280, 0, {0, 0.499306f, 1, 0.500694f}, "height 0 counts as 1"},
  };
  for (auto& c : cases) {
    ImVec4 uv = cover_uv(1280, 720, c.rw, c.rh);
    EXPECT_NEAR(uv.x, c.uv.x, 1e-4) << c.why;
    EXPECT_NEAR(uv.y, c.uv.y, 1e-4) << c.why;
    EXPECT_NEAR(uv.z, c.uv.z, 1e-4) << c.why;
    EXPECT_NEAR(uv.w, c.uv.w, 1e-4) << c.why;
  }
}

TEST(Theme, ColourHelpers) {
  EXPECT_EQ(with_alpha(cores::accent, 115), (Cor{36, 102, 94, 115}));
  EXPECT_EQ(with_alpha(cores::accent, 153), (Cor{47, 136, 125, 153}));
  EXPECT_EQ(blend(white_alpha(38), cores::white, 0.5f), (Cor{147, 147, 147, 147}));
  EXPECT_EQ(fade(cores::accent, 0.5f), (Cor{40, 114, 104, 128}));
  // ImGui gets straight alpha back.
  EXPECT_EQ(im(Cor{36, 102, 94, 115}), IM_COL32(80, 226, 208, 115));
  EXPECT_EQ(im(cores::transparent), 0u);
}

TEST(Theme, InstallTwiceKeepsOneSetOfFacesAndTheStyle) {
  Harness h;
  const int fonts = ImGui::GetIO().Fonts->Fonts.Size;
  const int builds = font_status().atlas_builds;
  install_fonts_and_theme(h.context());
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, fonts);
  EXPECT_EQ(font_status().atlas_builds, builds);  // nothing changed: not baked again
  const FontStatus st = font_status();
  EXPECT_TRUE(st.sistema);
  EXPECT_TRUE(st.sistema_forte);
  EXPECT_GE(st.baked_sizes, 20);
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(s.WindowRounding, 24);
  EXPECT_EQ(s.ItemSpacing.x, 8);
  EXPECT_EQ(s.ItemSpacing.y, 6);
  EXPECT_EQ(s.FramePadding.x, 12);
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
  EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
  // The faces differ (Semibold is wider) and the ladder picks the nearest size.
  EXPECT_GT(text_size(bold(15), "Quorvex").x, text_size(regular(15), "Quorvex").x);
  EXPECT_NEAR(text_size(regular(30), "M").y, 30, 0.01);
}

TEST(Theme, CharactersMetLaterJoinTheAtlas) {
  Harness h;
  const char* greek = "Ωμέγα";
  ImFont* f = font_for(regular(15));
  EXPECT_EQ(f->FindGlyphNoFallback(0x03A9), nullptr);
  h.draw = [&] {
    draw_text(ImGui::GetBackgroundDrawList(), regular(15), {0, 0}, cores::white, greek);
  };
  h.frame();  // noted
  h.frame();  // rebuilt before drawing
  EXPECT_NE(font_for(regular(15))->FindGlyphNoFallback(0x03A9), nullptr);
  // The symbols the texts use are baked from the start.
  for (ImWchar c : {0x2026, 0x2212, 0x26A0, 0x00D7, 0x2014})
    EXPECT_NE(font_for(regular(14))->FindGlyphNoFallback(c), nullptr) << c;
}

TEST(Theme, ASizeIsBakedWhenATextFirstAsksForIt) {
  Harness h;
  h.frame();  // draws nothing: no size is owed from before
  // A "forte" rung no earlier test of this process has drawn (the faces are the
  // process's, and posters draw their initials at 64 points).
  std::optional<Fonte> found;
  for (float size : {64.0f, 56.0f, 48.0f, 40.0f, 36.0f, 32.0f, 30.0f, 28.0f, 26.0f}) {
    if (font_for(bold(size))->FontSize == size) continue;  // baked already
    found = bold(size);
    break;
  }
  ASSERT_TRUE(found) << "every large size is baked already";
  const Fonte asked = *found;
  ImFont* stand_in = font_for(asked);  // nearest baked rung until the next frame
  EXPECT_TRUE(fonts_missed());
  EXPECT_NE(stand_in->FontSize, asked.size);
  h.draw = [&] {
    draw_text(ImGui::GetBackgroundDrawList(), asked, {0, 0}, cores::white, "Início");
  };
  h.frame();  // baked before this frame: nothing drawn in it was missing
  EXPECT_FALSE(fonts_missed());
  ImFont* baked = font_for(asked);
  EXPECT_FALSE(fonts_missed());
  EXPECT_FLOAT_EQ(baked->FontSize, asked.size);
  EXPECT_NE(baked->FindGlyphNoFallback(0x00ED), nullptr);  // í
  EXPECT_NE(baked, font_for(regular(asked.size)));         // each face has its own
  // Fonts baked earlier stay where they were.
  EXPECT_EQ(font_for(regular(15)), ImGui::GetIO().FontDefault);
  EXPECT_EQ(font_for(asked), baked);
}

TEST(Theme, BackgroundIsDecodedOnceAndVeilsPaintOnlyWhenVisible) {
  Harness h;
  float veil = 0;
  h.draw = [&] {
    paint_app_background({0, 0}, {1280, 720});
    paint_opening_veil(veil);
  };
  h.frame();
  auto tex = named_texture("fundo-do-app");
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, 1280u);
  EXPECT_EQ(tex->height, 720u);
  h.frame();
  EXPECT_EQ(named_texture("fundo-do-app"), tex);  // not reloaded
  EXPECT_EQ(ImGui::GetForegroundDrawList()->VtxBuffer.Size, 0);
  veil = 0.5f;
  h.frame();
  EXPECT_GT(ImGui::GetForegroundDrawList()->VtxBuffer.Size, 0);
}

}  // namespace
}  // namespace tela

namespace tela {
namespace {

TEST(Theme, ZoomRebakesTheLadderAndFramesRunTheHooks) {
  Harness h;
  ImFont* f = font_for(regular(15));
  EXPECT_FLOAT_EQ(f->FontSize, 15);
  const ImTextureID atlas_texture = ImGui::GetIO().Fonts->TexID;
  ImGui::GetIO().DisplayFramebufferScale = {2, 2};
  h.draw = [] {
    draw_text(ImGui::GetBackgroundDrawList(), regular(15), {0, 0}, cores::white, "Ao vivo");
  };
  h.frame();
  EXPECT_EQ(font_for(regular(15)), f);  // same object, rebuilt in place
  // The rebuilt glyphs stay on the texture the back end made: text drawn after the rebuild
  // refers to it, not to texture 0.
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, atlas_texture);
  const ImDrawData* dd = ImGui::GetDrawData();
  ASSERT_TRUE(dd && dd->CmdListsCount > 0);
  bool text_drawn = false;
  for (int n = 0; n < dd->CmdListsCount; ++n)
    for (const ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer)
      if (cmd.ElemCount > 0) {
        EXPECT_EQ(cmd.TextureId, atlas_texture);
        text_drawn = true;
      }
  EXPECT_TRUE(text_drawn);
  EXPECT_FLOAT_EQ(f->FontSize, 30);
  EXPECT_NEAR(text_size(regular(15), "M").y, 15, 0.01);  // still measured in points
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15);  // ImGui's own text too
  ImGui::GetIO().DisplayFramebufferScale = {1, 1};
  h.frame();
  EXPECT_FLOAT_EQ(f->FontSize, 15);

  // A frame loop that never calls begin/end itself still gets the layering: the veil's
  // window is stacked above a panel made after it.
  h.draw = nullptr;
  ImGui::NewFrame();
  paint_modal_veil();
  begin_area("painel", {0, 0}, {100, 100}, Layer::Panel);
  end_area();
  ImGui::Render();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  int veil = -1, panel = -1;
  for (int i = 0; i < g.Windows.Size; ++i) {
    if (std::string(g.Windows[i]->Name) == "veu-do-modal") veil = i;
    if (std::string(g.Windows[i]->Name) == "painel") panel = i;
  }
  EXPECT_GT(veil, panel);
}

}  // namespace
}  // namespace tela
