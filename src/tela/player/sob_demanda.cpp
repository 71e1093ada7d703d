// The on-demand side of the player screen: the skip button and the next-episode card, the
// overlay of a title (gradients, logo or title, times, the seekable timeline, the top and
// control bars, the back action) and the host of the episodes panel.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "catalogo/imagens.h"
#include "catalogo/titulo.h"
#include "mpv/opcoes.h"
#include "mpv/player.h"
#include "nucleo/sob_demanda.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/texturas.h"
#include "tela/player/modelo.h"
#include "tela/player/player.h"

namespace tela::player {
namespace {

// The result always holds a list, which is empty when the title has no markers.
std::optional<std::vector<reproducao::MarkerSpan>> marker_spans(const reproducao::CurrentVod& vod) {
  std::vector<reproducao::MarkerSpan> spans;
  for (const auto& m : vod.intro_markers)
    spans.push_back({m.end, m.start, static_cast<uint8_t>(m.kind)});
  return spans;
}

// Null without a library. Callers keep the returned pointer while they use an entry found in the
// list, since find_description hands out a plain pointer into it.
std::shared_ptr<const std::vector<catalogo::EpisodeInfo>> season_descriptions(
    nucleo::App& app, const std::string& series, uint32_t season) {
  if (!app.services.library) return nullptr;
  return app.services.library->request_season_episodes(app, series, season);
}

// Counts the full display time again from now, so repeated calls keep moving the deadline forward.
void keep_overlay(nucleo::App& app) {
  app.ui.overlay_until = plataforma::monotonic_now() + reproducao::kOverlayShown;
}

// Needs a current title, as it reads current_vod without checking; draw_skip_or_prompt returns
// early when there is none. R and B are the card's bottom right corner, from which it extends 540
// pixels left and 150 up.
void draw_prompt_card(nucleo::App& app, uint32_t season, uint32_t episode, uint32_t seconds,
                      float R, float B) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float L = R - 540, T = B - 150;
  fill_rect(dl, {L, T}, {R, B}, {11, 13, 19, 245}, 24);
  stroke_rect(dl, {L, T}, {R, B}, white_alpha(20), 24, 1);
  std::shared_ptr<const std::vector<catalogo::EpisodeInfo>> descriptions;
  const auto& ctx = app.playback.current_vod->episode;
  // Asks for the season of the coming episode, which may differ from the one in the playing
  // context.
  if (ctx) descriptions = season_descriptions(app, ctx->series_name, season);
  const catalogo::EpisodeInfo* d = find_description(descriptions.get(), episode);
  // 176 by 99 is 16:9, with an 18-pixel margin. The text column at L + 210 then leaves 18 + 176 +
  // 16, a 16-pixel gap after the still.
  const ImVec2 tmin{L + 18, T + 18}, tmax{L + 18 + 176, T + 18 + 99};
  paint_episode_still(dl, app, d, tmin, tmax, Icon::Proximo, 120);
  const float x = L + 210;
  draw_text(dl, regular(14), {x, T + 18}, cores::accent,
            "Próximo episódio em " + std::to_string(seconds) + " s");
  paint_wrapped_text(dl, prompt_second_line(season, episode, d), bold(18), cores::white, x, T + 40,
                     (R - 18) - x, 2, false);
  begin_layout({L + 18, B - 62}, {R - 18, B - 18}, {Flow::Right, 0, true});
  draw_next_episode_prompt_buttons(app);
  end_layout();
}

// The seekable timeline along the bottom; p and d are the position and duration.
void draw_timeline(nucleo::App& app, ImDrawList* dl, float x0, float x1, float yc, double p,
                   double d, float bottom) {
  const float wd = x1 - x0;
  // The click area is 36 pixels tall, far more than the bar, and its middle is bottom - 102, the
  // `yc` that draw_vod_overlay passes. The two must move together.
  Response r = interact({x0, bottom - 120}, {x1, bottom - 84}, "linha-do-tempo", Sense::Click);
  ImGuiStorage* memory = ImGui::GetStateStorage();
  // The slot after the bar's own id keeps whether it was held on the previous frame. It is read
  // before being overwritten, which is how the frame of the release is noticed below.
  const ImGuiID was_held_key = r.id + 1;
  const bool was_held = memory->GetBool(was_held_key, false);
  memory->SetBool(was_held_key, r.held);
  // A threshold of 0 replaces ImGui's default distance, so the bar follows the pointer from the
  // press on, before it has moved.
  const bool dragging = r.held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0);
  const float t = animate_bool(r.id, r.hovered || r.held);
  // The bar grows from 6 to 10 pixels as the hover animation runs from 0 to 1, and the knob's
  // radius from 7 to 10.
  const float h = 6 + 4 * t;
  const float corner = radius(h / 2);
  fill_rect(dl, {x0, yc - h / 2}, {x1, yc + h / 2}, white_alpha(51), corner);
  // Without a duration there is nothing to seek in, so just the empty bar is left. This comes
  // after the held state is stored, so the memory stays current.
  if (!(d > 0)) return;
  const auto* player = app.playback.main_player.get();
  double cache = 0;
  if (player)
    if (auto c = mpv::parse_double(mpv::watched_property(*player, "demuxer-cache-time")))
      cache = *c;
  // The property is treated as a time on the title's scale: 600 of 2400 seconds fills the first
  // quarter. A missing or unreadable value leaves 0 and draws nothing.
  const float buffered = static_cast<float>(std::clamp(cache / d, 0.0, 1.0));
  // Clamping lets NaN through, so it is stopped here before it reaches the drawing coordinates.
  if (std::isfinite(buffered) && buffered > 0)
    fill_rect(dl, {x0, yc - h / 2}, {x0 + buffered * wd, yc + h / 2}, white_alpha(102), corner);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  std::optional<float> px;
  // was_held covers the frame of the release, when r.held is already false and the pointer may
  // have left the bar; the seek below still needs its position then.
  if (r.held || was_held || r.hovered) px = mouse.x;
  float f = progress_fraction(p, d);
  // During a drag the fill and knob show where the pointer is, not where playback is, because the
  // player seeks only on release.
  if (dragging && px) f = timeline_fraction(*px, x0, x1);
  fill_rect(dl, {x0, yc - h / 2}, {x0 + f * wd, yc + h / 2}, cores::accent, corner);
  dl->AddCircleFilled({x0 + f * wd, yc}, 7 + 3 * t, im(cores::white), 24);
  if (r.hovered) {
    const std::string text = format_duration(timeline_fraction(mouse.x, x0, x1) * d);
    const ImVec2 ts = text_size(bold(15), text);
    const ImVec2 c{mouse.x, yc - h / 2 - 24};
    // The box adds 10 pixels on each side of the time and 5 above and below, centred on the
    // pointer 24 pixels over the bar.
    const ImVec2 bmin{c.x - (ts.x + 20) / 2, c.y - (ts.y + 10) / 2};
    fill_rect(dl, bmin, {bmin.x + ts.x + 20, bmin.y + ts.y + 10}, {9, 12, 17, 217}, 12);
    draw_text(dl, bold(15), {c.x - ts.x / 2, c.y - ts.y / 2}, cores::white, text);
  }
  // A release is both a click and the end of a drag: it seeks once.
  const bool released = r.clicked || (was_held && !r.held);
  if (released && px && app.playback.main_player) {
    // A release beyond either end seeks to the start or the end, as the fraction is limited. A
    // quarter of the way along a 2400-second title it seeks to 600.
    mpv::seek_absolute(*app.playback.main_player, timeline_fraction(*px, x0, x1) * d);
    keep_overlay(app);
  }
  // Renewed while the button is down, so the overlay's time can't run out in the middle of a long
  // drag.
  if (r.held) keep_overlay(app);
}

}  // namespace

