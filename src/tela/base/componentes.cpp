/*
 * Draws the shared buttons, headings, fields, rows and image painters that screens compose on top
 * of the adaptation layer. A widget takes its rect from `allocate`, turns the hover of the
 * resulting `Response` into a 0..1 value with `animate_bool`, blends its colours by that value and
 * hands the `Response` back for the caller to act on. The painters that receive a draw list work
 * on given coordinates and do not move the layout. Shapes go to the draw list back to front, so
 * the order of calls is the stacking order. Between frames the code relies on animation values
 * kept by id and on a set of pending cursor requests, which `search_field` fills and its callback
 * empties.
 */
#include "tela/base/componentes.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/texto.h"
#include "tela/base/texturas.h"

namespace tela {
namespace {

// Seconds for a full hover fade. It equals the default of `animate_bool` but is passed explicitly,
// so changing that default alone does not alter these widgets.
constexpr float kHover = 0.14f;

// Shifts both coordinates equally: a negative `by` on a rect's min and a positive one on its max
// enlarge the rect on every side.
ImVec2 grow(ImVec2 p, float by) {
  return {p.x + by, p.y + by};
}

// Letters drawn one by one with extra spacing after each.
ImVec2 spaced_size(Fonte f, std::string_view text, float spacing) {
  ImVec2 s = text_size(f, text);
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "É" is two bytes but
  // one letter.
  size_t chars = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  // Gaps lie only between letters: six letters at spacing 1.5 add 5 · 1.5 = 7.5. The count test
  // also keeps `chars - 1` from wrapping on empty text.
  if (chars > 1) s.x += spacing * static_cast<float>(chars - 1);
  return s;
}

void draw_spaced(ImDrawList* dl, Fonte f, ImVec2 pos, Cor c, std::string_view text, float spacing) {
  // Each letter at the width of the text before it plus the spacing so far, so rounding of
  // single-letter widths never adds up.
  size_t i = 0, n = 0;
  while (i < text.size()) {
    // Extends `j` to the next lead byte, so `substr` never cuts a multi-byte character in half.
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    const float x = i == 0 ? 0 : text_size(f, text.substr(0, i)).x;
    draw_text(dl, f, {pos.x + x + spacing * static_cast<float>(n), pos.y}, c,
              text.substr(i, j - i));
    ++n;
    i = j;
  }
}

// The text doubles as the widget id, so equal headings in one window need different ImGui id
// scopes to be told apart.
Response heading(std::string_view text, float size, float spacing) {
  const Fonte f = bold(size);
  const ImVec2 s = spaced_size(f, text, spacing);
  Response r = allocate(s, text, Sense::Hover);
  draw_spaced(ImGui::GetWindowDrawList(), f, r.min, cores::accent, text, spacing);
  return r;
}

// Pending "cursor to the end" requests of search fields, by ImGui id.
std::unordered_set<ImGuiID>& cursor_to_end() {
  // Lives as long as the program, because a request made before `InputText` is consumed inside its
  // callback. There is no lock: GUI thread only.
  static std::unordered_set<ImGuiID> s;
  return s;
}

// Runs inside `InputText` while the field is active. `erase` returns 1 only when a request was
// pending, so the cursor jumps once and later frames leave the user's cursor alone. Setting both
// selection ends to the same place also drops any selection.
int field_callback(ImGuiInputTextCallbackData* data) {
  auto* id = static_cast<ImGuiID*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && cursor_to_end().erase(*id)) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
  }
  return 0;
}

}  // namespace

// Call it before the field's `InputText`, with the same id that call will compute. The member
// comes from imgui_internal.h, which ImGui does not keep stable between versions.
void take_keyboard_now(ImGuiID id) {
  // What ImGui's navigation sets to enter a text field from the keyboard; read by the field's
  // own InputText call in this frame, cleared at the next.
  ImGui::GetCurrentContext()->NavActivateInputId = id;
}

