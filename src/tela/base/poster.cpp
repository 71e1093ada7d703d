/*
 * Chooses a poster address by precedence and paints it in a hover-only box. The translucent
 * rounded fill goes down first, so the initial has a card behind it.
 */
#include "tela/base/poster.h"

#include "tela/base/componentes.h"

namespace tela {

std::optional<std::string> poster_address(const std::optional<std::string>& metadata_poster,
                                          const std::optional<std::string>& found_by_name) {
  // An empty string counts as absent, so a metadata poster of "" still gives way to the one found
  // by name.
  if (metadata_poster && !metadata_poster->empty()) return metadata_poster;
  if (found_by_name && !found_by_name->empty()) return found_by_name;
  return std::nullopt;
}

void draw_poster(catalogo::Images& images, std::string_view title,
                 const std::optional<std::string>& address, float width, float height) {
  Response r = allocate({width, height}, std::string("poster-") + std::string(title), Sense::Hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  fill_rect(dl, r.min, r.max, white_alpha(20), 14);
  if (address) {
    // This runs on each call; a frame without a texture falls through to the initial.
    if (auto tex = catalogo::get_or_request_image(images, *address, catalogo::kPosterSide)) {
      paint_image_cover(dl, *tex, r.min, r.max, 14, 0.5f, 1);
      return;
    }
  }
  const std::string initial = title_initial(title);
  const ImVec2 s = text_size(bold(64), initial);
  draw_text(dl, bold(64), {r.centre().x - s.x / 2, r.centre().y - s.y / 2}, cores::accent, initial);
}

}  // namespace tela
