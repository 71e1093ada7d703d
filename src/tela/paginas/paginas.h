#pragma once
// The library pages under the top bar: picks what the frame shows (person page, details
// card, series page, rows, settings or grid), lays out its areas, draws it and applies what
// it reported in the same frame. GUI thread; the choices and texts below are pure.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "nucleo/estado_tela.h"
#include "tela/paginas/ficha.h"
#include "tela/paginas/serie.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

enum class PageView : uint8_t { Person, Details, Series, Rows, Settings, Grid };
PageView choose_view(bool details_open, bool person_open, bool series_open, nucleo::Page page,
                     bool grid_mode);

// True when this frame's input holds an arrow key (the keyboard moves the focus then).
bool arrow_key_pressed(const nucleo::App& app);

// 128 on the search page, else 0.3 of the area's height within 150..230.
float hero_height(nucleo::Page page, float area_height);

struct EmptyRowsState {
  nucleo::Page page = nucleo::Page::Home;
  std::string_view search_text;
  bool events_loaded = false, events_failed = false;
  bool radios_empty = true, radios_loading = false;
};
// What an empty row page says.
std::string_view empty_rows_message(const EmptyRowsState& s);

// Applied after drawing, each on the App.
void apply_details_action(nucleo::App& app, DetailsAction action);
void apply_person_action(nucleo::App& app, DetailsAction action);
void apply_series_result(nucleo::App& app, const SeriesPageResult& r);

// A row page: hero, rows (or the empty message) and what they reported, applied.
void draw_rows_page(nucleo::App& app, ImVec2 min, ImVec2 max);

// The pages not drawn here: the settings page and, until they exist, the rows and the grid.
struct PageDrawers {
  std::function<void(nucleo::App&, ImVec2, ImVec2)> settings;
  std::function<void(nucleo::App&, ImVec2, ImVec2)> rows;
  std::function<void(nucleo::App&, ImVec2, ImVec2)> grid;
};

// Draws the page area [min, max] for the current page.
void draw_page_content(nucleo::App& app, ImVec2 min, ImVec2 max, const PageDrawers& drawers);

}  // namespace tela::paginas