// The icon's name is the id, so two buttons with the same icon need different id scopes or they
// share their hover animation.
Response round_icon_button(Icon icon, float d, std::string_view tip, bool focused) {
  Response r = allocate({d, d}, icon_name(icon), Sense::Click);
  const float t = animate_bool(r.id, r.hovered, kHover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c = r.centre();
  dl->AddCircleFilled(c, d / 2, im(blend(white_alpha(38), cores::white, t)), 48);
  // The ring gives way once the disc is half way to white. Radius d/2 - 1 with a stroke of 2 keeps
  // its outer edge on the disc's edge.
  if (focused && t < 0.5f) dl->AddCircle(c, d / 2 - 1, im(cores::accent), 48, 2);
  paint_icon(dl, icon, c, d / 2, blend(cores::white, cores::dark, t));
  tooltip(r, tip);
  return r;
}

Response primary_button(uint8_t icon, std::string_view text, bool primary, bool focused) {
  const Fonte f = bold(15);
  const ImVec2 ts = text_size(f, text);
  const bool has_icon = icon != kNoIcon;
  // 20 of margin on each side plus 26 for the icon and its gap. A 60 wide text with an icon gives
  // 126; the content is 86, so it starts at 63 - 43 = 20 from the left.
  const float w = ts.x + 40 + (has_icon ? 26 : 0);
  Response r = allocate({w, 44}, text, Sense::Click);
  // Focus drives the same animation as hover here, so no separate focus ring is drawn.
  const float t = animate_bool(r.id, r.hovered || focused, kHover);
  const Cor fill = blend(white_alpha(primary ? 235 : 38), cores::white, t);
  const Cor ink = primary ? cores::dark : blend(cores::white, cores::dark, t);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Only the painting grows, by up to 1.5 per side; `r` stays as allocated, so the click area and
  // the neighbours do not move.
  fill_rect(dl, grow(r.min, -1.5f * t), grow(r.max, 1.5f * t), fill, 10);
  const float content = ts.x + (has_icon ? 26 : 0);
  float x = r.centre().x - content / 2;
  const float cy = r.centre().y;
  if (has_icon) {
    paint_icon(dl, static_cast<Icon>(icon), {x + 10, cy}, 20, ink);
    x += 26;
  }
  draw_text(dl, f, {x, cy - ts.y / 2}, ink, text);
  return r;
}

Response pill_button(uint8_t icon, std::string_view text, bool selected, float h) {
  // The face is chosen before measuring, because bold and regular differ in width; selecting a
  // pill can therefore change its size and shift the items after it.
  const Fonte f = selected ? bold(14) : regular(14);
  const ImVec2 ts = text_size(f, text);
  const bool has_icon = icon != kNoIcon;
  Response r = allocate({ts.x + 32 + (has_icon ? 24 : 0), h}, text, Sense::Click);
  const float t = animate_bool(r.id, r.hovered, kHover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  fill_rect(dl, r.min, r.max, blend(white_alpha(38), cores::white, t), h / 2);
  if (selected && t < 0.5f) stroke_rect(dl, r.min, r.max, cores::accent, h / 2, 2);
  const Cor ink = blend(cores::white, cores::dark, t);
  float x = r.min.x + 16;
  const float cy = r.centre().y;
  if (has_icon) {
    paint_icon(dl, static_cast<Icon>(icon), {x + 9, cy}, 18, ink);
    x += 24;
  }
  draw_text(dl, f, {x, cy - ts.y / 2}, ink, text);
  return r;
}

Response tab_button(std::string_view text, Icon icon, bool selected) {
  const Fonte f = bold(15.5f);
  const ImVec2 ts = text.empty() ? ImVec2{} : text_size(f, text);
  // Without text the tab is a 42 wide icon and takes its id from the icon name. With text, the 56
  // is 40 up to the text plus 16 after it.
  const float w = text.empty() ? 42 : ts.x + 56;
  Response r = allocate({w, 40}, text.empty() ? icon_name(icon) : text, Sense::Click);
  const float t = animate_bool(r.id, r.hovered, kHover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected) fill_rect(dl, r.min, r.max, white_alpha(31), 20);
  // The hover fill goes over the selection fill, so a selected tab also ends up white. Its alpha
  // is the progress itself: t = 0.5 gives 128.
  if (t > 0.01f) {
    const auto a = static_cast<uint8_t>(std::round(t * 255));
    fill_rect(dl, grow(r.min, -t), grow(r.max, t), white_alpha(a), 20);
  }
  const Cor ink = blend(cores::white, cores::dark, t);
  if (text.empty()) {
    paint_icon(dl, icon, r.centre(), 22, ink);
  } else {
    const float cy = r.centre().y;
    paint_icon(dl, icon, {r.min.x + 24, cy}, 20, ink);
    draw_text(dl, f, {r.min.x + 40, cy - ts.y / 2}, ink, text);
  }
  return r;
}

void draw_chip(uint8_t icon, std::string_view text, Cor colour) {
  const Fonte f = bold(13.5f);
  const ImVec2 ts = text_size(f, text);
  const bool has_icon = icon != kNoIcon;
  // The response is used only for its rect; a chip reports nothing to the caller.
  Response r = allocate({ts.x + 20 + (has_icon ? 18 : 0), 28}, text, Sense::Hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  fill_rect(dl, r.min, r.max, white_alpha(20), 6);
  stroke_rect(dl, r.min, r.max, white_alpha(64), 6, 1);
  float x = r.min.x + 10;
  const float cy = r.centre().y;
  if (has_icon) {
    paint_icon(dl, static_cast<Icon>(icon), {x + 7, cy}, 14, colour);
    x += 18;
  }
  draw_text(dl, f, {x, cy - ts.y / 2}, colour, text);
}

// Paints at `p` without touching the layout and returns the rect, so the caller can place things
// next to it. Padding follows the font size: at s = 10 a 30 x 12 text gets a 44 x 18 badge with
// radius 9.
std::pair<ImVec2, ImVec2> paint_badge(ImDrawList* dl, ImVec2 p, std::string_view text, bool live,
                                      float s) {
  const Fonte f = bold(s);
  const ImVec2 ts = text_size(f, text);
  const ImVec2 max{p.x + ts.x + 1.4f * s, p.y + ts.y + 0.6f * s};
  const float r = (max.y - p.y) / 2;
  if (live) {
    fill_rect(dl, p, max, cores::live_red, r);
  } else {
    // `Cor` literals are premultiplied: this is `cores::dark` at alpha 204, and the stroke below
    // is `cores::accent` at alpha 102. No channel may exceed the alpha.
    fill_rect(dl, p, max, {9, 11, 16, 204}, r);
    stroke_rect(dl, p, max, {32, 91, 83, 102}, r, 1);
  }
  draw_text(dl, f, {(p.x + max.x - ts.x) / 2, (p.y + max.y - ts.y) / 2}, cores::white, text);
  return {p, max};
}

float search_field_font_size(float height) {
  // A height of 44 gives 15.84; heights under about 36 stay at 13 and those above about 55 at 20.
  return std::min(20.0f, std::max(13.0f, 0.36f * height));
}

FieldResponse search_field(std::string& text, std::string_view hint, std::string_view id,
                           float width, float height, bool focus_now) {
  FieldResponse out;
  // The box has an id of its own, distinct from the text field's, and senses hover only; the click
  // handling further down is done by hand.
  out.box = allocate({width, height}, std::string(id) + "-caixa", Sense::Hover);
  const ImVec2 min = out.box.min, max = out.box.max;
  std::string label = "##";
  label += id;
  // Must match the id `InputText` computes from the same label, so nothing may push or pop the id
  // stack between here and that call.
  const ImGuiID field_id = ImGui::GetID(label.c_str());
  // Taken before Escape or `InputText` can change the active item; the end of the function
  // compares against it to report focus gained or lost.
  const bool focused_before = ImGui::GetActiveID() == field_id;
  const float fsz = search_field_font_size(height);
  ImDrawList* dl = ImGui::GetWindowDrawList();

  // Escape leaves the field and keeps the text (ImGui would restore the text it had when
  // the field was entered).
  if (focused_before && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    ImGui::ClearActiveID();

  // Read again because Escape may just have released the field.
  const bool active_now = ImGui::GetActiveID() == field_id;
  std::string foco(id);
  foco += "foco";
  // `focus_now` counts as active already, since `InputText` takes the keyboard only later in this
  // call.
  const float f = animate_bool(foco, active_now || focus_now, kHover);
  fill_rect(dl, min, max, white_alpha(static_cast<uint8_t>(31 + std::min(255.0f, 7 * f))), 12);
  if (f > 0.01f) stroke_rect(dl, min, max, fade(cores::accent, f), 12, 2);
  paint_icon(dl, Icon::Buscar, {min.x + 20, (min.y + max.y) / 2}, 20, cores::muted);

  // The text field, without a frame of its own, spans the box's full height right of the
  // magnifier: a click above or below the line still lands in it, the cursor by x (a single
  // line ignores y). Its text sits at the box's vertical centre.
  const ImVec2 field_min{min.x + 38, min.y};
  // Keeps the width at 1 or more in a very narrow box; ImGui reads a negative item width as an
  // offset from the right edge.
  const ImVec2 field_max{std::max(field_min.x + 1, max.x - 12), max.y};
  ImFont* font = font_for(regular(fsz));
  ImGui::PushFont(font);
  // The baked font is only the nearest size, so the window scale makes up the difference: a 16
  // font shown at 15.84 needs 0.99.
  ImGui::SetWindowFontScale(fsz / (font->FontSize * ImGui::GetIO().FontGlobalScale));
  const float line_h = ImGui::GetFontSize();
  ImGui::SetCursorScreenPos(field_min);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, std::max(0.0f, (height - line_h) / 2)});
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
  ImGui::PushItemWidth(field_max.x - field_min.x);
  ImGui::PushAllowKeyboardFocus(false);  // the program's key handler owns Tab
  // The rest of the box (the magnifier, the right margin) is the same target: a click there
  // gives the field the keyboard with the cursor at the end. ImGui would drop an active field
  // on a click outside it, so it is let go first and taken again at once.
  const bool clicked_beside = out.box.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                              !ImGui::IsMouseHoveringRect(field_min, field_max);
  if (out.box.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  if (clicked_beside && ImGui::GetActiveID() == field_id) ImGui::ClearActiveID();
  // Both requests must be in place before `InputText` runs, as it reads the first on entry and its
  // callback the second.
  if (focus_now || clicked_beside) {
    take_keyboard_now(field_id);
    cursor_to_end().insert(field_id);
  }
  // The callback gets a pointer to this local, which is enough because it is called only during
  // `InputText`.
  ImGuiID user = field_id;
  out.changed = ImGui::InputText(label.c_str(), &text, ImGuiInputTextFlags_CallbackAlways,
                                 field_callback, &user);
  // Asks about the last item, so it must directly follow `InputText`. Escape or a click elsewhere
  // also deactivates the field; requiring the Enter key keeps those from counting as a submit.
  out.submitted = ImGui::IsItemDeactivated() &&
                  (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                   ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
  ImGui::PopAllowKeyboardFocus();
  ImGui::PopItemWidth();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  // Goes back to 1, not to the scale in force before; a caller with its own window scale has to
  // set it again.
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  // Tested after `InputText` has updated `text`, so the hint disappears in the same frame as the
  // first character arrives.
  if (text.empty())
    draw_text(dl, regular(fsz), {min.x + 38, (min.y + max.y) / 2 - fsz / 2 - 1}, white_alpha(102),
              hint);
  // When a click beside the field releases it and it is taken again within this call, it was
  // active before and after, so neither a gain nor a loss is reported.
  out.has_focus = ImGui::GetActiveID() == field_id;
  out.gained_focus = out.has_focus && !focused_before;
  out.lost_focus = !out.has_focus && focused_before;
  return out;
}

ImVec4 image_cover_uv(float tw, float th, float rw, float rh, float anchor) {
  const float a = rw / std::max(rh, 1.0f);
  const float r = tw / std::max(th, 1.0f);
  if (a < r) {
    const float k = a / r;
    const float u0 = (1 - k) / 2;
    return {u0, 0, u0 + k, 1};
  }
  const float k = r / a;
  const float v0 = (1 - k) * anchor;
  return {0, v0, 1, v0 + k};
}

void paint_image_contain(ImDrawList* dl, const catalogo::Texture& tex, ImVec2 min, ImVec2 max) {
  if (tex.width == 0 || tex.height == 0) return;
  const float w = static_cast<float>(tex.width), h = static_cast<float>(tex.height);
  // The smaller scale makes both sides fit: 400 x 200 in a 100 square gives 0.25, so 100 x 50 with
  // 25 free above and below. Small images are enlarged. The size test above prevents a division by
  // zero.
  const float s = std::min((max.x - min.x) / w, (max.y - min.y) / h);
  const ImVec2 size{w * s, h * s};
  const ImVec2 p{(min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2};
  dl->AddImage(im_texture(tex), p, {p.x + size.x, p.y + size.y});
}

void paint_image_cover(ImDrawList* dl, const catalogo::Texture& tex, ImVec2 min, ImVec2 max,
                       float corner, float anchor, float opacity) {
  const ImVec4 uv = image_cover_uv(static_cast<float>(tex.width), static_cast<float>(tex.height),
                                   max.x - min.x, max.y - min.y, anchor);
  // Clamped before the cast, since converting an out-of-range float to `uint8_t` is undefined. The
  // alpha tints the image through white, leaving its colours alone.
  const auto a = static_cast<uint8_t>(std::clamp(std::round(opacity * 255), 0.0f, 255.0f));
  dl->AddImageRounded(im_texture(tex), min, max, {uv.x, uv.y}, {uv.z, uv.w}, im(white_alpha(a)),
                      radius(corner));
}

// `y` is the vertical centre of the row, not its top; `x` is the left edge.
void paint_text_line(ImDrawList* dl, std::string_view text, Fonte f, Cor c, float x, float y,
                     float max_width) {
  if (text.empty()) return;
  const std::string row = elide(f, text, std::max(10.0f, max_width));
  const ImVec2 s = text_size(f, row);
  draw_text(dl, f, {x, y - s.y / 2}, c, row);
}

// Returns the wrapped size so that the caller can put the next item below.
ImVec2 paint_wrapped_text(ImDrawList* dl, std::string_view text, Fonte f, Cor c, float x, float top,
                          float wrap_width, size_t max_rows, bool centred) {
  const WrappedText t = wrap_text(f, text, std::max(10.0f, wrap_width), max_rows);
  if (!t.rows.empty()) draw_wrapped(dl, t, f, {x, top}, c, centred);
  return {t.width, t.height};
}

Response section_heading(std::string_view text) {
  return heading(text, 13, 1.5f);
}
Response menu_heading(std::string_view text) {
  return heading(text, 12, 1);
}

// `s` is the strength of the highlight, usable directly as an animation value: at 1 the fill has
// alpha 38 and the stroke the full accent.
void paint_focus_highlight(ImDrawList* dl, ImVec2 min, ImVec2 max, float s, float corner) {
  if (s <= 0.01f) return;
  fill_rect(dl, min, max, white_alpha(static_cast<uint8_t>(std::clamp(38 * s, 0.0f, 255.0f))),
            corner);
  stroke_rect(dl, min, max, fade(cores::accent, s), corner, 3);
}

void paint_progress_bar(ImDrawList* dl, ImVec2 min, ImVec2 max, float fraction) {
  const float r = (max.y - min.y) / 2;
  fill_rect(dl, min, max, white_alpha(51), r);
  const float right = min.x + std::clamp(fraction, 0.0f, 1.0f) * (max.x - min.x);
  // A filled part of half a point or less is skipped: on a 200 wide bar 0.002 is 0.4 and draws
  // nothing, while 0.25 draws 50.
  if (right - min.x > 0.5f) fill_rect(dl, min, {right, max.y}, cores::accent, r);
}

void paint_gradient(ImDrawList* dl, ImVec2 min, ImVec2 max, Cor c1, Cor c2, float middle, Cor c3,
                    bool horizontal) {
  const float stops[3] = {0, middle, 1};
  const Cor cols[3] = {c1, c2, c3};
  // The font atlas's white pixel lets plain vertex colours show without switching texture.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Two quads sharing the middle edge: 12 indices, 6 vertices. The writes below must match these
  // counts exactly.
  dl->PrimReserve(12, 6);
  // Read after `PrimReserve`, which may restart the vertex numbering when 16-bit indices would
  // overflow.
  const ImDrawIdx base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (int i = 0; i < 3; ++i) {
    const ImU32 col = im(cols[i]);
    if (horizontal) {
      const float x = min.x + stops[i] * (max.x - min.x);
      dl->PrimWriteVtx({x, min.y}, uv, col);
      dl->PrimWriteVtx({x, max.y}, uv, col);
    } else {
      const float y = min.y + stops[i] * (max.y - min.y);
      dl->PrimWriteVtx({min.x, y}, uv, col);
      dl->PrimWriteVtx({max.x, y}, uv, col);
    }
  }
  // Walks the vertices as a strip: 012, 123, 234, 345. The winding alternates, which is fine as
  // ImGui's standard backends draw without culling.
  for (int t = 0; t < 4; ++t) {
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + t));
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + t + 1));
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + t + 2));
  }
}

