#pragma once
// The top bar: the product mark, the menu tabs that switch the screen, the radio on-air
// indicator (while a radio plays), the settings tab and the clock (UTC−3). Drawing takes
// a `TopBarView` and returns what the user chose; `page_choice_effect` says what the App
// does with a chosen page. GUI thread only (the effect rules are pure).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "tela/base/icones.h"

namespace tela {

// The `Page` values (one byte in the App).
namespace pagina {
constexpr uint8_t AoVivo = 0, Inicio = 1, Filmes = 2, Series = 3, Animes = 4, Doramas = 5,
                  Favoritos = 6, Adulto = 7, Eventos = 8, OnDemand = 9, Radios = 10, Buscar = 11,
                  Ajustes = 12;
}

struct MenuEntry {
  const char* text;
  uint8_t page;
  Icon icon;
};
// The menu in display order; "+18" only while the restricted list is unlocked.
std::vector<MenuEntry> menu_entries(bool restricted_unlocked);
// The tab shown selected: films, series, animes and doramas highlight "On Demand".
uint8_t highlighted_page(uint8_t page);

struct TopBarView {
  uint8_t page = 0;
  bool restricted_unlocked = false;
  std::optional<std::string> radio_name;  // while a radio plays
  int64_t now_unix = 0;                   // for the clock
};
struct TopBarIntent {
  std::optional<uint8_t> chosen_page;  // the last choice of the frame
  bool stop_radio = false;
};

// What choosing `chosen` on `current` does, in this order: set the list-visible flag (live
// TV), close the details card (always), then either go back to the screen's start (same
// page: open series, grid mode and focus cleared) or switch screens; the search screen,
// chosen again or not, focuses its field.
struct PageChoiceEffect {
  bool set_list_visible = false;
  bool close_details_card = true;
  bool reset_to_start = false;
  std::optional<uint8_t> set_screen;
  bool focus_search = false;
};
PageChoiceEffect page_choice_effect(uint8_t current, uint8_t chosen);

// The panel "menu-topo" (68 high across the top) with the bar inside; asks for a repaint
// within 20 s so the clock stays current. `overlay` paints the dark gradient for video.
TopBarIntent show_top_bar(const TopBarView& view, bool overlay);
// The bar in the rect (min, max).
TopBarIntent draw_top_bar(const TopBarView& view, bool overlay, ImVec2 min, ImVec2 max);
// The radio indicator's animated bars in a square.
void paint_sound_bars(ImDrawList* dl, ImVec2 min, ImVec2 max, int bars);
// Bar i's x offset, width and height fraction at time t (pure, for tests).
struct SoundBar {
  float x = 0, width = 0, height_fraction = 0;
};
SoundBar sound_bar(int i, int bars, float rect_width, float t);

}  // namespace tela
