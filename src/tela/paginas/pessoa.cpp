/*
 * Lays the person page out from top to bottom through the shared layout cursor: back button, photo
 * beside the texts, count line, then the rows of poster cards. The draw functions keep no state of
 * their own between frames. The back button and the cards write into one optional action, which a
 * card clicked later in the same frame would overwrite. Pictures are requested again on each frame
 * from the image store in the App, and a card without a texture shows the title's initial instead.
 */
#include "tela/paginas/pessoa.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "catalogo/titulo.h"
#include "nucleo/app.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/paginas/pecas.h"

namespace tela::paginas {

// Counts UTF-8 characters by stepping over a lead byte and then its continuation bytes (10xxxxxx),
// so i sits on a character boundary whenever the limit is tested. The test comes before the step:
// 420 characters come back whole, while 421 become the first 420 plus the ellipsis.
std::string cut_biography(std::string_view text) {
  constexpr size_t kMax = 420;
  size_t points = 0, i = 0;
  while (i < text.size()) {
    if (points == kMax) return std::string(text.substr(0, i)) + "…";
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++points;
  }
  return std::string(text);
}

std::string person_count_line(bool loading, size_t n) {
  if (loading) return "Procurando no acervo…";
  if (n == 1) return "1 título no acervo";
  return std::to_string(n) + " títulos no acervo";
}

std::string person_title_label(const catalogo::SearchEntry& e) {
  const uint32_t year = catalogo::parse_year_from_title(e.name, e.release_date);
  if (year == 0) return e.name;
  return catalogo::strip_year_suffix(e.name) + " (" + std::to_string(year) + ")";
}

// A card takes 152 and a gap 10, and the last card of a row needs no gap, hence the added 10: a
// width of 638 gives 648 / 162 = 4 columns. The minimum of 1 keeps the row loop in
// draw_person_page advancing when the window is narrow.
size_t person_columns(float width) {
  const float n = std::floor((width + 10) / 162);
  return n < 1 ? 1 : static_cast<size_t>(n);
}

namespace {

constexpr float kCard = 140;

void draw_person_header(const PersonPageInput& in) {
  begin_layout_here({Flow::Down, 0});
  const float w = std::min(860.0f, available().x);
  // Until the details arrive, or when they carry no name, the cast strip's name stands in.
  const bool named = in.details && !in.details->name.empty();
  text_block(named ? in.details->name : in.name, bold(36), cores::white, w);
  if (in.details) {
    if (!in.details->summary.empty())
      text_block(in.details->summary, regular(16), cores::accent, w);
    if (!in.details->biography.empty()) {
      space(6);
      text_block(cut_biography(in.details->biography), regular(15), white_alpha(190), w);
    }
  }
  end_layout();
}

void draw_person_title_card(nucleo::App& app, const catalogo::PersonTitle& t, size_t index,
                            std::optional<DetailsAction>& out) {
  catalogo::TextureHandle poster;
  if (t.poster) poster = catalogo::get_or_request_image(app.library.images, *t.poster, 185);
  const std::string lbl = person_title_label(t.entry);
  const std::string second = !t.role.empty() ? t.role : t.entry.is_series ? "Série" : "Filme";
  // The index goes into the id so that the same title listed twice still gets two separate
  // widgets.
  Response r = allocate({kCard + 12, kCard * 1.5f + 60}, "titulo-pessoa-" + std::to_string(index),
                        Sense::Click);
  const float a = animate_bool(r.id, r.hovered);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_focus_highlight(dl, r.min, r.max, a, 14);
  const ImVec2 pmin{r.min.x + 6, r.min.y + 6}, pmax{pmin.x + kCard, pmin.y + kCard * 1.5f};
  fill_rect(dl, pmin, pmax, white_alpha(20), 12);
  if (poster) {
    paint_image_cover(dl, *poster, pmin, pmax, 12, 0.5f, 1);
  } else {
    const std::string initial = title_initial(lbl);
    const ImVec2 s = text_size(bold(34), initial);
    draw_text(dl, bold(34), {(pmin.x + pmax.x - s.x) / 2, (pmin.y + pmax.y - s.y) / 2},
              cores::accent, initial);
  }
  paint_text_line(dl, lbl, regular(14), cores::white, pmin.x, pmax.y + 6 + 9, kCard);
  paint_text_line(dl, second, regular(12.5f), cores::muted, pmin.x, pmax.y + 25 + 8, kCard);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (r.clicked)
    out =
        details::OpenTitle{t.entry.name, t.entry.base_key, t.entry.release_date, t.entry.is_series};
}

}  // namespace

std::optional<DetailsAction> draw_person_page(nucleo::App& app, const PersonPageInput& in) {
  std::optional<DetailsAction> out;
  if (round_icon_button(Icon::Voltar, 44, "Voltar à ficha (Esc)").clicked) out = details::Close{};
  space(14);
  begin_layout_here({Flow::Right, 0}, 0);
  catalogo::TextureHandle photo;
  if (in.details && in.details->photo_url)
    photo = catalogo::get_or_request_image(app.library.images, *in.details->photo_url, 632);
  // The large photo is preferred; the small one from the strip fills in while the large one has no
  // texture.
  if (!photo && in.small_photo)
    photo = catalogo::get_or_request_image(app.library.images, *in.small_photo, 185);
  const ImVec2 p = place({156, 156});
  const ImVec2 amin{p.x + 3, p.y + 3}, amax{p.x + 153, p.y + 153};
  draw_avatar(amin, amax, photo, in.name);
  ImGui::GetWindowDrawList()->AddCircle({p.x + 78, p.y + 78}, 76, im(cores::accent), 64, 3);
  space(26);
  draw_person_header(in);
  end_layout();
  space(24);
  const bool loading = app.library.loading_flags.person_credits_loading;
  const size_t n = in.titles ? in.titles->size() : 0;
  text_block(person_count_line(loading, n), bold(22), cores::white, 600);
  // An empty list during loading isn't an answer yet, so this hint waits until loading ends.
  if (!loading && n == 0)
    text_block("Aparece aqui só o que dá para assistir neste app.", regular(15), cores::muted, 600);
  space(12);
  const size_t cols = person_columns(available().x);
  for (size_t i = 0; i < n; i += cols) {
    begin_layout_here({Flow::Right, 10}, kCard * 1.5f + 60);
    for (size_t j = i; j < std::min(n, i + cols); ++j)
      draw_person_title_card(app, (*in.titles)[j], j, out);
    end_layout();
    space(10);
  }
  return out;
}

}  // namespace tela::paginas