void draw_avatar(ImVec2 min, ImVec2 max, const catalogo::TextureHandle& photo,
                 std::string_view name) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float w = max.x - min.x;
  const ImVec2 c{(min.x + max.x) / 2, (min.y + max.y) / 2};
  dl->AddCircleFilled(c, w / 2, im(white_alpha(26)), 48);
  if (photo) {
    // A corner of half the width turns a square rect into a circle; the 0.15 anchor crops a tall
    // photo mostly from the bottom.
    paint_image_cover(dl, *photo, min, max, w / 2, 0.15f, 1);
    return;
  }
  const std::string initial = title_initial(name);
  const Fonte f = bold(0.36f * w);
  const ImVec2 s = text_size(f, initial);
  draw_text(dl, f, {c.x - s.x / 2, c.y - s.y / 2}, cores::muted, initial);
}

Response settings_row(std::string_view title, std::string_view subtitle, Icon icon) {
  // Takes the width left in the layout, at least 1, with the title as id.
  Response r = allocate({std::max(1.0f, available().x), 72}, title, Sense::Click);
  const float t = animate_bool(r.id, r.hovered, kHover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (t > 0.01f)
    fill_rect(dl, r.min, r.max, white_alpha(static_cast<uint8_t>(std::round(t * 255))), 12);
  const Cor title_c = blend(cores::white, cores::dark, t);
  const Cor sub_c = blend(cores::muted, {8, 11, 15, 191}, t);
  // The icon switches colour at the half-way point, while the two texts blend gradually.
  paint_icon(dl, icon, {r.min.x + 30, r.centre().y}, 24, t > 0.5f ? cores::dark : cores::accent);
  draw_text(dl, bold(18), {r.min.x + 60, r.min.y + 14}, title_c, title);
  draw_text(dl, regular(15), {r.min.x + 60, r.min.y + 40}, sub_c, subtitle);
  return r;
}

// ---- pure helpers ----

std::string title_initial(std::string_view text) {
  // Finds the first letter or digit and returns it in upper case as UTF-8, skipping spaces and
  // punctuation: "(élan" gives "É". The result can be several characters long, and is a single
  // space when nothing qualifies.
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      // On an invalid sequence only one byte is skipped, so the scan still advances and picks up
      // at the next valid character.
      ++i;
      continue;
    }
    i += static_cast<size_t>(n);
    bool ok = base::is_letter_or_number(static_cast<char32_t>(cp));
    if (!ok) continue;
    // Upper case with the full mapping: the few letters whose upper case is longer.
    switch (cp) {
      // `utf8proc_toupper` maps one code point to one code point, so upper cases that need several
      // are listed by hand.
      case 0x00DF:
        return "SS";
      case 0xFB00:
        return "FF";
      case 0xFB01:
        return "FI";
      case 0xFB02:
        return "FL";
      case 0xFB03:
        return "FFI";
      case 0xFB04:
        return "FFL";
      case 0xFB05:
      case 0xFB06:
        return "ST";
      case 0x0149:
        // The hex escape ends at the N because N is not a hex digit; a letter from A to F there
        // would be read as part of the escape.
        return "\xCA\xBCN";
      case 0x0587:
        return "\xD4\xB5\xD5\x92";
      default:
        break;
    }
    // Four bytes hold the longest UTF-8 sequence. No terminator is written, hence the string is
    // built with `len`.
    utf8proc_uint8_t buf[4];
    const auto len = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  }
  return " ";
}

std::string format_thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // and the 5, giving 1.234.567. `i > 0` avoids a leading dot on 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

}  // namespace tela
