/*
 * Draws one page card of any kind and returns its interaction. draw_page_card claims the click
 * area, paints the highlight, places the picture 6 inside the card and hands over to the painter
 * for the kind; later layers cover earlier ones, so the order of calls matters. Pictures are asked
 * for by key on each draw, and a null handle leads to an icon, an initial or a bare slot instead
 * of a wait.
 */
#include "tela/paginas/cartao.h"

#include <algorithm>
#include <cmath>

#include "catalogo/imagens.h"
#include "nucleo/app.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/texturas.h"

namespace tela::paginas {

using nucleo::CardKind;

namespace {

constexpr Cor kStarGold = rgb(255, 196, 61);

Cor card_colour(const nucleo::Rgba& c) {
  // The model keeps straight bytes; the painter wants them premultiplied.
  return with_alpha(rgb(c.r, c.g, c.b), c.a);
}

catalogo::TextureHandle image_of(nucleo::App& app, const std::string& key, uint32_t size) {
  if (key.empty()) return nullptr;
  return catalogo::get_or_request_image(app.library.images, key, size);
}

}  // namespace

// Each size is the picture of card_picture_size plus 6 at each side, so the two tables must change
// together. A poster is 140 + 12 wide and 210 + 58 high: 6 above the picture and 52 below for the
// title. A section is 200 + 12 high, as its text lies on the picture.
ImVec2 card_size(CardKind kind) {
  switch (kind) {
    case CardKind::Poster:
      return {152, 268};
    case CardKind::Landscape:
      return {276, 207};
    case CardKind::Section:
      return {352, 212};
    case CardKind::Match:
      return {340, 229};
  }
  return {152, 268};
}

ImVec2 card_picture_size(CardKind kind) {
  switch (kind) {
    case CardKind::Poster:
      return {140, 210};
    case CardKind::Landscape:
      return {264, 148};
    case CardKind::Section:
      return {340, 200};
    case CardKind::Match:
      return {328, 170};
  }
  return {140, 210};
}

// The text follows the action, not the card kind, and `favourite` matters just for the actions
// that open a title's card. The views point at literals, so they stay valid.
std::string_view hover_hint(const nucleo::PageAction& action, bool favourite) {
  if (std::holds_alternative<nucleo::OpenTitle>(action) ||
      std::holds_alternative<nucleo::OpenSectionItem>(action) ||
      std::holds_alternative<nucleo::OpenSavedTitle>(action))
    return favourite ? "Clique abre a ficha · botão direito ou S tira dos favoritos"
                     : "Clique abre a ficha · botão direito ou S favorita";
  if (std::holds_alternative<nucleo::TuneChannel>(action)) return "Clique ou Enter assiste ao vivo";
  if (std::holds_alternative<nucleo::PlayRadio>(action)) return "Clique ou Enter para ouvir";
  return "Clique ou Enter abre";
}

// Splits at " x " with both spaces, so an x inside a name doesn't count. "A x B" gives "A" and
// "B"; a title without the separator comes back whole, and an empty one gives one empty string, so
// the result is never empty.
std::vector<std::string> split_match_title(std::string_view title) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    const size_t x = title.find(" x ", at);
    if (x == std::string_view::npos) break;
    out.emplace_back(title.substr(at, x - at));
    // Skips the three characters of the separator. When the title ends with it, `at` equals the
    // length, which substr accepts, giving an empty last part.
    at = x + 3;
  }
  out.emplace_back(title.substr(at));
  return out;
}

// Returns the part of the image (u0, v0, u1, v1) that fills the slot without stretching. An image
// too wide loses the same from both sides: 600×300 in a square slot keeps u 0.25 to 0.75. One too
// tall loses 30% of the excess at the top and 70% at the bottom: 200×300 in a square slot keeps v
// 0.1 to about 0.77. Heights are raised to at least 1 so that zero doesn't divide.
ImVec4 collage_uv(float iw, float ih, float sw, float sh) {
  const float image = iw / std::max(ih, 1.0f), slot = sw / std::max(sh, 1.0f);
  if (image > slot) {
    const float r = slot / image;
    return {(1 - r) / 2, 0, (1 + r) / 2, 1};
  }
  const float r = image / slot;
  return {0, 0.3f * (1 - r), 1, r + 0.3f * (1 - r)};
}

