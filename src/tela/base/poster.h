#pragma once
// The poster widget of the details card and the series page: a rounded poster of a fixed
// size, asked from the image loader at the poster size (342), with the title's initial
// while the picture is missing. GUI thread only.
#include <optional>
#include <string>
#include <string_view>

#include "catalogo/imagens.h"

namespace tela {

// The address to show: the metadata's poster when there is one, else what the title-name
// look-up found (either may be absent).
std::optional<std::string> poster_address(const std::optional<std::string>& metadata_poster,
                                          const std::optional<std::string>& found_by_name);

// Allocates width × height in the current layout; draws the picture when it has arrived,
// else the initial. No address: the initial for good, and nothing is requested.
void draw_poster(catalogo::Images& images, std::string_view title,
                 const std::optional<std::string>& address, float width, float height);

}  // namespace tela
