#pragma once
// The adaptation layer over Dear ImGui 1.86 that every screen draws through.
//
// - Colours are premultiplied bytes (`Cor`), as the screens specify them; `im()` converts
//   to ImGui's straight alpha at the last moment.
// - Text goes through `Fonte` (face + size in points): measured and drawn with the nearest
//   baked size of the font ladder, elided with "…" or wrapped to a number of rows.
// - Widgets allocate their rect with `allocate` (in the current layout) or `interact` (at a
//   given rect). Both give a `Response`: hovered, click, secondary click (right button or a
//   long press: 0.5 s held under 6 points of movement), double click. ImGui's keyboard
//   navigation is off; "focused" is the App's own cursor, passed in by the caller.
// - Layouts: top-down, left-to-right, right-to-left, each optionally centring the cross
//   axis; `space(n)` moves along the main axis; child areas at given rectangles.
// - `animate_bool` is the hover animation keyed by id (linear, 0.14 s), asking for a repaint
//   while it moves.
// - Layers: windows are given a `Layer`; `end_gui_frame` stacks them in layer order (panels
//   < modal veil < modal windows < the "aviso" notice < pop-ups and tool tips; the opening
//   veil is painted on the foreground list above everything).
// - A record of the ids drawn in a frame, for the headless harness.
//
// A screen draws like this (and returns what the user asked for; the App applies it):
//
//   begin_area("lista-de-canais", {0, 68}, {400, h}, Layer::Panel);
//   begin_layout({16, 84}, {384, h}, {Flow::Down, 8});
//   section_heading("CANAIS");
//   if (pill_button(kNoIcon, "Todos", selected, 36).clicked) intent.category = 0;
//   end_layout();
//   end_area();
//
// The "aviso" notice is an area in Layer::Notice; pop-ups and tool tips stay above it.
//
// GUI thread only, inside a frame.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tela/base/letras.h"

