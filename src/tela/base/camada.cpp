/*
 * Gives the screens their drawing and input primitives on top of ImGui: colours, text, hit tests,
 * flow layouts and windows sorted by layer. Layouts, animations, the current press and the
 * registered windows live in one `FrameState`. Context hooks drive the frame: fonts are prepared
 * before NewFrame, the per-frame lists are cleared after it, and windows are put in layer order
 * before EndFrame. In between, a screen opens an area and a layout, `place` hands out positions
 * and `interact` tests the rects. Begin and end calls must pair up and nest.
 */
#include "tela/base/camada.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "janela/janela.h"
#include "tela/base/icones.h"
#include "tela/base/texturas.h"

namespace tela {
namespace {

// Clamps before the cast, because converting an out-of-range float to a byte is undefined. The
// cast truncates, which is why callers add 0.5 first.
uint8_t clamp_byte(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

struct LayoutState {
  LayoutOptions o;
  ImVec2 min, max, cursor;
  // Starts inverted, so the first placed item sets both corners through ImMin and ImMax. The
  // values mean nothing until `any` is true.
  ImVec2 used_min{FLT_MAX, FLT_MAX}, used_max{-FLT_MAX, -FLT_MAX};
  bool any = false;
  bool nested = false;  // opened at the parent's cursor: the parent advances past it
};

struct Anim {
  float value = 0;
  double time = 0;
};

// One slot is enough because a single widget is held at a time. `fired` is set both by a drag and
// by a completed long press; a negative `start` tells the long press apart, and that case alone
// cancels the click on release.
struct LongPress {
  ImGuiID id = 0;
  double start = 0;
  ImVec2 pos;
  bool fired = false;
};

// `layouts`, `windows`, `ids` and `rects` last one frame. `anims` and `press` carry over between
// frames and are dropped when the ImGui context changes.
struct FrameState {
  std::vector<LayoutState> layouts;
  std::unordered_map<ImGuiID, Anim> anims;
  LongPress press;
  std::vector<std::pair<ImGuiWindow*, Layer>> windows;
  std::vector<std::string> ids;
  // The sensed rect of each id drawn, for the harness to aim clicks.
  std::vector<std::pair<std::string, std::pair<ImVec2, ImVec2>>> rects;
  bool recording = false;
  ImGuiContext* context = nullptr;  // the state above belongs to this context
  int begun_frame = -1, ended_frame = -1;
};

FrameState& st() {
  static FrameState s;
  return s;
}

constexpr double kLongPressSeconds = 0.5;
constexpr float kLongPressSlop = 6.0f;

// U+FE0F and U+FE0E (emoji / text presentation selectors) have no glyph: drop them rather
// than draw the fallback box.
std::string_view visible(std::string_view text, std::string& storage) {
  // Both selectors begin with these two bytes, so ordinary text returns at once without a copy.
  // Otherwise the result points into `storage`, which the caller must keep alive as long as it
  // uses the view.
  if (text.find("\xEF\xB8") == std::string_view::npos) return text;
  storage.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() + 0 && text.compare(i, 3, "\xEF\xB8\x8F") == 0) {
      // Skips two bytes here and the third through the loop's own increment.
      i += 2;
      continue;
    }
    if (i + 2 < text.size() + 0 && text.compare(i, 3, "\xEF\xB8\x8E") == 0) {
      i += 2;
      continue;
    }
    storage += text[i];
  }
  return storage;
}

float measure(ImFont* font, float size, std::string_view t) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
}

void register_window(Layer layer) {
  st().windows.emplace_back(ImGui::GetCurrentWindow(), layer);
}

void record(std::string_view id) {
  if (st().recording) st().ids.emplace_back(id);
}

}  // namespace

// ---- colours ----

Cor with_alpha(Cor c, uint8_t a) {
  // Produces a premultiplied colour, rounding to nearest and ignoring the alpha `c` had. White at
  // alpha 102 becomes 102 in all four channels: (255 * 102 + 127) / 255 = 102.
  auto m = [&](uint8_t v) { return static_cast<uint8_t>((v * a + 127) / 255); };
  return {m(c.r), m(c.g), m(c.b), a};
}

