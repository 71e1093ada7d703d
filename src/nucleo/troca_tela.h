#pragma once
// Screen switching and the window modes. `set_screen` is the one way the user's navigation
// changes the page: it ends or saves what the page left was doing, resets the pages'
// navigation state and starts, once, the loads of the page entered. GUI thread.
#include <string>

#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;
class ScreenServices;

// The App's screen services, or a shared default set when none were installed.
ScreenServices& screen_services(App& app);

void set_screen(App& app, Page page);
// The title player's way back (its back arrow and Escape): an episode goes to the series
// page and reopens its series when the series list has it (names equal byte for byte); a
// film goes to the films page. Nothing without a current title.
void leave_title_player(App& app);
// Normal window ↔ small always-on-top window without decorations (400 × 225).
void toggle_compact_window(App& app);
// Full screen on when the window is not in full screen (or doesn't say), off otherwise.
void toggle_fullscreen(App& app);

// Toggles a channel's favourite mark, saves "favoritos.txt" and rebuilds the live list;
// the main and second screens' rows follow their channels by name.
void toggle_favourite_channel(App& app, const std::string& name);
// Toggles an on-demand title's favourite mark (appended when new) and saves the whole
// list to "favoritos-vod.txt", one key per line.
void save_vod_favourites(App& app, const std::string& key);

}  // namespace nucleo
