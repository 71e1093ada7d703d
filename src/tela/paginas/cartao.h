#pragma once
// One card of the row pages and of the title grid, painted at a rectangle its caller laid
// out: picture by kind (poster, landscape, section collage, match), badge, star, progress
// and texts, the hover hint and the pointing hand. GUI thread; the text helpers are pure.
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "nucleo/paginas/paginas.h"
#include "tela/base/camada.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

// The card's size and its picture's, by kind.
ImVec2 card_size(nucleo::CardKind kind);
ImVec2 card_picture_size(nucleo::CardKind kind);

// The hover hint by what the card does.
std::string_view hover_hint(const nucleo::PageAction& action, bool favourite);
// The teams of a match card's title, split at every " x ".
std::vector<std::string> split_match_title(std::string_view title);
// Texture coordinates (u0, v0, u1, v1) of a collage slot keeping the picture's aspect.
ImVec4 collage_uv(float image_w, float image_h, float slot_w, float slot_h);

// Paints `card` at [min, max] and senses it under `id`.
Response draw_page_card(nucleo::App& app, ImVec2 min, ImVec2 max, const nucleo::PageCard& card,
                        nucleo::CardKind kind, bool focused, std::string_view id);

}  // namespace tela::paginas