void draw_skip_or_prompt(nucleo::App& app, bool overlay_shown, ImVec2 smin, ImVec2 smax) {
  (void)smin;
  const bool on_demand = app.playback.current_vod.has_value();
  const float R = smax.x - 48, B = smax.y - prompt_bottom_offset(overlay_shown, on_demand);
  if (!on_demand) return;
  const auto& vod = *app.playback.current_vod;
  // A marker takes precedence: when one covers the position, the return below keeps the
  // next-episode card from being drawn in the same corner.
  if (auto m = reproducao::find_current_marker(marker_spans(vod), vod.position, vod.duration)) {
    begin_layout({R - 300, B - 44}, {R, B}, {Flow::Left, 0, false});
    draw_skip_marker_button(app, m->kind);
    end_layout();
    // Asks for another frame within a quarter of a second, so the button goes away once playback
    // leaves the marker, even with no input.
    request_repaint_ms(250);
    return;
  }
  if (auto next = nucleo::compute_next_episode_countdown(app)) {
    draw_prompt_card(app, next->first.season, next->first.episode, next->second, R, B);
    // Keeps the seconds on the card counting while the user does nothing.
    request_repaint_ms(250);
  }
}

void draw_vod_overlay(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                      ImVec2 smin, ImVec2 smax) {
  if (!app.playback.current_vod) return;
  // Copies: a click below may replace the title.
  const std::string key = app.playback.current_vod->key;
  const std::optional<reproducao::EpisodeContext> context = app.playback.current_vod->episode;
  // Points at the local copy, so it stays valid for the control bar below even if a button in the
  // top bar changed the current title.
  const reproducao::EpisodeContext* ctx = context ? &*context : nullptr;
  const TitleParts parts = split_title(key);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float left = smin.x, top = smin.y, right = smax.x, bottom = smax.y;

  paint_gradient(dl, {left, top}, {right, top + 150}, fade(cores::black, 242 / 255.0f),
                 fade(cores::black, 166 / 255.0f), 0.5f, cores::transparent, false);
  // The top bar only sets this flag. Leaving is put off to the last line, so the whole overlay is
  // drawn before the player is left.
  bool back = false;
  begin_layout({left + 40, top + 26}, {right - 40, top + 74}, {Flow::Right, 0, true});
  draw_vod_top_bar(app, sv, ctx != nullptr, back, parts.title, parts.subtitle, ctx);
  end_layout();
  paint_gradient(dl, {left, bottom - 250}, {right, bottom}, cores::transparent,
                 fade(cores::black, 179 / 255.0f), 0.4f, fade(cores::black, 242 / 255.0f), false);

  std::optional<std::string> logo_url;
  if (app.services.library) logo_url = app.services.library->cached_title_field(parts.title, ctx);
  catalogo::TextureHandle logo;
  if (logo_url) logo = catalogo::get_or_request_image(app.library.images, *logo_url, 342);
  // The sizes are divisors below, so a texture with a zero side falls back to the title text, as
  // does one that has no id yet.
  if (logo && logo->id && logo->width && logo->height) {
    const float w = static_cast<float>(logo->width), h = static_cast<float>(logo->height);
    // Fits the logo into 260 by 64 keeping its proportions: 520 by 100 gives min(0.5, 0.64) = 0.5,
    // so 260 by 50. Smaller logos are enlarged. The bottom edge stays fixed, and the height grows
    // upwards.
    const float k = std::min(260 / w, 64 / h);
    const ImVec2 lmin{left + 40, bottom - 132 - h * k};
    dl->AddImage(im_texture(*logo), lmin, {lmin.x + w * k, bottom - 132});
  } else {
    paint_wrapped_text(dl, catalogo::strip_year_suffix(parts.title), bold(30), cores::white,
                       left + 40, bottom - 170, 600, 1, false);
  }

  // Both stay 0 without a player or a reading: the times show "00:00" and draw_timeline stops at
  // the empty bar.
  double p = 0, d = 0;
  if (app.playback.main_player)
    if (auto pd = mpv::get_position_and_duration(*app.playback.main_player)) {
      p = pd->first;
      d = pd->second;
    }
  const float yc = bottom - 102;
  const std::string pt = format_duration(p), dt = format_duration(d);
  const ImVec2 ps = text_size(bold(16), pt), ds = text_size(bold(16), dt);
  draw_text(dl, bold(16), {left + 40, yc - ps.y / 2}, cores::white, pt);
  draw_text(dl, bold(16), {right - 40 - ds.x, yc - ds.y / 2}, cores::muted, dt);
  // The bar starts 120 pixels in from each side and the times 40, which leaves 80 for each time
  // text.
  draw_timeline(app, dl, left + 120, right - 120, yc, p, d, bottom);

  begin_layout({left + 40, bottom - 72}, {right - 40, bottom - 20}, {Flow::Right, 0, true});
  draw_vod_control_bar(app, st, sv, ctx);
  end_layout();
  if (back) nucleo::leave_title_player(app);
}

