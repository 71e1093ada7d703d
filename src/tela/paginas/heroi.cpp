/*
 * Each frame draw_page_hero builds one HeroText, from the focused card if there is one and
 * otherwise from counts gathered for the current page. The lookup title in that text leads to a
 * backdrop key in the metadata cache, and the key feeds the fade state kept in
 * app.ui.hero_backdrop. Pictures are painted first, then the darkening gradients, then the texts.
 * The fade step has to run before its layers are asked for, with the same clock value. The search
 * box and the radio panel write straight to the App while they are drawn, instead of reporting an
 * action.
 */
#include "tela/paginas/heroi.h"

#include <algorithm>

#include "base/texto.h"
#include "catalogo/banco_filmes.h"
#include "catalogo/titulo.h"
#include "epg/hora.h"
#include "nucleo/agenda.h"
#include "nucleo/app.h"
#include "plataforma/relogio.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/topo.h"

namespace tela::paginas {

using nucleo::Page;

std::string_view greeting(int hour) {
  if (hour >= 5 && hour <= 11) return "Bom dia";
  if (hour >= 12 && hour <= 17) return "Boa tarde";
  return "Boa noite";
}

// A source that carries its own texts is copied as it is and ignores `m`. Otherwise the source has
// to hold a HeroTitle, since std::get throws on another alternative. A null `m` is normal: the
// band then shows just the kind until the facts are cached.
HeroText hero_texts(const nucleo::HeroSource& source, const catalogo::TitleMetadata* m) {
  HeroText t;
  if (auto* texts = std::get_if<nucleo::HeroTexts>(&source)) {
    t.title = texts->title;
    t.meta = texts->subtitle;
    t.blurb = texts->text;
    t.lookup = texts->poster;
    return t;
  }
  const auto& title = std::get<nucleo::HeroTitle>(source);
  t.title = catalogo::strip_year_suffix(title.name);
  t.lookup = title;
  if (!m) {
    t.meta = title.is_series ? "Série" : "Filme";
    return t;
  }
  // Facts that are missing are never pushed, so the joined line has no stray separators. A year of
  // 2019, two seasons and the genres Drama and Crime, with no vote, give "2019  ·  2 temporadas  ·
  // Drama, Crime".
  std::vector<std::string> items;
  if (m->vote_average > 0) items.push_back(base::one_decimal_text(m->vote_average));
  if (!m->year.empty()) items.push_back(m->year);
  if (m->season_count)
    items.push_back(*m->season_count == 1 ? std::string("1 temporada")
                                          : std::to_string(*m->season_count) + " temporadas");
  if (!m->genres.empty()) {
    std::string g;
    // At most the first three genres are used; std::min keeps the index inside shorter lists.
    for (size_t i = 0; i < std::min<size_t>(3, m->genres.size()); ++i)
      g += (i ? ", " : "") + m->genres[i];
    items.push_back(g);
  }
  for (const auto& i : items) t.meta += (t.meta.empty() ? "" : "  ·  ") + i;
  t.blurb = m->overview;
  // This is the same test that put the vote first in the line, so the star drawn before the line
  // stands next to a vote.
  t.rating = m->vote_average > 0;
  return t;
}

namespace {
HeroText page_text(std::string title, std::string meta, std::string blurb) {
  HeroText t;
  t.title = std::move(title);
  t.meta = std::move(meta);
  t.blurb = std::move(blurb);
  return t;
}
}  // namespace

// A zero count of titles or radios is read as still loading, while zero events is shown as a real
// number. Pages without a case of their own get the film texts.
HeroText page_hero_texts(Page page, const PageCounts& c) {
  switch (page) {
    case Page::Home:
      return page_text(
          std::string(greeting(c.hour)), "O que vamos assistir?",
          "Clique num título para abrir · botão direito favorita · as setas também andam pelas "
          "fileiras");
    case Page::Series:
      return page_text("Séries", "",
                       "Temporadas completas, com o próximo episódio emendando sozinho.");
    case Page::Animes:
      return page_text("Animes", "", "Os animes do momento e os que marcaram época.");
    case Page::Doramas:
      return page_text("Doramas", "", "Romance, drama e suspense da Coreia, do Japão e da China.");
    // One event that is not live gives "1 jogo nos canais da lista · 0 ao vivo"; just the first
    // number chooses between singular and plural.
    case Page::Events:
      return page_text(
          "Eventos",
          std::to_string(c.events) + (c.events == 1 ? " jogo" : " jogos") +
              " nos canais da lista · " + std::to_string(c.live_events) + " ao vivo",
          "Os jogos nos canais da lista, com o placar ao vivo. A agenda se atualiza a cada "
          "minuto.");
    case Page::OnDemand:
      return page_text("On Demand",
                       c.titles == 0 ? "Carregando…" : format_thousands(c.titles) + " títulos",
                       "Filmes, séries, animes e doramas, dublados e legendados.");
    case Page::Radios:
      return page_text(
          "Rádios", c.radios == 0 ? "Carregando…" : std::to_string(c.radios) + " rádios ao vivo",
          "Clique numa rádio para ouvir; ela continua tocando enquanto você navega pelo app.");
    default:
      return page_text("Filmes", "",
                       "Lançamentos, clássicos e tudo entre eles, dublados e legendados.");
  }
}

void set_hero_backdrop(nucleo::HeroBackdropState& s, const std::optional<std::string>& key,
                       double now) {
  // The caller passes the key on every frame, so an unchanged key must leave changed_at alone or
  // the fade would restart each time. An empty key counts as a change like any other, which lets a
  // picture fade out to nothing.
  if (key == s.current) return;
  s.previous = std::move(s.current);
  s.current = key;
  s.changed_at = now;
}

std::vector<BackdropLayer> hero_backdrop_layers(const nucleo::HeroBackdropState& s, double now) {
  // The fade lasts 0.35 s. At 0.07 s `a` is 0.2, so the previous picture gets 0.8 and the current
  // one 0.2; from 0.35 s on only the current layer is left. The clamp holds `a` at 1 however long
  // ago the change was.
  const float a = std::clamp(static_cast<float>((now - s.changed_at) / 0.35), 0.0f, 1.0f);
  std::vector<BackdropLayer> out;
  if (s.previous && 1 - a > 0.01f) out.push_back({*s.previous, 1 - a});
  if (s.current && a > 0.01f) out.push_back({*s.current, a});
  return out;
}

namespace {

constexpr Cor kBg = cores::dark;

// Fills just the counts that page_hero_texts reads for the current page and leaves the others at
// their defaults, which avoids building the agenda on pages that do not show it.
PageCounts page_counts(nucleo::App& app) {
  PageCounts c;
  // The greeting follows the clock on screen.
  c.hour = epg::clock_time(static_cast<int64_t>(plataforma::now_unix_seconds())).hour;
  const Page page = app.ui.current_page;
  if (page == Page::Events) {
    // The total adds up every group of the agenda, and the live group is counted a second time on
    // its own.
    for (const auto& g : nucleo::build_event_agenda(app)) {
      c.events += g.events.size();
      if (g.section == epg::AgendaSection::Live) c.live_events = g.events.size();
    }
  } else if (page == Page::OnDemand) {
    c.titles = app.library.search_list.size();
    // The anime and drama lists are added on top of search_list; a list that is not there adds
    // nothing.
    for (uint8_t kind : {static_cast<uint8_t>(Page::Animes), static_cast<uint8_t>(Page::Doramas)}) {
      if (const auto* list = catalogo::section_list_by_kind(app.library, kind))
        c.titles += list->size();
    }
  } else if (page == Page::Radios) {
    c.radios = app.library.radios.size();
  }
  return c;
}

void radio_panel(nucleo::App& app, ImVec2 min, ImVec2 max, float height) {
  const auto& radio = app.live.current_radio;
  // The panel leaves 20 above and below, so it needs a band at least 140 high. Without a current
  // radio nothing is drawn.
  if (!radio || height - 40 < 100) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 pmin{max.x - 360, min.y + 20}, pmax{max.x - 50, min.y + height - 20};
  fill_rect(dl, pmin, pmax, with_alpha(kBg, 217), 22);
  stroke_rect(dl, pmin, pmax, white_alpha(31), 22, 1);
  // The logo tile is a square that shrinks with the band: a height of 150 gives a panel of 110 and
  // a tile of 74, while 200 gives 160 and the tile stops at 110.
  const float s = std::min(pmax.y - pmin.y - 36, 110.0f);
  const ImVec2 tmin{pmin.x + 18, (pmin.y + pmax.y - s) / 2}, tmax{tmin.x + s, tmin.y + s};
  fill_rect(dl, tmin, tmax, white_alpha(31), std::round(s / 3));
  catalogo::TextureHandle logo;
  if (radio->logo && !radio->logo->empty())
    logo = catalogo::get_or_request_image(app.library.images, *radio->logo, 256);
  // As long as there is no texture, whether the radio has no logo or the image has not arrived,
  // the initial of its name is centred in the tile.
  if (logo) {
    paint_image_contain(dl, *logo, {tmin.x + 10, tmin.y + 10}, {tmax.x - 10, tmax.y - 10});
  } else {
    const std::string i = title_initial(radio->name);
    const ImVec2 ts = text_size(bold(0.4f * s), i);
    draw_text(dl, bold(0.4f * s), {(tmin.x + tmax.x - ts.x) / 2, (tmin.y + tmax.y - ts.y) / 2},
              cores::accent, i);
  }
  const float x = tmax.x + 16;
  draw_text(dl, bold(12), {x, tmin.y + 4}, cores::accent,
            radio->started ? "TOCANDO AGORA" : "SINTONIZANDO…");
  paint_wrapped_text(dl, radio->name, bold(19), cores::white, x, tmin.y + 24, max.x - 50 - x - 16,
                     2, false);
  paint_sound_bars(dl, {x, tmax.y - 34}, {x + 28, tmax.y - 12}, 5);
  begin_layout({max.x - 110, tmax.y - 44}, {max.x - 66, tmax.y}, {Flow::Right, 0});
  if (round_icon_button(Icon::Parar, 44, "Parar a rádio").clicked) {
    // `radio` is a reference to this optional, so it must not be read after the reset. The reset
    // happens even when there is no player to stop.
    app.live.current_radio.reset();
    if (app.playback.main_player && app.services.playback)
      app.services.playback->run_command(app.playback.main_player, {"stop"});
  }
  end_layout();
}

void library_search(nucleo::App& app, ImVec2 at, float width) {
  begin_layout(at, {at.x + width, at.y + 56}, {Flow::Right, 0});
  // The focus request is good for one frame: it is read and cleared before the field is drawn,
  // otherwise the field would grab the focus again on each frame.
  const bool focus_now = app.ui.focus_search;
  app.ui.focus_search = false;
  FieldResponse f = search_field(app.ui.library_search_text, "Buscar filmes, séries, canais…",
                                 "busca-acervo", width, 56, focus_now);
  end_layout();
  // New text means new results, so the old position and the card shown in the band no longer
  // apply. Selection goes back to the first card of the first row.
  if (f.changed) {
    app.ui.selected_row = 0;
    app.ui.selected_index = 0;
    app.pages.focused_hero.reset();
  }
}

}  // namespace

// The backdrop and its gradients cover the whole area down to max.y, not just the band, so this
// has to be drawn before the rows that lie on top of it.
void draw_page_hero(nucleo::App& app, ImVec2 min, ImVec2 max, float height) {
  const Page page = app.ui.current_page;
  HeroText t;
  if (app.pages.focused_hero) {
    const nucleo::HeroSource& src = *app.pages.focused_hero;
    // Declared out here so that the record stays alive while hero_texts reads it through a raw
    // pointer. It stays null for a source that is not a HeroTitle.
    catalogo::TitleRecord m;
    if (auto* ht = std::get_if<nucleo::HeroTitle>(&src))
      m = catalogo::cached_title_metadata(ht->name, ht->is_series);
    t = hero_texts(src, m.get());
  } else {
    t = page_hero_texts(page, page_counts(app));
  }
  std::optional<std::string> backdrop;
  // Details are requested and then read from the cache, so the backdrop can stay empty for some
  // frames and fade in once the record is there.
  if (t.lookup) {
    if (app.services.library)
      app.services.library->request_title_details(app, t.lookup->name, t.lookup->is_series);
    if (auto m = catalogo::cached_title_metadata(t.lookup->name, t.lookup->is_series))
      backdrop = m->backdrop_url;
  }
  const double now = ImGui::GetTime();
  auto& state = app.ui.hero_backdrop;
  set_hero_backdrop(state, backdrop, now);
  // Frames are asked for about every 16 ms only while the fade runs; after that the band causes no
  // more repaints.
  if (now - state.changed_at < 0.35) request_repaint_ms(16);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  bool painted = false;
  for (const auto& layer : hero_backdrop_layers(state, now)) {
    if (auto tex = catalogo::get_or_request_image(app.library.images, layer.key, 1280)) {
      paint_image_cover(dl, *tex, min, max, 0, 0.3f, layer.opacity);
      painted = true;
    }
  }
  // The gradients keep the text readable over a picture. With no texture painted yet they are left
  // out.
  if (painted) {
    paint_gradient(dl, min, max, kBg, with_alpha(kBg, 204), 0.45f, cores::transparent, true);
    paint_gradient(dl, {min.x, min.y + 0.15f * (max.y - min.y)}, max, cores::transparent,
                   with_alpha(kBg, 230), 0.55f, kBg, false);
  }

  const float x = min.x + 56;
  const float w = std::clamp(0.55f * (max.x - min.x), 420.0f, 820.0f);
  if (page == Page::Search) {
    // `w` is never below 420, so a narrow page needs a second limit: at a width of 500 the field
    // becomes 400 wide.
    const float bw = std::min(w, max.x - min.x - 100);
    library_search(app, {x, min.y + 26}, bw);
    draw_text(
        dl, regular(13.5f), {x, min.y + 26 + 56 + 16}, cores::muted,
        "Com o teclado, é só digitar. Clique num resultado para abrir; Esc volta ao ao vivo.");
    // The search page shows its box and hint in place of the title texts, although the backdrop
    // behind them has already been painted.
    return;
  }
  float y = min.y + 18;
  const WrappedText title = wrap_text(bold(38), t.title, w, 1);
  draw_wrapped(dl, title, bold(38), {x, y}, cores::white, false);
  y += title.height + 4;
  if (!t.meta.empty()) {
    float mx = x;
    if (t.rating) {
      paint_icon(dl, Icon::Estrela, {x + 10, y + 11}, 20, cores::accent);
      mx = x + 24;
    }
    const WrappedText meta = wrap_text(regular(17), t.meta, w, 1);
    draw_wrapped(dl, meta, regular(17), {mx, y}, cores::accent, false);
    y += meta.height + 8;
  }
  if (!t.blurb.empty())
    paint_wrapped_text(dl, t.blurb, regular(16), white_alpha(217), x, y, w, 2, false);
  if (page == Page::Radios) radio_panel(app, min, max, height);
}

}  // namespace tela::paginas