namespace tela {

// ---- colours ----

struct Cor {
  uint8_t r = 0, g = 0, b = 0, a = 0;  // premultiplied
  bool operator==(const Cor&) const = default;
};
constexpr Cor rgb(uint8_t r, uint8_t g, uint8_t b) {
  return {r, g, b, 255};
}
// An opaque colour at straight alpha `a`, stored premultiplied (rounded).
Cor with_alpha(Cor opaque, uint8_t a);
constexpr Cor white_alpha(uint8_t n) {
  return {n, n, n, n};
}
// Per byte a·(1−t) + b·t + 0.5, clamped and truncated.
Cor blend(Cor a, Cor b, float t);
// Per byte c·f + 0.5, clamped and truncated.
Cor fade(Cor c, float f);
// ImGui's packed colour (straight alpha).
ImU32 im(Cor c);

namespace cores {
constexpr Cor dark = rgb(11, 14, 20);
constexpr Cor accent = rgb(79, 227, 208);
constexpr Cor muted = rgb(168, 180, 192);
constexpr Cor live_red = rgb(255, 77, 79);
constexpr Cor white = rgb(255, 255, 255);
constexpr Cor black = rgb(0, 0, 0);
constexpr Cor transparent = {0, 0, 0, 0};
}  // namespace cores

// Corner radius: rounded to a whole number, clamped 0..255.
float radius(float r);

// ---- text ----

ImVec2 text_size(Fonte f, std::string_view text);
void draw_text(ImDrawList* dl, Fonte f, ImVec2 top_left, Cor c, std::string_view text);
// One row at most `max_width` wide; cut with "…" when longer.
std::string elide(Fonte f, std::string_view text, float max_width);
struct WrappedText {
  std::vector<std::string> rows;
  std::vector<float> row_widths;
  float width = 0, height = 0, line_height = 0;
};
// Wrapped at `wrap_width` (words, else anywhere), at most `max_rows` rows, the last row cut
// with "…" when text remains.
WrappedText wrap_text(Fonte f, std::string_view text, float wrap_width, size_t max_rows);
void draw_wrapped(ImDrawList* dl, const WrappedText& t, Fonte f, ImVec2 pos, Cor c, bool centred);

// ---- animation ----

// Moves linearly towards 1 while `condition` holds, towards 0 otherwise, over `seconds`.
float animate_bool(ImGuiID id, bool condition, float seconds = 0.14f);
float animate_bool(std::string_view id, bool condition, float seconds = 0.14f);
// Asks the window host for another frame after `ms` (no-op without a host).
void request_repaint_ms(int ms);

// ---- interaction ----

enum class Sense : uint8_t { Hover, Click };
struct Response {
  ImGuiID id = 0;
  ImVec2 min, max;
  bool hovered = false;
  bool clicked = false;            // primary click (released over the rect)
  bool secondary_clicked = false;  // right click or long press
  bool double_clicked = false;
  bool held = false;
  ImVec2 size() const { return {max.x - min.x, max.y - min.y}; }
  ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};
// Allocates `size` in the current layout and senses it under `id` (in ImGui's id stack).
Response allocate(ImVec2 size, std::string_view id, Sense sense);
// Senses a given rect without moving the layout.
Response interact(ImVec2 min, ImVec2 max, std::string_view id, Sense sense);
// Shows `text` as a tool tip while the response is hovered.
void tooltip(const Response& r, std::string_view text);

// ---- layout ----

enum class Flow : uint8_t { Down, Right, Left };
struct LayoutOptions {
  Flow flow = Flow::Down;
  float spacing = 0;    // between items along the flow
  bool centre = false;  // centre items across the flow (vertically in rows)
};
// Opens a layout over `rect`; items start at its top-left (top-right for Left).
void begin_layout(ImVec2 min, ImVec2 max, LayoutOptions o);
// Opens a layout at the current position, as wide as the available region.
void begin_layout_here(LayoutOptions o, float height = 0);
// Closes the layout and reports its extent to the enclosing window (for auto-size and
// scrolling). Returns the rect the items used.
ImVec2 end_layout();
// The next item's rect of `size` in the current layout (advances it).
ImVec2 place(ImVec2 size);
void space(float n);
// Space left in the current layout along and across the flow.
ImVec2 available();
ImVec2 layout_cursor();

// A label in a top-down layout: wrapped at the layout width (or not at all).
void label(std::string_view text, Fonte f, Cor c, bool wrap = true);

// ---- areas and layers ----

enum class Layer : uint8_t { Panel, ModalVeil, Modal, Notice, Popup };
// A fixed window at `rect`, without decoration, background or padding. Pair with end_area.
bool begin_area(std::string_view id, ImVec2 min, ImVec2 max, Layer layer, bool inputs = true,
                bool scroll = false);
void end_area();
// A child region at a given rect of the current window (scrolling optional).
bool begin_child_at(std::string_view id, ImVec2 min, ImVec2 max, bool horizontal_scroll,
                    bool vertical_scroll);
void end_child();
// Painter of a layer of its own, identified by `id`, covering the screen.
ImDrawList* layer_painter(std::string_view id, Layer layer);

// The modal window frame shared by the centred windows: dark fill, 24 radius, 1 px stroke
// white at alpha 20, a soft shadow, inner margin 28; auto-sized around a content width.
bool begin_modal_window(std::string_view id, float content_width);
void end_modal_window();

// ---- frame ----

// Hooks that run the two steps below around every ImGui frame of `gui`, and rebuild the
// font atlas (new characters, a new pixels-per-point) just before NewFrame. Installed by
// `install_fonts_and_theme`, so any frame loop gets them.
void install_frame_hooks(ImGuiContext* gui);
// Start of a frame, before anything is drawn: resets the per-frame records (and the GUI
// memory when the context changed). Runs once per frame however often it is called.
void begin_gui_frame();
// End of a frame, before ImGui::Render: stacks the windows by layer. Once per frame.
void end_gui_frame();

// The ids drawn this frame (recorded only while enabled; the harness turns it on).
void record_ids(bool on);
const std::vector<std::string>& drawn_ids();
// The first rect sensed under `id` in the recorded frame.
std::optional<std::pair<ImVec2, ImVec2>> drawn_rect(std::string_view id);

// Shapes.
void fill_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Cor c, float rounding = 0);
void stroke_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Cor c, float rounding, float width);
// A soft shadow under a rounded rect: offset, blur and colour.
void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset, float blur,
                  Cor c);

}  // namespace tela
