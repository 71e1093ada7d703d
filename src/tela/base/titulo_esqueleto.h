#pragma once
// The window's title card, drawn where a page has no screen of its own yet. GUI thread only.
struct ImGuiContext;
namespace nucleo {
struct App;
}

namespace tela {
void draw_title_card(const nucleo::App& app, ImGuiContext* gui);
}
