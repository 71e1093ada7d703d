#pragma once
// The band at the top of the row pages: the focused card's title, facts and synopsis over
// its backdrop (cross-faded when the title changes), else the page's own texts; the search
// box on the search page and the now-playing panel on the radios page. GUI thread; the
// texts and the backdrop steps are pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "catalogo/metadados.h"
#include "nucleo/estado_tela.h"
#include "nucleo/paginas/paginas.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

struct HeroText {
  std::string title, meta, blurb;
  bool rating = false;
  std::optional<nucleo::HeroTitle> lookup;
  bool operator==(const HeroText&) const = default;
};

// "Bom dia" 5-11, "Boa tarde" 12-17, "Boa noite" otherwise.
std::string_view greeting(int hour);
// The focused card's texts; `metadata` is the cached facts of a title source, if any.
HeroText hero_texts(const nucleo::HeroSource& source, const catalogo::TitleMetadata* metadata);
// The page's own texts when no card has the focus.
struct PageCounts {
  int hour = 12;
  size_t events = 0, live_events = 0;
  uint64_t titles = 0;
  size_t radios = 0;
};
HeroText page_hero_texts(nucleo::Page page, const PageCounts& counts);

// A new backdrop key: the current one becomes the previous (the older is dropped).
void set_hero_backdrop(nucleo::HeroBackdropState& s, const std::optional<std::string>& key,
                       double now);
struct BackdropLayer {
  std::string key;
  float opacity = 0;
  bool operator==(const BackdropLayer&) const = default;
};
// At most two layers, previous then current, each above 0.01 opacity.
std::vector<BackdropLayer> hero_backdrop_layers(const nucleo::HeroBackdropState& s, double now);

// Draws the band over [min, max] (max.y is the page bottom; the band is `height` high).
void draw_page_hero(nucleo::App& app, ImVec2 min, ImVec2 max, float height);

}  // namespace tela::paginas
