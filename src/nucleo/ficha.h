#pragma once
// Leaving the details card and the person page. Every way out (the back buttons, Esc from
// the keyboard, the web remote or the phone, the top bar) goes through these, so the large
// pictures only these pages use (backdrops at 1280, person photos at 632) leave the
// texture cache with them. GUI thread.
#include <string_view>

namespace nucleo {

struct App;

// Closes the card and its person page, and frees the backdrops and large photos.
void close_details_card(App& app);
// The user closed the card (Esc, its back button): on Buscar the search field takes the
// keyboard back, so what is typed next searches instead of acting as a shortcut.
void dismiss_details_card(App& app);
// Closes the person page only (back to the card), and frees the large photos.
void close_person_page(App& app);
// Textures the card frees on closing: "1280|…" and "632|…".
bool is_details_texture_key(std::string_view key);

}  // namespace nucleo