Cor blend(Cor a, Cor b, float t) {
  auto m = [&](uint8_t x, uint8_t y) { return clamp_byte(x * (1 - t) + y * t + 0.5f); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

Cor fade(Cor c, float f) {
  // Scales alpha along with the colour channels, which keeps a premultiplied colour consistent.
  auto m = [&](uint8_t x) { return clamp_byte(x * f + 0.5f); };
  return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

ImU32 im(Cor c) {
  // Undoes the premultiplication, since ImGui expects straight alpha. The early return also avoids
  // dividing by zero. For 102 at alpha 102, (26010 + 51) / 102 gives 255 again; the min catches
  // channels larger than their alpha.
  if (c.a == 0) return 0;
  auto un = [&](uint8_t v) { return static_cast<ImU32>(std::min(255, (v * 255 + c.a / 2) / c.a)); };
  return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}

float radius(float r) {
  return std::clamp(std::round(r), 0.0f, 255.0f);
}

// ---- text ----

ImVec2 text_size(Fonte f, std::string_view text) {
  std::string storage;
  // Strips the same selectors as `draw_text`, so a measured size matches what is drawn.
  text = visible(text, storage);
  note_characters(text);
  ImFont* font = font_for(f);
  return font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* dl, Fonte f, ImVec2 pos, Cor c, std::string_view text) {
  if (text.empty() || c.a == 0) return;
  std::string storage;
  text = visible(text, storage);
  note_characters(text);
  dl->AddText(font_for(f), f.size, pos, im(c), text.data(), text.data() + text.size());
}

std::string elide(Fonte f, std::string_view text, float max_width) {
  std::string storage;
  text = visible(text, storage);
  ImFont* font = font_for(f);
  if (measure(font, f.size, text) <= max_width) return std::string(text);
  const float ell = measure(font, f.size, "…");
  // Code point boundaries; the widths of prefixes grow with them, so search.
  std::vector<size_t> cuts;
  // A byte of the form 10xxxxxx continues a UTF-8 character; cutting elsewhere never splits one.
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
  size_t lo = 0, hi = cuts.size();  // answer in [0, hi)
  // Binary search in which `lo` is the longest prefix known to fit with the ellipsis and `hi` the
  // shortest known or assumed not to. The whole text was already ruled out above. Prefix 0 is
  // empty, so when nothing fits the result is the ellipsis alone.
  while (lo + 1 < hi) {
    size_t mid = (lo + hi) / 2;
    if (measure(font, f.size, text.substr(0, cuts[mid])) + ell <= max_width)
      lo = mid;
    else
      hi = mid;
  }
  std::string out(text.substr(0, cuts.empty() ? 0 : cuts[lo]));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "…";
}

WrappedText wrap_text(Fonte f, std::string_view text, float wrap_width, size_t max_rows) {
  WrappedText out;
  std::string storage;
  text = visible(text, storage);
  note_characters(text);
  ImFont* font = font_for(f);
  // ImGui's wrapping takes a scale relative to the font's own size, not a size in pixels.
  const float scale = f.size / font->FontSize;
  out.line_height = f.size;
  const char* s = text.data();
  const char* e = text.data() + text.size();
  while (s < e && out.rows.size() < max_rows) {
    const char* para_end = std::find(s, e, '\n');
    const char* line_end = font->CalcWordWrapPositionA(scale, s, para_end, wrap_width);
    if (line_end <= s) {  // not even one character fits: take one anyway
      // Guarantees progress: without at least one character taken, a very narrow width would loop
      // forever. The continuation bytes go with it so the character stays whole.
      line_end = s + 1;
      while (line_end < para_end && (static_cast<unsigned char>(*line_end) & 0xC0) == 0x80)
        ++line_end;
    }
    std::string_view row(s, static_cast<size_t>(line_end - s));
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    s = line_end;
    while (s < para_end && (*s == ' ' || *s == '\t')) ++s;
    if (s == para_end && s < e) ++s;  // past the line break
    if (out.rows.size() + 1 == max_rows && s < e) {
      // Last row allowed and text remains: cut the rest with "…".
      std::string rest(row.data(), static_cast<size_t>(e - row.data()));
      // Line breaks become spaces so the remainder fits on one row. With one row allowed, "a\nb"
      // gives "a b", and the ellipsis appears only if that is still too wide.
      std::replace(rest.begin(), rest.end(), '\n', ' ');
      out.rows.push_back(elide(f, rest, wrap_width));
      s = e;
    } else {
      out.rows.emplace_back(row);
    }
  }
  for (auto& r : out.rows) {
    out.row_widths.push_back(measure(font, f.size, r));
    out.width = std::max(out.width, out.row_widths.back());
  }
  out.height = out.line_height * static_cast<float>(out.rows.size());
  return out;
}

void draw_wrapped(ImDrawList* dl, const WrappedText& t, Fonte f, ImVec2 pos, Cor c, bool centred) {
  for (size_t i = 0; i < t.rows.size(); ++i) {
    // When centred, `pos.x` is the middle line and each row is shifted by half its own width;
    // otherwise it is the left edge.
    float x = centred ? pos.x - t.row_widths[i] / 2 : pos.x;
    draw_text(dl, f, {x, pos.y + t.line_height * static_cast<float>(i)}, c, t.rows[i]);
  }
}

// ---- animation ----

void request_repaint_ms(int ms) {
  janela::request_repaint_after(std::chrono::milliseconds(ms));
}

float animate_bool(ImGuiID id, bool condition, float seconds) {
  const double now = ImGui::GetTime();
  const float target = condition ? 1.0f : 0.0f;
  // An id seen for the first time starts at its target, so a widget that appears already on does
  // not animate in.
  auto [it, fresh] = st().anims.try_emplace(id, Anim{target, now});
  Anim& a = it->second;
  if (!fresh) {
    // Moves linearly by elapsed time, a full swing taking `seconds`: with 0.2 s, a 16 ms frame
    // moves 0.08. The floor on `seconds` avoids division by zero, and min and max below stop the
    // value exactly on the target.
    const float step = static_cast<float>(std::max(0.0, now - a.time)) / std::max(seconds, 1e-3f);
    a.value =
        a.value < target ? std::min(target, a.value + step) : std::max(target, a.value - step);
    a.time = now;
  }
  // Keeps frames coming until the target is reached; afterwards it asks for nothing, so an idle
  // screen can rest.
  if (a.value != target) request_repaint_ms(16);
  return a.value;
}

float animate_bool(std::string_view id, bool condition, float seconds) {
  return animate_bool(ImGui::GetID(id.data(), id.data() + id.size()), condition, seconds);
}

// ---- interaction ----

Response interact(ImVec2 min, ImVec2 max, std::string_view name, Sense sense) {
  record(name);
  if (st().recording) st().rects.push_back({std::string(name), {min, max}});
  FrameState& s = st();
  Response r;
  // ImGui hashes the name with the current window's id stack, so equal names clash inside one
  // scope but not across windows.
  r.id = ImGui::GetID(name.data(), name.data() + name.size());
  r.min = min;
  r.max = max;
  const ImRect bb(min, max);
  // A clipped rect returns with its id and bounds filled in and all interaction flags at their
  // defaults.
  if (!ImGui::ItemAdd(bb, r.id)) return r;  // clipped away
  if (sense == Sense::Hover) {
    // Hover-only rects never claim ImGui's hovered id, so a widget drawn over them (the
    // search field's text input) still gets the mouse.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    r.hovered = g.HoveredWindow == g.CurrentWindow && ImGui::IsMouseHoveringRect(min, max);
    return r;
  }
  bool hovered = false, held = false;
  bool pressed = ImGui::ButtonBehavior(bb, r.id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
  r.hovered = hovered;
  r.held = held;
  r.clicked = pressed;
  r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  r.secondary_clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  // A long press counts as a secondary click, and then its release is no click.
  LongPress& lp = s.press;
  const double now = ImGui::GetTime();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (held) {
    // A different id restarts the timer and the origin from which movement is measured.
    if (lp.id != r.id) lp = LongPress{r.id, now, mouse, false};
    const float dx = mouse.x - lp.pos.x, dy = mouse.y - lp.pos.y;
    // Compares squared distances, so no root is needed. Moving 6 or more from the origin rules out
    // the long press for the rest of this hold.
    if (dx * dx + dy * dy >= kLongPressSlop * kLongPressSlop)
      lp.fired = true;  // a drag: no press
    else if (!lp.fired && now - lp.start >= kLongPressSeconds) {
      // Pressed at 10.0 and still held in place at 10.5, the widget reports one secondary click;
      // `fired` stops it repeating on later frames.
      lp.fired = true;
      r.secondary_clicked = true;
      lp.start = -1;  // marks "fired as a long press"
    }
    // A motionless press may bring no input events, so frames are requested until the half second
    // can be noticed.
    if (!lp.fired) request_repaint_ms(50);
  } else if (lp.id == r.id) {
    // Reached on the release after a hold. The slot is reset afterwards so that the next press
    // starts clean.
    if (lp.start < 0) r.clicked = false;
    lp = LongPress{};
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

Response allocate(ImVec2 size, std::string_view id, Sense sense) {
  ImVec2 p = place(size);
  return interact(p, {p.x + size.x, p.y + size.y}, id, sense);
}

void tooltip(const Response& r, std::string_view text) {
  if (!r.hovered || text.empty()) return;
  ImGui::BeginTooltip();
  ImGui::PushFont(font_for(regular(14)));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
  ImGui::EndTooltip();
}

// ---- layout ----

void begin_layout(ImVec2 min, ImVec2 max, LayoutOptions o) {
  LayoutState l;
  l.o = o;
  l.min = min;
  l.max = max;
  // A Left layout fills from the top-right corner towards the left; the others start at the
  // top-left.
  l.cursor = o.flow == Flow::Left ? ImVec2{max.x, min.y} : min;
  st().layouts.push_back(l);
}

void begin_layout_here(LayoutOptions o, float height) {
  ImVec2 min, avail;
  auto& ls = st().layouts;
  if (!ls.empty()) {
    // Begins at the parent's cursor. The gap after an earlier item in a Down parent is added here
    // because the nested box does not go through `place`.
    min = ls.back().cursor;
    if (!ls.empty() && ls.back().any && ls.back().o.flow == Flow::Down)
      min.y += ls.back().o.spacing;
    avail = {ls.back().max.x - min.x, ls.back().max.y - min.y};
  } else {
    min = ImGui::GetCursorScreenPos();
    avail = ImGui::GetContentRegionAvail();
  }
  // A height of 0 or less means all the height that remains.
  const float h = height > 0 ? height : std::max(avail.y, 0.0f);
  begin_layout(min, {min.x + std::max(avail.x, 0.0f), min.y + h}, o);
  // The new layout is already on the stack, so a size of two or more means it has a parent to
  // advance on closing.
  ls.back().nested = !(ls.size() < 2);
}

ImVec2 end_layout() {
  auto& ls = st().layouts;
  if (ls.empty()) return {};
  LayoutState l = ls.back();
  ls.pop_back();
  // The returned size covers the placed items alone. The extent for the parent is measured from
  // the layout's origin instead, so blank space before the first item counts there.
  ImVec2 size = l.any ? ImVec2{l.used_max.x - l.used_min.x, l.used_max.y - l.used_min.y} : ImVec2{};
  if (l.nested && !ls.empty()) {
    // The parent advances past the nested layout, measured from where it began.
    LayoutState& p = ls.back();
    ImVec2 extent = l.any ? ImVec2{l.used_max.x - l.min.x, l.used_max.y - l.min.y} : ImVec2{};
    if (p.o.flow == Flow::Down) {
      if (p.any) p.cursor.y += p.o.spacing;
      p.cursor.y = l.min.y + extent.y;
    } else if (p.o.flow == Flow::Right) {
      if (p.any) p.cursor.x += p.o.spacing;
      p.cursor.x = l.min.x + extent.x;
    }
    if (l.any) {
      p.used_min = ImMin(p.used_min, l.used_min);
      p.used_max = ImMax(p.used_max, l.used_max);
      p.any = true;
    }
  }
  return size;
}

ImVec2 place(ImVec2 size) {
  auto& ls = st().layouts;
  ImVec2 p;
  if (ls.empty()) {
    p = ImGui::GetCursorScreenPos();
  } else {
    LayoutState& l = ls.back();
    // The gap goes before every item but the first. In a Right layout with spacing 8, widths 40
    // and 60 land at 0 and 48 from the left edge and the cursor ends at 108.
    const float gap = l.any ? l.o.spacing : 0.0f;
    switch (l.o.flow) {
      case Flow::Down:
        l.cursor.y += gap;
        p = {l.o.centre ? l.min.x + (l.max.x - l.min.x - size.x) / 2 : l.cursor.x, l.cursor.y};
        l.cursor.y += size.y;
        break;
      case Flow::Right:
        l.cursor.x += gap;
        // Centring acts across the flow: a 40-high item in a 48-high box is placed 4 below its
        // top.
        p = {l.cursor.x, l.o.centre ? l.min.y + (l.max.y - l.min.y - size.y) / 2 : l.cursor.y};
        l.cursor.x += size.x;
        break;
      case Flow::Left:
        l.cursor.x -= gap;
        p = {l.cursor.x - size.x,
             l.o.centre ? l.min.y + (l.max.y - l.min.y - size.y) / 2 : l.cursor.y};
        l.cursor.x -= size.x;
        break;
    }
    l.any = true;
    l.used_min = ImMin(l.used_min, p);
    l.used_max = ImMax(l.used_max, ImVec2{p.x + size.x, p.y + size.y});
  }
  // Tell the window, so it sizes and scrolls around what was placed.
  ImGui::SetCursorScreenPos(p);
  // Reports the size at the position just set, which is how ImGui's content extent learns about
  // items this layout placed.
  ImGui::ItemSize(size);
  return p;
}

// Moves the cursor without touching the used bounds, so trailing space does not enlarge the size
// `end_layout` returns.
void space(float n) {
  auto& ls = st().layouts;
  if (ls.empty()) {
    ImGui::Dummy({0, n});
    return;
  }
  LayoutState& l = ls.back();
  switch (l.o.flow) {
    case Flow::Down:
      l.cursor.y += n;
      break;
    case Flow::Right:
      l.cursor.x += n;
      break;
    case Flow::Left:
      l.cursor.x -= n;
      break;
  }
}

// Along the flow this is what lies beyond the cursor; across it, the box's full size.
ImVec2 available() {
  auto& ls = st().layouts;
  if (ls.empty()) return ImGui::GetContentRegionAvail();
  const LayoutState& l = ls.back();
  switch (l.o.flow) {
    case Flow::Down:
      return {l.max.x - l.min.x, l.max.y - l.cursor.y};
    case Flow::Right:
      return {l.max.x - l.cursor.x, l.max.y - l.min.y};
    case Flow::Left:
      return {l.cursor.x - l.min.x, l.max.y - l.min.y};
  }
  return {};
}

ImVec2 layout_cursor() {
  auto& ls = st().layouts;
  return ls.empty() ? ImGui::GetCursorScreenPos() : ls.back().cursor;
}

void label(std::string_view text, Fonte f, Cor c, bool wrap) {
  // At least 10 wide, so wrapping has a positive width even when the layout is full.
  const float width = std::max(10.0f, available().x);
  WrappedText t =
      wrap ? wrap_text(f, text, width, SIZE_MAX)
           : WrappedText{
                 {std::string(text)}, {text_size(f, text).x}, text_size(f, text).x, f.size, f.size};
  ImVec2 p = place({t.width, t.height});
  draw_wrapped(ImGui::GetWindowDrawList(), t, f, p, c, false);
}

// ---- areas and layers ----

bool begin_area(std::string_view id, ImVec2 min, ImVec2 max, Layer layer, bool inputs,
                bool scroll) {
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize({max.x - min.x, max.y - min.y});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  // Focus must not reorder these windows, because `end_gui_frame` sets the stacking by layer.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                           ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (!inputs) flags |= ImGuiWindowFlags_NoInputs;
  if (!scroll) flags |= ImGuiWindowFlags_NoScrollWithMouse;
  std::string name(id);
  record(id);
  bool open = ImGui::Begin(name.c_str(), nullptr, flags);
  // Begin has already read the three style values, so they are popped here and do not leak into
  // the contents. The count must match the pushes above.
  ImGui::PopStyleVar(3);
  register_window(layer);
  return open;
}

void end_area() {
  ImGui::End();
}

bool begin_child_at(std::string_view id, ImVec2 min, ImVec2 max, bool hscroll, bool vscroll) {
  // A child window opens at the cursor, so the cursor is moved to the wanted corner first.
  ImGui::SetCursorScreenPos(min);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav;
  if (hscroll) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  if (!vscroll) flags |= ImGuiWindowFlags_NoScrollbar;
  if (!vscroll && !hscroll) flags |= ImGuiWindowFlags_NoScrollWithMouse;
  std::string name(id);
  record(id);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6);
  bool open = ImGui::BeginChild(name.c_str(), {max.x - min.x, max.y - min.y}, false, flags);
  ImGui::PopStyleVar(2);
  return open;
}

void end_child() {
  ImGui::EndChild();
}

ImDrawList* layer_painter(std::string_view id, Layer layer) {
  // A transparent full-screen window; the veil of the modal layer takes the mouse, so the
  // page behind it gets no clicks.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const bool inputs = layer == Layer::ModalVeil;
  begin_area(id, vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, layer, inputs, false);
  // The window's draw list stays in use until the frame is rendered, so the caller can paint on it
  // although the window is already closed.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  end_area();
  return dl;
}

bool begin_modal_window(std::string_view id, float content_width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The 0.5 pivot puts the window's middle on the viewport's middle, so it stays centred when its
  // size changes.
  ImGui::SetNextWindowPos({vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2},
                          ImGuiCond_Always, {0.5f, 0.5f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {28, 28});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground;
  std::string name(id);
  record(id);
  bool open = ImGui::Begin(name.c_str(), nullptr, flags);
  ImGui::PopStyleVar(2);
  register_window(Layer::Modal);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImDrawList* dl = w->DrawList;
  const ImVec2 min = w->Pos, max{w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  // The shadow reaches beyond the window's edges and would be cut by its own clip rect. Painting
  // before the contents keeps the panel behind them.
  dl->PushClipRectFullScreen();
  paint_shadow(dl, min, max, 24, {0, 12}, 40, {0, 0, 0, 170});
  fill_rect(dl, min, max, cores::dark, 24);
  stroke_rect(dl, min, max, white_alpha(20), 24, 1);
  dl->PopClipRect();
  // The very large height leaves the column practically unbounded. Width is then fixed to
  // `content_width`, and `nested` is cleared so closing the modal does not move a layout that was
  // open around it.
  begin_layout_here({Flow::Down, 0, false}, 1e6f);
  auto& l = st().layouts.back();
  l.max.x = l.min.x + content_width;
  l.nested = false;
  return open;
}

void end_modal_window() {
  auto& l = st().layouts.back();
  // Width and start are copied before `end_layout`, which pops the entry `l` refers to.
  const float width = l.max.x - l.min.x;
  const ImVec2 start = l.min;
  const ImVec2 used = end_layout();
  // The window sizes around the content width and the height used.
  ImGui::SetCursorScreenPos(start);
  // Claims the full content width even when the items were narrower, so the auto-sized window does
  // not shrink to them.
  ImGui::ItemSize({width, used.y});
  ImGui::End();
}

// ---- frame ----

void begin_gui_frame() {
  FrameState& s = st();
  ImGuiContext* g = ImGui::GetCurrentContext();
  // A second call in the same frame must do nothing, or it would discard layouts and windows
  // already registered.
  if (s.context == g && s.begun_frame == g->FrameCount) return;  // once per frame
  if (s.context != g) {
    // A new GUI context (a new window, or the harness): the textures and animations of the
    // old one mean nothing here.
    s.context = g;
    s.anims.clear();
    s.press = {};
    forget_named_textures();
    forget_icon_textures();
  }
  s.begun_frame = g->FrameCount;
  // Also drops any layout left open in the previous frame, so it cannot become a parent in this
  // one.
  s.layouts.clear();
  s.windows.clear();
  s.ids.clear();
  s.rects.clear();
}

void end_gui_frame() {
  FrameState& s = st();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (s.ended_frame == g.FrameCount) return;
  s.ended_frame = g.FrameCount;
  // Each window is brought to the front in turn, lowest layer first, so the last layer ends on
  // top. Within a layer, the order of registration is kept.
  for (Layer layer : {Layer::Panel, Layer::ModalVeil, Layer::Modal, Layer::Notice})
    for (auto& [w, l] : s.windows)
      if (l == layer && w->Active) ImGui::BringWindowToDisplayFront(w);
  // ImGui's own pop-ups (menus, combo lists) stay above every layer of ours.
  std::vector<ImGuiWindow*> popups;
  // Collected first and raised afterwards, because raising a window reorders the very list being
  // walked.
  for (ImGuiWindow* w : g.Windows)
    if (w->Active && w->RootWindow == w &&
        (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)))
      popups.push_back(w);
  for (ImGuiWindow* w : popups) ImGui::BringWindowToDisplayFront(w);
}

namespace {

void hook_new_frame_pre(ImGuiContext*, ImGuiContextHook*) {
  // The atlas may change only here, before NewFrame locks it and picks the default font.
  prepare_fonts(ImGui::GetIO().DisplayFramebufferScale.x);
}
void hook_new_frame_post(ImGuiContext*, ImGuiContextHook*) {
  begin_gui_frame();
}
void hook_end_frame_pre(ImGuiContext*, ImGuiContextHook*) {
  end_gui_frame();
}

}  // namespace

void install_frame_hooks(ImGuiContext* gui) {
  // Finding the first callback is taken as proof that all three are installed, so repeated calls
  // on one context add nothing.
  for (const ImGuiContextHook& h : gui->Hooks)
    if (h.Callback == hook_new_frame_pre) return;  // already there
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_NewFramePre;
  hook.Callback = hook_new_frame_pre;
  // ImGui stores its own copy of the hook, which is why the same local can be refilled for the
  // next two.
  ImGui::AddContextHook(gui, &hook);
  hook.Type = ImGuiContextHookType_NewFramePost;
  hook.Callback = hook_new_frame_post;
  ImGui::AddContextHook(gui, &hook);
  hook.Type = ImGuiContextHookType_EndFramePre;
  hook.Callback = hook_end_frame_pre;
  ImGui::AddContextHook(gui, &hook);
}

void record_ids(bool on) {
  // Switching in either direction forgets what was recorded, so results must be read before
  // recording is turned off. `begin_gui_frame` clears them each frame as well.
  st().recording = on;
  st().ids.clear();
  st().rects.clear();
}
const std::vector<std::string>& drawn_ids() {
  return st().ids;
}
std::optional<std::pair<ImVec2, ImVec2>> drawn_rect(std::string_view id) {
  // When a name was drawn more than once, the first rect wins. Rects are recorded before clipping
  // is tested, so one found here may be out of view.
  for (const auto& [name, rect] : st().rects)
    if (name == id) return rect;
  return std::nullopt;
}

// ---- shapes ----

void fill_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Cor c, float rounding) {
  if (c.a == 0) return;
  dl->AddRectFilled(min, max, im(c), radius(rounding));
}

void stroke_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Cor c, float rounding, float width) {
  if (c.a == 0 || width <= 0) return;
  // ImGui centres the stroke on the path, so the rect is inset by half the width to keep the line
  // inside, and the corner radius shrinks by the same amount.
  const float h = width / 2;
  dl->AddRect({min.x + h, min.y + h}, {max.x - h, max.y - h}, im(c),
              std::max(0.0f, radius(rounding) - h), 0, width);
}

void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset, float blur,
                  Cor c) {
  // Stacked translucent rects, widest first: each adds alpha so the core reaches c.a.
  constexpr int kSteps = 10;
  const float core = c.a / 255.0f;
  // Ten layers of alpha `per` combine to `core`, since (1 - per)^10 = 1 - core. For alpha 170,
  // core is 0.667 and per about 0.104, so each layer has alpha 27.
  const float per = 1.0f - std::pow(1.0f - core, 1.0f / kSteps);
  const Cor step = fade(c, per / std::max(core, 1e-3f));
  for (int i = 0; i < kSteps; ++i) {
    // With blur 40 the rects extend from 20 beyond the shape down to 2, and the rounding grows
    // with them to keep the corners parallel.
    const float grow = blur / 2 * (1.0f - static_cast<float>(i) / kSteps);
    fill_rect(dl, {min.x + offset.x - grow, min.y + offset.y - grow},
              {max.x + offset.x + grow, max.y + offset.y + grow}, step, rounding + grow);
  }
}

}  // namespace tela
