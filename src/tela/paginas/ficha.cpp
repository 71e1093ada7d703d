/*
 * Builds the details card top down: a back button, the poster beside a header column, then the
 * cast strip when the metadata has one. A single optional action travels by reference through the
 * drawing helpers, and every click overwrites it, so the last clicked control drawn in a frame
 * wins. The metadata pointer may be null; the header then shows a status text and a lone play
 * button, and the strip is skipped.
 */
#include "tela/paginas/ficha.h"

#include <imgui.h>

#include <algorithm>

#include "catalogo/titulo.h"
#include "nucleo/app.h"
#include "reproducao/progresso.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/poster.h"
#include "tela/paginas/pecas.h"

namespace tela::paginas {

std::string_view details_primary_label(bool is_series, bool has_progress) {
  if (is_series) return "Ver episódios";
  return has_progress ? "Continuar" : "Assistir";
}

namespace {

using Slot = std::optional<DetailsAction>;

// Compares the whole text of the key, so it must be spelled exactly as it is stored in the
// favourites list.
bool is_favourite(const nucleo::App& app, const std::string& key) {
  const auto& f = app.library.favourite_titles;
  return std::find(f.begin(), f.end(), key) != f.end();
}

// An empty value draws nothing, not even the 4-pixel gap, so absent credits leave no hole in the
// column.
void details_credit_line(std::string_view name, const std::string& value) {
  if (value.empty()) return;
  begin_layout_here({Flow::Right, 6}, 20);
  const std::string head = std::string(name) + ":";
  const ImVec2 hs = text_size(bold(14), head);
  draw_text(ImGui::GetWindowDrawList(), bold(14), place(hs), cores::white, head);
  const ImVec2 vs = text_size(regular(14), value);
  draw_text(ImGui::GetWindowDrawList(), regular(14), place(vs), cores::muted, value);
  end_layout();
  space(4);
}

void details_action_buttons(nucleo::App& app, const std::string& key, bool is_series, Slot& out) {
  begin_layout_here({Flow::Right, 0}, 44);
  // A series skips the progress lookup altogether, because its label is the same with or without
  // progress.
  const bool progress = !is_series && reproducao::progress_of_title(key).has_value();
  if (primary_button(static_cast<uint8_t>(Icon::Tocar), details_primary_label(is_series, progress),
                     true)
          .clicked)
    out = details::Primary{};
  space(10);
  const bool fav = is_favourite(app, key);
  if (primary_button(static_cast<uint8_t>(fav ? Icon::Estrela : Icon::EstrelaVazia),
                     fav ? "Nos favoritos" : "Favoritar", false)
          .clicked)
    out = details::ToggleFavourite{};
  end_layout();
}

void draw_details_header(nucleo::App& app, const std::string& key, bool is_series,
                         const catalogo::TitleMetadata* m, Slot& out) {
  begin_layout_here({Flow::Down, 0});
  // Text wraps at 780 at most: a 1200-wide area gives 780, a 500-wide one gives 500.
  const float w = std::min(780.0f, available().x);
  spaced_label(is_series ? "SÉRIE" : "FILME", bold(14), cores::accent, 1.5f);
  // The year suffix is dropped for display alone; the full key still serves the progress and
  // favourite lookups.
  text_block(catalogo::strip_year_suffix(key), bold(40), cores::white, w);
  if (m) {
    if (!m->tagline.empty()) text_block(m->tagline, regular(16), white_alpha(180), w);
    space(8);
    show_meta_line(*m, is_series);
    if (!m->genres.empty()) {
      space(8);
      text_block(join_genres(m->genres), regular(15), cores::muted, w);
    }
    space(18);
    details_action_buttons(app, key, is_series, out);
    if (!m->overview.empty()) {
      space(18);
      text_block(m->overview, regular(16.5f), white_alpha(230), w);
    }
    space(10);
    details_credit_line(is_series ? "Criação" : "Direção", m->directors);
    details_credit_line("Roteiro", m->writers);
    details_credit_line("Produção", m->studio);
  } else {
    space(10);
    text_block(app.library.loading_flags.details_loading ? "Buscando a ficha…"
                                                         : "Sem ficha para este título.",
               regular(16), cores::muted, w);
    space(16);
    // Without metadata the label depends on the kind alone, and no favourite button is drawn.
    if (primary_button(static_cast<uint8_t>(Icon::Tocar), is_series ? "Ver episódios" : "Assistir",
                       true)
            .clicked)
      out = details::Primary{};
  }
  end_layout();
}

// Draws one clickable card per cast member, inside the child window that the caller has already
// opened.
void draw_people_strip(nucleo::App& app, const std::vector<catalogo::CastMember>& cast, Slot& out) {
  // The huge width lets the row run past the visible area instead of being bounded by it.
  begin_layout(ImGui::GetCursorScreenPos(),
               {ImGui::GetCursorScreenPos().x + 1e6f, ImGui::GetCursorScreenPos().y + 168},
               {Flow::Right, 14});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  size_t i = 0;
  for (const auto& c : cast) {
    catalogo::TextureHandle photo;
    if (c.photo_url) photo = catalogo::get_or_request_image(app.library.images, *c.photo_url, 185);
    // The running index keeps ids distinct even when two members share a name.
    Response r = allocate({124, 168}, "elenco-" + std::to_string(i++), Sense::Click);
    const float t = animate_bool(r.id, r.hovered);
    paint_focus_highlight(dl, r.min, r.max, t, 16);
    // The 96-pixel avatar is centred 60 below the card's top, so it covers 12 to 108 and stays
    // above the name and character lines.
    const float cx = r.centre().x, cy = r.min.y + 60;
    draw_avatar({cx - 48, cy - 48}, {cx + 48, cy + 48}, photo, c.name);
    paint_text_line(dl, c.name, bold(14), cores::white, r.min.x + 6, r.min.y + 116 + 9, 112);
    paint_text_line(dl, c.character, regular(12.5f), cores::muted, r.min.x + 6, r.min.y + 136 + 8,
                    112);
    tooltip(r, "Ver o que " + c.name + " tem no acervo");
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (r.clicked) out = details::OpenPerson{c.name, c.photo_url, c.id};
  }
  // The cursor must be read before end_layout closes the row. The Dummy placed there then tells
  // ImGui how far the content reaches, which gives the child its horizontal scroll range.
  const ImVec2 used = layout_cursor();
  end_layout();
  ImGui::SetCursorScreenPos({used.x, used.y});
  ImGui::Dummy({1, 168});
}

}  // namespace

std::optional<DetailsAction> draw_details_card(nucleo::App& app, const std::string& key,
                                               bool is_series, const catalogo::TitleMetadata* m) {
  Slot out;
  if (round_icon_button(Icon::Voltar, 44, "Voltar (Esc)").clicked) out = details::Close{};
  space(10);
  // Body row: poster, then the header column.
  begin_layout_here({Flow::Right, 0}, 0);
  std::optional<std::string> by_name;
  // The library service may be null; by_name then stays empty and the poster relies on the
  // metadata's address, if there is one.
  if (app.services.library)
    by_name = app.services.library->find_title_image_by_name(app, key, is_series);
  draw_poster(app.library.images, key, poster_address(m ? m->poster_url : std::nullopt, by_name),
              230, 345);
  space(34);
  draw_details_header(app, key, is_series, m, out);
  end_layout();
  if (m && !m->cast.empty()) {
    space(28);
    text_block("Elenco", bold(22), cores::white, 400);
    space(10);
    // The floor of 10 keeps the strip's width positive when the column has no room left.
    const float w = std::max(available().x, 10.0f);
    // Reserves the strip's rectangle in the outer layout first, then opens the child over exactly
    // that area, 12 taller than the cards.
    const ImVec2 at = place({w, 180});
    if (begin_child_at("elenco", at, {at.x + w, at.y + 180}, true, false))
      draw_people_strip(app, m->cast, out);
    // Runs whether or not the child reported itself visible, since ImGui needs every child begin
    // matched by an end.
    end_child();
  }
  space(30);
  return out;
}

}  // namespace tela::paginas
