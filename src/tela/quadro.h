#pragma once
// Draws one frame of the App. GUI thread only.
struct ImGuiContext;
namespace nucleo {
struct App;
}

namespace tela {
void draw_frame(const nucleo::App& app, ImGuiContext* gui);
}
