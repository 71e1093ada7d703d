// The episodes panel over the player: the season pills with the close button, and the
// scrolling row of episode cards. Only the cards on screen are painted and ask for their
// stills, so a long season cannot flood the image queue.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "catalogo/imagens.h"
#include "reproducao/progresso.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/player/modelo.h"
#include "tela/player/player.h"

namespace tela::player {
namespace {

const ImVec2 kCard{272, 216.25f};
// A 16:9 still: 260 * 9 / 16 = 146.25. Changing it means changing kCard too, and the 260 passed as
// the title's width in paint_card.
const ImVec2 kThumb{260, 146.25f};

void draw_episodes_panel_close_button(EpisodesPanelReport& report) {
  if (round_icon_button(Icon::Fechar, 42, "Fechar (Esc)").clicked) report.close = true;
}

void paint_card(nucleo::App& app, const catalogo::EpisodeEntry& e,
                const reproducao::EpisodeContext& context,
                const std::vector<catalogo::EpisodeInfo>& descriptions, const Response& r,
                bool playing) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float t = animate_bool(r.id, r.hovered);
  // The playing card never falls below 0.6 of the highlight, so it stands out without the pointer;
  // hovering takes it, like the others, up to 1.
  paint_focus_highlight(dl, r.min, r.max, std::max(playing ? 0.6f : 0.0f, t), 14);
  const ImVec2 tmin{r.min.x + 6, r.min.y + 6}, tmax{tmin.x + kThumb.x, tmin.y + kThumb.y};
  const catalogo::EpisodeInfo* d = find_description(&descriptions, e.episode);
  paint_episode_still(dl, app, d, tmin, tmax, Icon::Tocar, 90);
  if (playing) paint_badge(dl, {tmin.x + 10, tmin.y + 10}, "ASSISTINDO", false, 11.5f);
  // The key is built from series, season and episode, with no version in it, so two versions of an
  // episode show the same bar.
  if (auto p = reproducao::progress_of_title(
          episode_progress_key(context.series_name, e.season, e.episode)))
    paint_progress_bar(dl, {tmin.x + 10, tmax.y - 12}, {tmax.x - 10, tmax.y - 8},
                       progress_fraction(p->first, p->second));
  paint_wrapped_text(dl, card_title(e.episode, d), bold(15), cores::white, tmin.x, tmax.y + 8, 260,
                     1, false);
  if (d && d->runtime)
    draw_text(dl, regular(13), {tmin.x, tmax.y + 32}, cores::muted,
              std::to_string(*d->runtime) + " min");
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace

void paint_episode_still(ImDrawList* dl, nucleo::App& app, const catalogo::EpisodeInfo* d,
                         ImVec2 min, ImVec2 max, Icon fallback, uint8_t icon_alpha) {
  fill_rect(dl, min, max, white_alpha(20), 12);
  catalogo::TextureHandle still;
  // Without a description or an address nothing is requested, and the handle stays empty for the
  // test below.
  if (d && d->still_url)
    still = catalogo::get_or_request_image(app.library.images, *d->still_url, 342);
  // A handle can exist while its texture id is still 0; the icon covers that case as well as the
  // empty handle.
  if (still && still->id)
    paint_image_cover(dl, *still, min, max, 12, 0.5f, 1);
  else
    paint_icon(dl, fallback, {(min.x + max.x) / 2, (min.y + max.y) / 2}, 36,
               white_alpha(icon_alpha));
}

void draw_player_episodes_panel(const std::vector<uint32_t>& seasons, uint32_t shown,
                                EpisodesPanelReport& report) {
  label("Episódios", bold(24), cores::white, false);
  space(16);
  // A click is only noted in the report. The caller has already worked out `shown`, so the new
  // season appears on a later frame.
  for (uint32_t s : seasons)
    if (pill_button(kNoIcon, "Temporada " + std::to_string(s), s == shown, 38).clicked)
      report.picked_season = s;
  begin_layout_here({Flow::Left, 8, true});
  draw_episodes_panel_close_button(report);
  end_layout();
}

void scroll_player_episodes(nucleo::App& app, const std::vector<catalogo::EpisodeEntry>& cards,
                            const reproducao::EpisodeContext& context, uint32_t shown,
                            const std::vector<catalogo::EpisodeInfo>& descriptions, ImVec2 min,
                            ImVec2 max, EpisodesPanelReport& report) {
  // Each season keeps its own scroll position.
  if (begin_child_at("episodios-temporada-" + std::to_string(shown), min, max, true, false)) {
    // Inside a child window the cursor position already includes the scroll offset, so cards
    // placed from here move with it. It is kept because the content size is measured from the same
    // point at the end.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    begin_layout(at, {at.x + (max.x - min.x), at.y + (max.y - min.y)}, {Flow::Right, 10, false});
    space(34);
    for (const auto& e : cards) {
      // The cards share the name "cartao-episodio", so the episode number is what keeps their ids
      // apart. This relies on `cards` having no repeated number, which season_cards ensures.
      ImGui::PushID(static_cast<int>(e.episode));
      const ImVec2 p = place(kCard);
      const ImVec2 q{p.x + kCard.x, p.y + kCard.y};
      // Cards off screen take their room in the row and nothing else.
      if (ImGui::IsRectVisible(p, q)) {
        Response r = interact(p, q, "cartao-episodio", Sense::Click);
        // The version is left out of the comparison: the episode being watched counts as playing
        // whichever version its card stands for.
        const bool playing = e.season == context.season && e.episode == context.episode;
        paint_card(app, e, context, descriptions, r, playing);
        // Clicking the playing episode does nothing, so it is not restarted. The entry is copied
        // into the report, which may outlive `cards`.
        if (r.clicked && !playing) report.chosen = e;
      }
      ImGui::PopID();
    }
    space(34);
    // The row's whole width is the child's content, so it scrolls over every card.
    const ImVec2 end = layout_cursor();
    end_layout();
    // Cards off screen submit no item, so the width can't be left to ImGui to find. One empty item
    // from the row's start to the end of the last space gives the child its full scroll range.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy({end.x - at.x, kCard.y});
  }
  end_child();
}

}  // namespace tela::player
