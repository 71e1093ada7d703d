#pragma once
// Fonts and the dark theme. The two faces ("sistema" and "sistema-forte") come from Open
// Sans Regular and Semibold, falling back to DejaVu Sans; a face that can't be read is
// skipped and ImGui's built-in font stands in. GUI thread only.
struct ImGuiContext;
struct ImFont;

namespace tela {

void install_fonts_and_theme(ImGuiContext* gui);

// The faces as installed (nullptr until installed, or when the file was missing).
ImFont* font_sistema();
ImFont* font_sistema_forte();

}  // namespace tela