namespace {

void paint_initial_or_icon(ImDrawList* dl, const nucleo::PageCard& card, ImVec2 pmin, ImVec2 pmax) {
  const ImVec2 c{(pmin.x + pmax.x) / 2, (pmin.y + pmax.y) / 2};
  // The icon is a plain number in the model, so it is checked against the count before the cast;
  // one out of range falls through to the initial.
  if (card.icon != nucleo::kNoCardIcon && card.icon < kIconCount) {
    paint_icon(dl, static_cast<Icon>(card.icon), c, 44, cores::accent);
    return;
  }
  const std::string initial = title_initial(card.title);
  const ImVec2 s = text_size(bold(40), initial);
  draw_text(dl, bold(40), {c.x - s.x / 2, c.y - s.y / 2}, cores::accent, initial);
}

void paint_texts_below(ImDrawList* dl, const nucleo::PageCard& card, CardKind kind, ImVec2 pmin,
                       ImVec2 pmax) {
  const float w = pmax.x - pmin.x, top = pmax.y + 7;
  // Posters show the title on up to two lines and leave the subtitle out; other kinds get one line
  // for each.
  if (kind == CardKind::Poster) {
    paint_wrapped_text(dl, card.title, regular(14.5f), cores::white, pmin.x, top, w, 2, false);
    return;
  }
  // Measures a fixed sample rather than the title, so the line sits at the same height whatever
  // letters it holds. paint_text_line is given the line's vertical centre, hence the half height.
  const float h = text_size(bold(15.5f), "Ag").y;
  paint_text_line(dl, card.title, bold(15.5f), cores::white, pmin.x, top + h / 2, w);
  if (!card.subtitle.empty()) {
    const float sh = text_size(regular(13.5f), "Ag").y;
    paint_text_line(dl, card.subtitle, regular(13.5f), cores::muted, pmin.x, top + 21 + sh / 2, w);
  }
}

void paint_picture(nucleo::App& app, ImDrawList* dl, const nucleo::PageCard& card, ImVec2 pmin,
                   ImVec2 pmax) {
  catalogo::TextureHandle tex;
  bool logo = false;
  if (auto* k = std::get_if<nucleo::ImageKey>(&card.image)) {
    tex = image_of(app, k->key, 342);
  } else if (auto* p = std::get_if<nucleo::PosterLookup>(&card.image)) {
    if (app.services.library)
      if (auto key = app.services.library->find_title_image_by_name(app, p->name, p->is_series))
        tex = image_of(app, *key, 342);
  } else if (auto* l = std::get_if<nucleo::LogoKey>(&card.image)) {
    tex = image_of(app, l->key, 256);
    logo = true;
  }
  if (!tex) {
    paint_initial_or_icon(dl, card, pmin, pmax);
    return;
  }
  // Logos are shown whole inside an inset of 20% at the sides and 17% above and below, about
  // 158×98 in a 264×148 picture; other images fill the frame and are cropped.
  if (logo) {
    const float w = pmax.x - pmin.x, h = pmax.y - pmin.y;
    paint_image_contain(dl, *tex, {pmin.x + 0.2f * w, pmin.y + 0.17f * h},
                        {pmax.x - 0.2f * w, pmax.y - 0.17f * h});
  } else {
    paint_image_cover(dl, *tex, pmin, pmax, 12, 0.5f, 1);
  }
}

void paint_collage(nucleo::App& app, ImDrawList* dl, const nucleo::PageCard& card, ImVec2 pmin,
                   ImVec2 pmax) {
  const size_t n = std::max<size_t>(card.collage_images.size(), 1);
  const float w = pmax.x - pmin.x, h = pmax.y - pmin.y;
  for (size_t i = 0; i < card.collage_images.size(); ++i) {
    auto tex = image_of(app, card.collage_images[i], 342);
    // A missing image leaves its slot showing the card's base fill; the others keep their places,
    // since positions come from the index.
    if (!tex) continue;
    const float x0 = pmin.x + static_cast<float>(i) * w / static_cast<float>(n);
    const float x1 = pmin.x + static_cast<float>(i + 1) * w / static_cast<float>(n);
    const ImVec4 uv =
        collage_uv(static_cast<float>(tex->width), static_cast<float>(tex->height), x1 - x0, h);
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    // ImGui reads corner flags of 0 as all corners, so the flags start from the explicit "none"
    // and inner slots stay square. A single image is both first and last and gets both sides
    // rounded.
    if (i == 0) corners |= ImDrawFlags_RoundCornersLeft;
    if (i + 1 == n) corners |= ImDrawFlags_RoundCornersRight;
    dl->AddImageRounded(im_texture(*tex), {x0, pmin.y}, {x1, pmax.y}, {uv.x, uv.y}, {uv.z, uv.w},
                        IM_COL32_WHITE, corners == ImDrawFlags_RoundCornersNone ? 0 : radius(12),
                        corners);
  }
  // The wash: one quad from a strong bottom-left to a clear top-right.
  const Cor c = card_colour(card.colour);
  const ImU32 bl = im(fade(c, 0.7f)), tl = im(fade(c, 0.25f)), tr = im(cores::transparent),
              br = im(fade(c, 0.25f));
  // Vertex colours are multiplied by the texture, so the atlas's white pixel leaves them as they
  // are. This needs the font atlas as the current texture, which AddImageRounded restores when it
  // returns.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  dl->PrimReserve(6, 4);
  // Read after PrimReserve, which may start a new vertex offset and reset the index, and before
  // the writes, which advance it. The reserve must match what follows: 6 indices and 4 vertices.
  const ImDrawIdx base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  dl->PrimWriteVtx({pmin.x, pmax.y}, uv, bl);
  dl->PrimWriteVtx(pmin, uv, tl);
  dl->PrimWriteVtx({pmax.x, pmin.y}, uv, tr);
  dl->PrimWriteVtx(pmax, uv, br);
  // Two triangles share the diagonal from bottom left to top right, following the order of the
  // vertices written above.
  for (ImDrawIdx k : {0, 1, 2, 0, 2, 3}) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
  // Darkens the picture towards the bottom, over the wash and under the disc and the text, so it
  // must stay between them.
  paint_gradient(dl, pmin, pmax, with_alpha(cores::dark, 26), with_alpha(cores::dark, 153), 0.5f,
                 with_alpha(cores::dark, 242), false);
  const ImVec2 e{pmin.x + 40, pmax.y - 40};
  dl->AddCircleFilled(e, 22, im(c), 32);
  if (card.icon != nucleo::kNoCardIcon && card.icon < kIconCount)
    paint_icon(dl, static_cast<Icon>(card.icon), e, 24, cores::dark);
  // The disc ends at 62 (centre 40, radius 22), so the text starts 12 after it and stops 12 before
  // the right edge: 254 wide in a 340 picture.
  const float x = pmin.x + 74, tw = pmax.x - 12 - x;
  if (!card.subtitle.empty()) {
    draw_text(dl, bold(22), {x, pmax.y - 66}, cores::white, elide(bold(22), card.title, tw));
    draw_text(dl, regular(14), {x, pmax.y - 37}, cores::muted,
              elide(regular(14), card.subtitle, tw));
  } else {
    // Without a subtitle the title is centred on the disc instead of sitting in the upper of two
    // lines.
    paint_text_line(dl, card.title, bold(22), cores::white, x, e.y, tw);
  }
}

void paint_match(nucleo::App& app, ImDrawList* dl, const nucleo::PageCard& card, ImVec2 pmin,
                 ImVec2 pmax) {
  const auto teams = split_match_title(card.title);
  // The logos sit 8 below the middle, as the badge and the corner logo take the top.
  const float w = pmax.x - pmin.x, cy = (pmin.y + pmax.y) / 2 + 8;
  const std::string* logos[2] = {&card.first_logo, &card.second_logo};
  for (int s = 0; s < 2; ++s) {
    const ImVec2 c{pmin.x + (s == 0 ? 0.28f : 0.72f) * w, cy};
    if (auto tex = image_of(app, *logos[s], 128)) {
      paint_image_contain(dl, *tex, {c.x - 39, c.y - 39}, {c.x + 39, c.y + 39});
    } else {
      dl->AddCircleFilled(c, 34, im(white_alpha(26)), 32);
      // A title without " x " yields one team, so the bounds check gives the second side an empty
      // name instead of reading past the vector.
      const std::string initial =
          title_initial(static_cast<size_t>(s) < teams.size() ? teams[s] : std::string());
      const ImVec2 ts = text_size(bold(26), initial);
      draw_text(dl, bold(26), {c.x - ts.x / 2, c.y - ts.y / 2}, cores::muted, initial);
    }
  }
  const ImVec2 xs = text_size(bold(26), "x");
  draw_text(dl, bold(26), {(pmin.x + pmax.x - xs.x) / 2, cy - xs.y / 2}, white_alpha(102), "x");
  if (auto tex = image_of(app, card.corner_logo, 64)) {
    const ImVec2 c{pmax.x - 26, pmin.y + 24};
    paint_image_contain(dl, *tex, {c.x - 15, c.y - 15}, {c.x + 15, c.y + 15});
  }
  if (card.badge)
    paint_badge(dl, {pmin.x + 10, pmin.y + 10}, card.badge->text, card.badge->live, 12.5f);
  // In a match the image's logo is a small mark in a 48×26 box at the bottom left, not the main
  // picture; until it loads nothing takes its place.
  if (auto* l = std::get_if<nucleo::LogoKey>(&card.image))
    if (auto tex = image_of(app, l->key, 128))
      paint_image_contain(dl, *tex, {pmin.x + 12, pmax.y - 36}, {pmin.x + 60, pmax.y - 10});
}

}  // namespace

