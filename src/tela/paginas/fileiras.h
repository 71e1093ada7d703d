#pragma once
// The row pages' rows under the hero: a vertical scroll area that draws only the rows
// touching its view, each row a titled strip of cards that scrolls on its own, with arrow
// buttons that push it. Reports the card action and the favourite toggle of the frame.
// GUI thread; `row_visible` is pure.
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "nucleo/paginas/paginas.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

// A row is drawn while it touches the view (an edge counts).
bool row_visible(float top, float height, float view_top, float view_bottom);
// The height of a row of the kind: its card plus 52.
float row_height(nucleo::CardKind kind);

struct RowsResult {
  std::optional<nucleo::PageAction> action;
  std::optional<std::string> favourite;
};

// The rows in [min, max]; `navigate` brings the focused row and card into view.
RowsResult draw_page_rows(nucleo::App& app, ImVec2 min, ImVec2 max, const nucleo::PageRows& rows,
                          bool navigate);

}  // namespace tela::paginas
