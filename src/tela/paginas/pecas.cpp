/*
 * Shared pieces of the library pages: the dimmed backdrop, the line of fact chips, the scroll area
 * and a few text helpers. The drawing functions work on the current ImGui window, and most of them
 * take their place from the layout that is open, so callers must have begun one. show_page_scroll
 * supplies such a layout to the body it runs. The colour, chip, label and genre functions only
 * turn values into other values.
 */
#include "tela/paginas/pecas.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "base/texto.h"
#include "catalogo/imagens.h"
#include "nucleo/app.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"

namespace tela::paginas {

namespace {
constexpr Cor kBg = cores::dark;
constexpr Cor kStarGold = rgb(255, 196, 61);
}  // namespace

void draw_details_backdrop(nucleo::App& app, ImVec2 min, ImVec2 max,
                           const std::optional<std::string>& address) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The plain fill comes first, so the page is dark even with no picture. The two gradients at the
  // end are painted over the picture and are drawn in either case.
  fill_rect(dl, min, max, with_alpha(kBg, 150));
  if (address && !address->empty()) {
    auto tex = catalogo::get_or_request_image(app.library.images, *address, 1280);
    // Asked every frame, so the fade starts on the first frame the picture is there.
    const float a = animate_bool("fundo-ficha|" + *address, tex != nullptr, 0.35f);
    if (tex) paint_image_cover(dl, *tex, min, max, 0, 0.25f, a);
  }
  paint_gradient(dl, min, max, with_alpha(kBg, 250), with_alpha(kBg, 200), 0.5f,
                 with_alpha(kBg, 40), true);
  const ImVec2 low{min.x, min.y + 0.35f * (max.y - min.y)};
  paint_gradient(dl, low, max, cores::transparent, with_alpha(kBg, 200), 0.5f, with_alpha(kBg, 250),
                 false);
}

// Letters are raised to upper case first, so "l" and "L" get the same colour. An unknown rating is
// muted rather than rejected.
Cor certification_colour(std::string_view c) {
  std::string up;
  for (char ch : c) up += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (up == "L") return rgb(16, 185, 129);
  if (up == "10") return rgb(59, 129, 246);
  if (up == "12") return rgb(245, 158, 11);
  if (up == "14") return rgb(249, 115, 22);
  if (up == "16" || up == "18") return rgb(239, 68, 68);
  return cores::muted;
}

// The order of the pushes is the order on screen, and facts that are missing give no chip.
std::vector<MetaChip> meta_chips(const catalogo::TitleMetadata& m, bool is_series) {
  std::vector<MetaChip> out;
  if (m.vote_average > 0) out.push_back({base::one_decimal_text(m.vote_average), kStarGold, true});
  if (!m.year.empty()) out.push_back({m.year, cores::white});
  if (m.runtime) {
    const uint32_t r = *m.runtime;
    std::string t;
    if (is_series) {
      t = std::to_string(r) + " min/ep";
    } else if (r < 60) {
      t = std::to_string(r) + " min";
    } else {
      char buf[32];
      // Minutes are padded to two digits: 125 gives "2h 05min" and 60 gives "1h 00min". Films
      // under an hour and series, whose value is per episode, do not get here.
      std::snprintf(buf, sizeof buf, "%uh %02umin", r / 60, r % 60);
      t = buf;
    }
    out.push_back({t, cores::white});
  }
  if (m.season_count) {
    out.push_back({*m.season_count == 1 ? std::string("1 temporada")
                                        : std::to_string(*m.season_count) + " temporadas",
                   cores::white});
  }
  if (m.certification) out.push_back({*m.certification, certification_colour(*m.certification)});
  return out;
}

void show_meta_line(const catalogo::TitleMetadata& m, bool is_series) {
  const auto chips = meta_chips(m, is_series);
  if (chips.empty()) return;
  // Wraps by hand: a chip that would pass the right edge starts a new row.
  const float width = available().x;
  const Fonte f = bold(13.5f);
  begin_layout_here({Flow::Down, 8});
  size_t i = 0;
  while (i < chips.size()) {
    begin_layout_here({Flow::Right, 8}, 28);
    float used = 0;
    bool first = true;
    while (i < chips.size()) {
      // The width is worked out before drawing: the text, 20 of padding, and 18 more when there is
      // a star.
      const float w = text_size(f, chips[i].text).x + 20 + (chips[i].star ? 18 : 0);
      // The first chip of a row is accepted even if it is too wide; otherwise `i` would never
      // advance and the outer loop would not end. In a width of 200, chips of 90 and 90 use 188,
      // and a third of 60 moves to the next row.
      if (!first && used + 8 + w > width) break;
      draw_chip(chips[i].star ? static_cast<uint8_t>(Icon::Estrela) : kNoIcon, chips[i].text,
                chips[i].colour);
      used += (first ? 0 : 8) + w;
      first = false;
      ++i;
    }
    end_layout();
  }
  end_layout();
}

// An empty code means the original version. Codes of one or two letters are just raised, so "pt"
// gives "PT"; longer ones are matched by their first three letters, and the rest are shown in
// upper case.
std::string version_label(std::string_view code) {
  std::string lower, upper;
  for (char ch : code) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  if (lower.empty()) return "Original";
  if (lower.size() < 3) return upper;
  if (lower.starts_with("dub")) return "Dublado";
  if (lower.starts_with("leg")) return "Legendado";
  return upper;
}

void show_page_scroll(std::string_view id, ImVec2 min, ImVec2 max,
                      const std::function<void()>& body) {
  if (begin_child_at(id, min, max, false, true)) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // The layout is given a height far beyond any page, so the body can run on freely; the height
    // really used is read from the cursor before the layout is closed.
    begin_layout(start, {start.x + w, start.y + 1e6f}, {Flow::Down, 0});
    body();
    const ImVec2 used = layout_cursor();
    end_layout();
    // The window learns the content's height from one item at its end.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({w, std::max(used.y - start.y, 1.0f)});
  }
  end_child();
}

void text_block(std::string_view text, Fonte f, Cor c, float width, size_t max_rows) {
  if (text.empty()) return;
  // The floor of 10 keeps the wrap width positive when the caller has almost no room left.
  const WrappedText t = wrap_text(f, text, std::max(width, 10.0f), max_rows);
  const ImVec2 p = place({t.width, t.height});
  draw_wrapped(ImGui::GetWindowDrawList(), t, f, p, c, false);
}

void spaced_label(std::string_view text, Fonte f, Cor c, float spacing) {
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes. The gaps go between
  // characters, so four letters with a spacing of 2 reserve 6 more than the plain text.
  size_t n = 0;
  for (char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  ImVec2 s = text_size(f, text);
  if (n > 1) s.x += spacing * static_cast<float>(n - 1);
  const ImVec2 p = place(s);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  size_t i = 0, k = 0;
  while (i < text.size()) {
    // `j` moves to the end of the character, so the two bytes of "é" are drawn together. Its
    // position is the width of the text before it plus one gap for each earlier character.
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    const float x = i == 0 ? 0 : text_size(f, text.substr(0, i)).x;
    draw_text(dl, f, {p.x + x + spacing * static_cast<float>(k), p.y}, c, text.substr(i, j - i));
    ++k;
    i = j;
  }
}

// The separator goes in only once something has been written: Drama and Crime give "Drama  ·
// Crime", and an empty list gives an empty string.
std::string join_genres(const std::vector<std::string>& genres) {
  std::string out;
  for (const auto& g : genres) {
    if (!out.empty()) out += "  ·  ";
    out += g;
  }
  return out;
}

}  // namespace tela::paginas
