/*
 * Follows a poster from missing picture to painted picture across three headless frames sharing
 * one Images state. The first frame records a request, the second shows that it is not repeated,
 * and the third runs after a texture has been handed in under the requested key.
 */
#include "tela/base/poster.h"

#include <gtest/gtest.h>

#include "tela/base/camada.h"
#include "tela/base/ensaio.h"

namespace tela {
namespace {

TEST(Poster, InitialUntilThePictureArrivesAndNoRequestWithoutAddress) {
  EXPECT_EQ(poster_address(std::string("http://m/p.jpg"), std::string("http://h/x.jpg")),
            "http://m/p.jpg");
  EXPECT_EQ(poster_address(std::nullopt, std::string("http://h/x.jpg")), "http://h/x.jpg");
  // An empty address counts as none, so the result is nullopt and not "".
  EXPECT_EQ(poster_address(std::string(""), std::nullopt), std::nullopt);

  Harness h;
  catalogo::Images images;
  std::optional<std::string> address = "http://h/poster.jpg";
  h.draw = [&] {
    begin_area("p", {0, 0}, {400, 400}, Layer::Panel);
    begin_layout({10, 10}, {400, 400}, {Flow::Right, 10});
    draw_poster(images, "Matrix", address, 160, 240);
    draw_poster(images, "Sem Capa", std::nullopt, 160, 240);
    end_layout();
    end_area();
  };
  h.frame();
  ASSERT_EQ(images.frame_requests.size(), 1u);  // only the poster with an address asks
  EXPECT_EQ(images.frame_requests[0].key, "342|http://h/poster.jpg");
  const int vertices_with_initials = ImGui::GetDrawData()->TotalVtxCount;
  h.frame();
  EXPECT_EQ(images.frame_requests.size(), 1u);  // pending: not asked twice

  // The key must equal the one requested above, width prefix included, for the picture to reach
  // this poster.
  catalogo::apply_image_ready(
      images, "342|http://h/poster.jpg",
      std::make_shared<const catalogo::Texture>(catalogo::Texture{9, 342, 513}));
  h.frame();
  // The picture replaces the letter's glyph quads with one rounded textured shape.
  bool textured = false;
  // Texture id 9 exists just as a number here; finding it in a draw command shows the poster used
  // it.
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
    for (auto& cmd : ImGui::GetDrawData()->CmdLists[l]->CmdBuffer)
      textured |= cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<intptr_t>(9));
  EXPECT_TRUE(textured);
  EXPECT_NE(ImGui::GetDrawData()->TotalVtxCount, vertices_with_initials);
}

}  // namespace
}  // namespace tela
