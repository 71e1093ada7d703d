#pragma once
// Fonts: the two faces every text uses and the ladder of baked sizes.
//
// "sistema" is Open Sans Regular and "sistema-forte" Open Sans Semibold, each with DejaVu
// Sans merged in for the symbols Open Sans lacks; a face whose file can't be read is
// skipped (ImGui's built-in font stands in, and "forte" falls back to "sistema"). ImGui 1.86
// draws a font crisply only at the size it was baked at, so each face has a ladder of about
// 25 sizes × pixels-per-point and a text is drawn with the nearest rung, scaled to the exact
// size asked for. A rung is baked the first time a text asks for it (start-up bakes only
// what the first screen draws), at the start of the next frame. Characters outside the baked ranges
// are noted when a text is measured or drawn and added to the atlas at the start of the next frame;
// a change of pixels-per-point (the window's, times the interface zoom) rebuilds the ladder the
// same way, and ImGui's global font scale is kept at 1 / pixels-per-point so the text ImGui
// lays out itself (tool tips, text fields) is in points too.
//
// GUI thread only. `prepare_fonts` runs where the atlas may change: between frames, just
// before NewFrame (a context hook installed with the theme does it).
#include <cstdint>
#include <string_view>

struct ImGuiContext;
struct ImFont;

namespace tela {

enum class Face : uint8_t { Sistema, Forte };

// A face and a size in GUI points.
struct Fonte {
  Face face = Face::Sistema;
  float size = 15.0f;
};
constexpr Fonte regular(float size) {
  return {Face::Sistema, size};
}
constexpr Fonte bold(float size) {
  return {Face::Forte, size};
}

// What was read at installation (for tests and the report).
struct FontStatus {
  bool sistema = false;        // Open Sans Regular read
  bool sistema_forte = false;  // Open Sans Semibold read
  bool dejavu = false;         // DejaVu Sans read (merged into both)
  int baked_sizes = 0;         // rungs of the ladder per face
  int atlas_builds = 0;        // times the atlas was baked, over the whole run
};

// The baked font nearest to `size` points for `face`. Never null once fonts are installed.
ImFont* font_for(Fonte f);

// Installs the faces into the current context's atlas (only when the atlas is not locked);
// running it again keeps one copy of each. Part of `install_fonts_and_theme`.
void install_fonts(ImGuiContext* gui);
// Rebuilds the atlas when new characters were met or pixels-per-point changed; uploads it
// again into the same GL texture when one exists. Returns true when it rebuilt.
bool prepare_fonts(float pixels_per_point);
FontStatus font_status();

// Notes every character of `text` that the baked fonts lack (cheap for plain Latin-1).
void note_characters(std::string_view text);
// True when the frame being built asked for a size or characters not baked yet: it drew them
// scaled or missing, and the next frame (after `prepare_fonts`) draws them exactly.
bool fonts_missed();
// How the font texture is (re)uploaded; the window host's GL back end by default, a no-op
// in the headless harness.
using FontUploader = void (*)();
void set_font_uploader(FontUploader uploader);

// Fonts, then the theme (tema.cpp). Runs when the shell is created and again when the App
// is built; twice gives the same result.
void install_fonts_and_theme(ImGuiContext* gui);

// Legacy accessors: the baked 15-point faces.
ImFont* font_sistema();
ImFont* font_sistema_forte();

}  // namespace tela
