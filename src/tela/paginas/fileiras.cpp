/*
 * Stacks the rows at offsets computed up front, then draws those that touch the vertical view, and
 * inside each strip just the cards near its horizontal view. Selection lives in the app's ui
 * state: arrow keys arrive as the navigate flag and scroll the selected row and card into view,
 * while pointer movement and clicks write the selection back. Arrow-button pushes are stored in
 * ImGui window storage and picked up on the row's next drawing. Clicks are collected in the result
 * and not carried out here.
 */
#include "tela/paginas/fileiras.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "nucleo/app.h"
#include "tela/base/camada.h"
#include "tela/base/icones.h"
#include "tela/paginas/cartao.h"

namespace tela::paginas {

using nucleo::CardKind;

// A row at 0 with height 300 is still drawn when the view starts at 300, and dropped when it
// starts at 301.
bool row_visible(float top, float height, float view_top, float view_bottom) {
  return !(view_top > top + height || top > view_bottom);
}

// The 52 covers the 40 of title band above the strip, the 8 the strip has beyond the card, and 4
// of space before the next row.
float row_height(CardKind kind) {
  return card_size(kind).y + 52;
}

namespace {

constexpr float kGap = 10, kMargin = 50, kPushSeconds = 0.35f;

// The strip's push: a one-shot request (set by an arrow, read once) and the move it
// started, eased over 0.35 s.
struct Push {
  ImGuiStorage* storage;  // the row's window's, whichever window asks
  ImGuiID id;
  // Reading clears the request, so one click starts one move; zero means nothing is pending.
  float take() {
    const float p = storage->GetFloat(id, 0);
    storage->SetFloat(id, 0);
    return p;
  }
  void request(float p) { storage->SetFloat(id, p); }
};

// Must run inside the strip's child window, as the scroll calls and the storage refer to the
// current window. The three ids after the row's hold the start, the target and the start time.
void animate_push(ImGuiID row, float push) {
  ImGuiStorage* s = ImGui::GetStateStorage();
  const ImGuiID from = row + 1, to = row + 2, at = row + 3;
  const float now = static_cast<float>(ImGui::GetTime());
  if (push != 0) {
    s->SetFloat(from, ImGui::GetScrollX());
    // The target is clamped to the scroll range: at 900 with a push of 800 and a maximum of 1200,
    // the move ends at 1200.
    s->SetFloat(to, std::clamp(ImGui::GetScrollX() + push, 0.0f, ImGui::GetScrollMaxX()));
    s->SetFloat(at, now);
  }
  // The default of -10 makes a strip that was never pushed look long finished, so it returns below
  // and its scroll is left alone.
  const float t0 = s->GetFloat(at, -10);
  const float k = (now - t0) / kPushSeconds;
  if (k < 0 || k >= 1.0f + 1e-3f) return;
  // Quadratic ease-out: halfway through the time, k = 0.5 gives e = 0.75, so the strip starts fast
  // and settles slowly.
  const float e = 1 - (1 - std::min(k, 1.0f)) * (1 - std::min(k, 1.0f));
  ImGui::SetScrollX(s->GetFloat(from) + (s->GetFloat(to) - s->GetFloat(from)) * e);
  // Asks for another frame while the move is under way, so it goes on without any input.
  if (k < 1) request_repaint_ms(16);
}

void draw_row(nucleo::App& app, size_t index, const nucleo::PageRow& row, ImVec2 min, ImVec2 max,
              bool navigate, RowsResult& out) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_text(dl, bold(21), {min.x + 56, min.y + 12}, cores::white, row.title);
  const ImVec2 cell = card_size(row.kind);
  const float step = cell.x + kGap;
  // Page, index and title together keep one row's scroll and push state from being picked up by
  // another.
  const std::string row_id = "fileira-" + std::to_string(static_cast<int>(app.ui.current_page)) +
                             "-" + std::to_string(index) + "-" + row.title;
  ImGui::PushID(row_id.c_str());
  // Captured before the child opens, because inside it GetStateStorage would return the child's
  // storage, and the next frame's take would not find the request.
  Push push{ImGui::GetStateStorage(), ImGui::GetID("empurrar")};
  const float pending = push.take();
  const ImVec2 smin{min.x, min.y + 40}, smax{max.x, min.y + 40 + cell.y + 8};
  float scroll = 0, scroll_max = 0, view_w = smax.x - smin.x;
  const bool focused_row = app.ui.selected_row == index;
  if (begin_child_at("faixa", smin, smax, true, false)) {
    animate_push(ImGui::GetID("anima"), pending);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const size_t n = row.cards.size();
    const float content_w = static_cast<float>(n) * step + 2 * kMargin;
    // Reserves the full width of all cards, so the scroll range is right although few of them are
    // drawn.
    ImGui::Dummy({content_w, cell.y});
    // Scrolls by the least needed to show the selected card with its margin. With a step of 162,
    // card 3 sits at 536; if the scroll is 600, it goes back to 486. An index past the row's end
    // is ignored.
    if (navigate && focused_row && app.ui.selected_index < n) {
      const float x = kMargin + static_cast<float>(app.ui.selected_index) * step;
      const float sx = ImGui::GetScrollX(), w = ImGui::GetWindowWidth();
      if (x - kMargin < sx)
        ImGui::SetScrollX(std::max(0.0f, x - kMargin));
      else if (x + cell.x + kMargin > sx + w)
        ImGui::SetScrollX(x + cell.x + kMargin - w);
    }
    // ImGui applies SetScrollX when the window next begins, so this is still the position this
    // frame's cards are laid out at.
    scroll = ImGui::GetScrollX();
    scroll_max = ImGui::GetScrollMaxX();
    view_w = ImGui::GetWindowWidth();
    const float vx0 = scroll, vx1 = scroll + view_w;
    // At scroll 500 with a step of 162, 450 / 162 gives first = 2. The clamp comes before the cast
    // because at scroll 0 the floor is negative, which size_t cannot hold.
    const size_t first = static_cast<size_t>(std::max(0.0f, std::floor((vx0 - kMargin) / step)));
    const size_t last =
        std::min(n, static_cast<size_t>(std::max(0.0f, std::ceil((vx1 - kMargin) / step) + 1)));
    // The arrows: sensed before the cards so they take the pointer, painted above them.
    ImDrawList* sdl = ImGui::GetWindowDrawList();
    // Channel 1 takes the arrows and channel 0 the cards; the merge at the end puts them in that
    // order and must run before the child closes.
    sdl->ChannelsSplit(2);
    sdl->ChannelsSetCurrent(1);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool inside =
        mouse.x >= smin.x && mouse.x < smax.x && mouse.y >= smin.y && mouse.y < smax.y;
    const float cy = (smin.y + smax.y) / 2 - 18;
    struct Arrow {
      bool wanted;
      float x, sign;
      Icon icon;
      const char* id;
    };
    const Arrow arrows[] = {
        {scroll > 1, min.x + 26, -1, Icon::Esquerda, "botao-seta-esquerda"},
        {scroll < scroll_max - 1, max.x - 26, 1, Icon::Direita, "botao-seta-direita"}};
    for (const auto& a : arrows) {
      const float fade_v = animate_bool(std::string(a.id) + "-fade", a.wanted && inside);
      // A faded-out arrow is not sensed either, so clicks on its spot reach the card below.
      if (fade_v <= 0.01f) continue;
      Response r = interact({a.x - 22, cy - 22}, {a.x + 22, cy + 22}, a.id, Sense::Click);
      const float hover = animate_bool(r.id, r.hovered);
      const Cor disc = blend(with_alpha(cores::dark, 220), cores::white, hover);
      sdl->AddCircleFilled({a.x, cy}, 22, im(fade(disc, fade_v)), 32);
      sdl->AddCircle({a.x, cy}, 22, im(fade(white_alpha(50), fade_v)), 32, 1);
      paint_icon(sdl, a.icon, {a.x, cy}, 26, fade(blend(cores::white, cores::dark, hover), fade_v));
      // Pushes by 80% of the view, 800 for a 1000-wide strip, so some cards stay in sight. The
      // request was already taken this frame, so the move starts on the next one.
      if (r.clicked) push.request(a.sign * 0.8f * view_w);
    }
    sdl->ChannelsSetCurrent(0);
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    const bool moved = delta.x != 0 || delta.y != 0;
    for (size_t i = first; i < last; ++i) {
      const auto& card = row.cards[i];
      const ImVec2 cmin{origin.x + kMargin + static_cast<float>(i) * step, origin.y + 4};
      Response r =
          draw_page_card(app, cmin, {cmin.x + cell.x, cmin.y + cell.y}, card, row.kind,
                         focused_row && app.ui.selected_index == i, "cartao-" + std::to_string(i));
      // Hover selects only while the mouse moves; otherwise a card that scrolls under a resting
      // pointer would steal the keyboard's selection.
      if (r.hovered && moved) {
        app.ui.selected_row = index;
        app.ui.selected_index = i;
        app.pages.focused_hero = card.hero;
      }
      if (r.clicked) {
        app.ui.selected_row = index;
        app.ui.selected_index = i;
        out.action = card.action;
      }
      if (r.secondary_clicked)
        if (auto* t = std::get_if<nucleo::HeroTitle>(&card.hero)) out.favourite = t->name;
    }
    sdl->ChannelsMerge();
  }
  end_child();
  ImGui::PopID();
}

}  // namespace

