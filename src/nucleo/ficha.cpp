/*
 * Clears the library's person and details fields and erases their pictures from the image cache by
 * key prefix. The exits nest: dismissing runs the card's close, which first runs the person
 * page's.
 */
#include "nucleo/ficha.h"

#include "base/devolucao.h"
#include "nucleo/app.h"

namespace nucleo {
namespace {

bool is_person_photo_key(std::string_view key) {
  return key.starts_with("632|");
}

}  // namespace

bool is_details_texture_key(std::string_view key) {
  return key.starts_with("1280|") || is_person_photo_key(key);
}

void close_person_page(App& app) {
  auto& lib = app.library;
  lib.person_id.reset();
  lib.person_details.reset();
  lib.person_photo.reset();
  lib.person_titles.clear();
  // Only the "632|" keys go; the card underneath stays open and keeps its "1280|" backdrops.
  std::erase_if(lib.images.cache, [](const auto& e) { return is_person_photo_key(e.first); });
}

void close_details_card(App& app) {
  auto& lib = app.library;
  close_person_page(app);
  lib.details_key.reset();
  lib.details.reset();
  lib.details_context = catalogo::NoOrigin{};
  std::erase_if(lib.images.cache, [](const auto& e) { return is_details_texture_key(e.first); });
  // The card's large pictures were freed above and on the workers that decoded them.
  base::ask_memory_return();
}

// The page is not changed here, so it still tells where the card was opened.
void dismiss_details_card(App& app) {
  close_details_card(app);
  if (app.ui.current_page == Page::Search) app.ui.focus_search = true;
}

}  // namespace nucleo
