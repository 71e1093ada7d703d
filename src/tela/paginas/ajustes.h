#pragma once
// The settings page: the about column at the left and, beside it, the settings rows in a
// scroll area, with the editor of the M3U address in place of its row while it is open.
// Drawing only: it reads the page the core built, edits the editor's text and reports
// the frame's answer, which the caller applies (nucleo/ajustes.h). GUI thread only.
#include <imgui.h>

#include <string>

#include "nucleo/ajustes.h"

namespace tela {

// Draws the page into the page area (`min`, `max`: below the top bar). `m3u_text` is the
// editor's buffer, edited while the editor is open. `escape_pressed`: Escape reached the
// program in this frame (the core may already have taken the keyboard from the field).
nucleo::SettingsAnswer draw_settings_page(const nucleo::SettingsPage& page, std::string& m3u_text,
                                          ImVec2 min, ImVec2 max, bool escape_pressed);

}  // namespace tela