RowsResult draw_page_rows(nucleo::App& app, ImVec2 min, ImVec2 max, const nucleo::PageRows& rows,
                          bool navigate) {
  RowsResult out;
  std::vector<float> tops, heights;
  float total = 0;
  // Tops are running sums: rows of 300 and 250 start at 0 and 300, for a total of 550.
  for (const auto& r : rows) {
    tops.push_back(total);
    heights.push_back(row_height(r.kind));
    total += heights.back();
  }
  const std::string id = "fileiras-" + std::to_string(static_cast<int>(app.ui.current_page));
  if (begin_child_at(id, min, max, false, true)) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The extra 120 leaves room to scroll the last row clear of the bottom edge.
    ImGui::Dummy({width, total + 120});
    const float view_h = ImGui::GetWindowHeight();
    if (navigate && app.ui.selected_row < rows.size()) {
      const size_t f = app.ui.selected_row;
      const float sy = ImGui::GetScrollY();
      // Capping the height at the view's lets a row taller than the view count as shown once its
      // top is aligned.
      if (tops[f] < sy || tops[f] + std::min(heights[f], view_h) > sy + view_h)
        ImGui::SetScrollY(tops[f]);
    }
    const float view_top = ImGui::GetScrollY(), view_bottom = view_top + view_h;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!row_visible(tops[i], heights[i], view_top, view_bottom)) continue;
      const ImVec2 rmin{origin.x, origin.y + tops[i]};
      // Passes the row's index in the full list, since the selection and the row's id are built on
      // it.
      draw_row(app, i, rows[i], rmin, {origin.x + width, rmin.y + heights[i]}, navigate, out);
    }
  }
  end_child();
  return out;
}

}  // namespace tela::paginas
