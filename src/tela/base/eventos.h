#pragma once
// The events page until its card rows exist: the sports agenda as plain text, one row
// title per section and one line per match. GUI thread only.
#include <string>
#include <vector>

struct ImGuiContext;
namespace nucleo {
struct App;
}

namespace tela {

struct EventsPageRow {
  std::string title;
  std::vector<std::string> lines;  // "Casa x Fora · Liga · 21:30 · Canal" (placar when live)
};

// The rows of the events page, from the App's agenda.
std::vector<EventsPageRow> events_page_rows(const nucleo::App& app);

void draw_events_page(const nucleo::App& app, ImGuiContext* gui, float top);

}  // namespace tela
