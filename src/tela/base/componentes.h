#pragma once
// The widget kit: the shared furniture of every screen. Each function draws at once in the
// current window and layout (camada.h) and keeps no state; hover values live in the
// adaptation layer, keyed by widget id. "Focused" flags are the App's own keyboard cursor.
// Colours are premultiplied (`Cor`). GUI thread only; the text helpers at the end are pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogo/imagens.h"
#include "tela/base/camada.h"
#include "tela/base/icones.h"

namespace tela {

// Circle of diameter d with the icon at d/2; an accent ring while focused and not hovered.
Response round_icon_button(Icon icon, float d, std::string_view tooltip_text, bool focused = false);
// Height 44, bold 15 label, optional 20-px icon (kNoIcon for none).
Response primary_button(uint8_t icon, std::string_view text, bool primary, bool focused = false);
// Height h, label 14 (bold when selected), optional 18-px icon.
Response pill_button(uint8_t icon, std::string_view text, bool selected, float h);
// Height 40 menu tab; 42 wide with an empty label (icon alone at 22).
Response tab_button(std::string_view text, Icon icon, bool selected);
// Height 28 chip, not clickable.
void draw_chip(uint8_t icon, std::string_view text, Cor colour);
// A rounded badge sized to its text; returns the rect (min, max).
std::pair<ImVec2, ImVec2> paint_badge(ImDrawList* dl, ImVec2 top_left, std::string_view text,
                                      bool live, float size);

// The text field `id`, drawn next in this frame, takes the keyboard in this frame rather than
// the next (ImGui's SetKeyboardFocusHere), so no frame in between sends keys to the page. It
// reads keys from the frame after; the window host holds them until then.
void take_keyboard_now(ImGuiID id);

// The search field's answer.
struct FieldResponse {
  Response box;
  bool changed = false;
  bool has_focus = false;
  bool gained_focus = false;
  bool lost_focus = false;
  bool submitted = false;  // left with Enter
};
// A rounded box with the search icon and a one-line text field editing `text`. The whole box
// is the field's target: a click over the text, at any height, puts the cursor there; a click
// anywhere else on the box gives it the keyboard with the cursor at the end. `focus_now`
// gives it the keyboard in this frame, the cursor at the end and nothing selected. Escape leaves
// the field and keeps the text. ImGui's Tab cycling never enters it.
FieldResponse search_field(std::string& text, std::string_view hint, std::string_view id,
                           float width, float height, bool focus_now = false);
// The font size the search field uses at a height: min(20, max(13, 0.36·height)).
float search_field_font_size(float height);

void paint_image_contain(ImDrawList* dl, const catalogo::Texture& tex, ImVec2 min, ImVec2 max);
// Cropped to fill; `anchor` 0 keeps the top, 0.5 crops evenly, 1 keeps the bottom.
void paint_image_cover(ImDrawList* dl, const catalogo::Texture& tex, ImVec2 min, ImVec2 max,
                       float corner, float anchor, float opacity);
// Texture coordinates of `paint_image_cover` (u0, v0, u1, v1).
ImVec4 image_cover_uv(float tw, float th, float rw, float rh, float anchor);

// One row elided with "…", left edge at x, vertically centred on y.
void paint_text_line(ImDrawList* dl, std::string_view text, Fonte f, Cor c, float x, float y,
                     float max_width);
// Wrapped to at most `max_rows` rows (the last cut with "…"), top at y; centred rows are
// centred on x. Returns the laid-out width and height.
ImVec2 paint_wrapped_text(ImDrawList* dl, std::string_view text, Fonte f, Cor c, float x, float top,
                          float wrap_width, size_t max_rows, bool centred);

Response section_heading(std::string_view text);  // bold 13, accent, letter spacing 1.5
Response menu_heading(std::string_view text);     // bold 12, accent, letter spacing 1

void paint_focus_highlight(ImDrawList* dl, ImVec2 min, ImVec2 max, float strength, float corner);
void paint_progress_bar(ImDrawList* dl, ImVec2 min, ImVec2 max, float fraction);
// Three-stop linear gradient as one mesh: c1 at 0, c2 at `middle`, c3 at 1.
void paint_gradient(ImDrawList* dl, ImVec2 min, ImVec2 max, Cor c1, Cor c2, float middle, Cor c3,
                    bool horizontal);

void draw_avatar(ImVec2 min, ImVec2 max, const catalogo::TextureHandle& photo,
                 std::string_view name);
// Full available width × 72.
Response settings_row(std::string_view title, std::string_view subtitle, Icon icon);

// Pure helpers.
// First letter or digit, upper-cased (full Unicode mapping); one space when none.
std::string title_initial(std::string_view text);
// Digits grouped by ".": 1234567 → 1.234.567.
std::string format_thousands(uint64_t n);

}  // namespace tela