// `min` and `max` should span card_size(kind): the picture is sized by the kind and not by this
// rect, so a smaller one would let it spill out. `id` must be unique among the cards in the
// window, as the click state and the highlight hang on it.
Response draw_page_card(nucleo::App& app, ImVec2 min, ImVec2 max, const nucleo::PageCard& card,
                        CardKind kind, bool focused, std::string_view id) {
  Response r = interact(min, max, id, Sense::Click);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The highlight animates under a key of its own made from the id, and keyboard focus lights the
  // card just as hovering does.
  const float lit = animate_bool(std::string(id) + "aceso", r.hovered || focused, 0.14f);
  paint_focus_highlight(dl, min, max, lit, 14);
  const ImVec2 ps = card_picture_size(kind);
  const ImVec2 pmin{min.x + 6, min.y + 6}, pmax{pmin.x + ps.x, pmin.y + ps.y};
  // This base stays visible behind logos and wherever a picture hasn't loaded.
  fill_rect(dl, pmin, pmax, white_alpha(20), 12);
  switch (kind) {
    case CardKind::Poster:
    case CardKind::Landscape:
      paint_picture(app, dl, card, pmin, pmax);
      if (card.badge)
        paint_badge(dl, {pmin.x + 10, pmin.y + 10}, card.badge->text, card.badge->live, 11.5f);
      // The star is drawn on posters alone; on other kinds a favourite shows just in the hover
      // hint, where the action has one.
      if (kind == CardKind::Poster && card.favourite) {
        const ImVec2 c{pmax.x - 18, pmin.y + 18};
        dl->AddCircleFilled(c, 14, im(with_alpha(cores::black, 160)), 24);
        paint_icon(dl, Icon::Estrela, c, 18, kStarGold);
      }
      // Neither a missing progress nor one of 0 draws a bar, so an unstarted title has no empty
      // track.
      if (card.progress && *card.progress > 0)
        paint_progress_bar(dl, {pmin.x + 8, pmax.y - 10}, {pmax.x - 8, pmax.y - 6}, *card.progress);
      paint_texts_below(dl, card, kind, pmin, pmax);
      break;
    case CardKind::Section:
      paint_collage(app, dl, card, pmin, pmax);
      break;
    case CardKind::Match:
      // paint_match draws its own badge, in a slightly larger size, so none is added here.
      paint_match(app, dl, card, pmin, pmax);
      paint_texts_below(dl, card, kind, pmin, pmax);
      break;
  }
  tooltip(r, hover_hint(card.action, card.favourite));
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

}  // namespace tela::paginas