void draw_episodes_panel_host(nucleo::App& app, ImVec2 smin, ImVec2 smax) {
  // Only episodes have this panel. Clearing the flag, rather than just not drawing, keeps it from
  // reopening by itself when an episode starts later.
  if (!app.playback.current_vod || !app.playback.current_vod->episode) {
    app.ui.episodes_panel_open = false;
    return;
  }
  // A copy, because starting an episode at the end may replace current_vod while its series name
  // and entries are still in use as arguments.
  const reproducao::EpisodeContext context = *app.playback.current_vod->episode;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // 70% of the height, up to 400 pixels: a 500-pixel window gives 350, a 1080-pixel one gives 400.
  const float ph = std::min(0.7f * (smax.y - smin.y), 400.0f);
  const float P = smax.y - ph;
  paint_gradient(dl, {smin.x, P}, smax, cores::transparent, {10, 13, 18, 230}, 0.25f,
                 {11, 14, 20, 250}, false);
  const std::vector<uint32_t> seasons = distinct_seasons(context.season_entries);
  // The chosen season is remembered for the run; a series without it shows its own.
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("temporada-no-player");
  std::optional<uint32_t> remembered;
  // Two slots are used: key holds the season and key + 1 says whether one was ever picked, so a
  // stored 0 is not mistaken for no choice.
  if (memory->GetBool(key + 1, false)) remembered = static_cast<uint32_t>(memory->GetInt(key, 0));
  const uint32_t shown = shown_season(remembered, seasons, context.season);
  auto descriptions = season_descriptions(app, context.series_name, shown);
  // Static so that the empty list can be passed by reference while descriptions are missing; the
  // cards then show numbered titles and icons.
  static const std::vector<catalogo::EpisodeInfo> kNone;
  EpisodesPanelReport report;
  begin_layout({smin.x + 40, P + 60}, {smax.x - 40, P + 104}, {Flow::Right, 8, true});
  draw_player_episodes_panel(seasons, shown, report);
  end_layout();
  // Stored after `shown` was worked out, so this frame still draws the old season's cards and the
  // next one reads the new choice.
  if (report.picked_season) {
    memory->SetInt(key, static_cast<int>(*report.picked_season));
    memory->SetBool(key + 1, true);
  }
  // The card list is a temporary that ends with this call; the report keeps its own copy of a
  // chosen entry, so using it below is fine.
  scroll_player_episodes(app, season_cards(context.season_entries, shown), context, shown,
                         descriptions ? *descriptions : kNone, {smin.x, P + 118},
                         {smax.x, smax.y - 16}, report);
  if (report.close) app.ui.episodes_panel_open = false;
  // Acts once all drawing is done. The clicked card stands for an episode, and version_to_play
  // picks the entry matching the version being watched. Without the service the click has no
  // effect.
  if (report.chosen && app.services.on_demand)
    app.services.on_demand->play_episode_with_preferred_source(
        app, context.series_name, version_to_play(context, *report.chosen), context.season_entries);
}

}  // namespace tela::player
