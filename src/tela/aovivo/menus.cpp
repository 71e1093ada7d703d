// The tracks menu (quality, audio language, subtitles, online subtitles) and the sources
// menu, each a round button with a pop-up that opens above it.
#include <imgui.h>

#include "base/dados.h"
#include "nucleo/motor_ao_vivo.h"
#include "tela/aovivo/telas.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"

namespace tela::aovivo {
namespace {

// Pop-up open/close: a click on the button toggles it. ImGui closes an open pop-up when the
// button is pressed (a press outside it); remembering that press keeps the release from
// opening it again.
void toggle_on_click(LiveScreensState& st, const Response& button, const char* popup) {
  // The press has to be noted in its own frame: by the time the click is reported the pop-up is
  // closed and IsPopupOpen would say false. The mark lives in st because it must last until the
  // release.
  if (button.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsPopupOpen(popup))
    st.open_menu = std::string("fechando:") + popup;
  if (!button.clicked) return;
  // The mark holds the pop-up's name, so a press noted for one menu doesn't swallow the click on
  // the other: with "fechando:menu-faixas" stored, the sources button still opens its own menu.
  if (st.open_menu == std::string("fechando:") + popup) {
    st.open_menu.clear();
    return;
  }
  ImGui::OpenPopup(popup);
}

// A menu heading at ImGui's cursor inside a pop-up, apart from the layout the button is in.
void heading_here(std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  begin_layout(at, {at.x + ImGui::GetContentRegionAvail().x, at.y + 100}, {Flow::Down, 0, false});
  menu_heading(text);
  end_layout();
}

// The pivot {0, 1} pins the window's bottom-left corner 6 units above the button's top, so the
// menu grows upward with its content: a button top at 700 puts the bottom edge at 694. Call
// EndPopup only when this returns true.
bool begin_menu_above(const Response& button, const char* popup, float min_width) {
  ImGui::SetNextWindowPos({button.min.x, button.min.y - 6}, ImGuiCond_Always, {0, 1});
  ImGui::SetNextWindowSizeConstraints({min_width, 0}, {FLT_MAX, FLT_MAX});
  // ImGui reads both values when the window begins, so they are popped right after BeginPopup,
  // whether it opened or not. That keeps the style stack balanced and the entries unaffected.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {14, 12});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
  bool open = ImGui::BeginPopup(popup);
  ImGui::PopStyleVar(2);
  return open;
}

void track_section(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                   const std::vector<nucleo::TrackItem>& list, std::string_view kind) {
  for (const auto& t : list) {
    // The track id, not the label, tells entries apart, so two tracks with the same label still
    // work as separate entries.
    ImGui::PushID(t.id.c_str());
    if (ImGui::Selectable(t.label.c_str(), t.selected)) {
      sv.select_track(app, kind, t.id);
      // A choice changes neither the player, what it plays nor the track count, so without this
      // the cache would go on returning the old selection flags.
      st.tracks.invalidate();
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopID();
  }
}

void draw_subtitle_delay_controls(nucleo::App& app, nucleo::ScreenServices&, double delay) {
  if (ImGui::Button("−0,5 s")) nucleo::adjust_subtitle_delay(app, -0.5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Adiantar a legenda");
  ImGui::SameLine();
  ImGui::PushFont(font_for(bold(12)));
  // The delay was read before the buttons were drawn, so a click on either one can't show in this
  // label until a later frame.
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(im(cores::muted)), "%s",
                     subtitle_delay_label(delay).c_str());
  ImGui::PopFont();
  ImGui::SameLine();
  if (ImGui::Button("+0,5 s")) nucleo::adjust_subtitle_delay(app, 0.5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Atrasar a legenda");
}

void draw_tracks_menu_contents(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                               const TrackLists& lists,
                               const std::vector<nucleo::SubtitleOffer>& offers) {
  heading_here("Qualidade");
  bool any_video = false;
  for (const auto& t : lists.video) any_video = any_video || t.selected;
  if (ImGui::Selectable("Automática", !any_video)) {
    sv.select_track(app, "video", std::nullopt);
    st.tracks.invalidate();
    ImGui::CloseCurrentPopup();
  }
  track_section(app, st, sv, lists.video, "video");
  if (!lists.audio.empty()) {
    ImGui::Separator();
    heading_here("Idioma do áudio");
    track_section(app, st, sv, lists.audio, "audio");
  }
  // Worked out before the emptiness test because the online section's "Desligadas" entry needs it
  // too.
  bool any_sub = false;
  for (const auto& t : lists.sub) any_sub = any_sub || t.selected;
  if (!lists.sub.empty()) {
    ImGui::Separator();
    heading_here("Legendas");
    // ImGui hides what follows "##" but hashes it into the id, which keeps this entry distinct
    // from the other "Desligadas" in the same window.
    if (ImGui::Selectable("Desligadas##faixas", !any_sub)) {
      sv.select_track(app, "sub", std::nullopt);
      st.tracks.invalidate();
      ImGui::CloseCurrentPopup();
    }
    track_section(app, st, sv, lists.sub, "sub");
  }
  if (offers.empty()) return;
  ImGui::Separator();
  heading_here("Legendas · OpenSubtitles");
  // These are copies, so the entries below can reset or replace the film's subtitle state while
  // the rest of this frame still draws from the values read here.
  std::optional<std::string> chosen;
  double delay = 0;
  std::optional<std::string> status;
  if (app.playback.current_vod) {
    if (app.playback.current_vod->chosen_subtitle)
      chosen = app.playback.current_vod->chosen_subtitle->id;
    delay = app.playback.current_vod->subtitle_delay;
    status = app.playback.current_vod->subtitle_error;
  }
  if (ImGui::Selectable("Desligadas##online", !chosen && !any_sub)) {
    sv.select_track(app, "sub", std::nullopt);
    if (app.playback.current_vod) {
      app.playback.current_vod->chosen_subtitle.reset();
      app.playback.current_vod->subtitle_error.reset();
    }
    base::save_subtitle_language("");
    st.tracks.invalidate();
    ImGui::CloseCurrentPopup();
  }
  // The height follows the number of offers up to a limit, then the list scrolls: 3 offers give
  // 82, 8 give 212, and 9 would need 238 but get 220. EndChild is required whatever BeginChild
  // returns.
  ImGui::BeginChild("legendas-online",
                    {0, std::min(220.0f, 26.0f * static_cast<float>(offers.size()) + 4)});
  for (const auto& o : offers) {
    ImGui::PushID(o.id.c_str());
    if (ImGui::Selectable(o.label.c_str(), chosen && *chosen == o.id)) {
      if (app.services.on_demand) app.services.on_demand->start_subtitle_download(app, o);
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (chosen) draw_subtitle_delay_controls(app, sv, delay);
  if (status) {
    ImGui::PushFont(font_for(bold(12)));
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(im(cores::muted)), "%s", status->c_str());
    ImGui::PopFont();
  }
}

}  // namespace

void draw_tracks_menu(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv) {
  if (!app.playback.main_player) return;
  const TrackLists& lists = st.tracks.get(app, sv);
  std::vector<nucleo::SubtitleOffer> offers;
  if (app.playback.current_vod) offers = app.playback.current_vod->subtitle_offers;
  if (lists.video.empty() && lists.audio.empty() && lists.sub.empty() && offers.empty()) return;
  // IsPopupOpen, OpenPopup and BeginPopup all hash the name with the current id stack, so the
  // three must run under this same PushID.
  ImGui::PushID("faixas");
  Response b = round_icon_button(Icon::Legendas, 46, "Qualidade, idioma do áudio e legendas");
  toggle_on_click(st, b, "menu-faixas");
  if (begin_menu_above(b, "menu-faixas", 240)) {
    TrackLists copy = lists;  // a choice invalidates the cache while drawing
    draw_tracks_menu_contents(app, st, sv, copy, offers);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

void draw_source_chooser_panel(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices&) {
  auto choice = source_choice(app);
  if (!choice) return;
  ImGui::PushID("fontes");
  Response b =
      round_icon_button(Icon::Trocar, 46, "Escolher a fonte (seta direita passa para a próxima)");
  toggle_on_click(st, b, "menu-fontes");
  if (begin_menu_above(b, "menu-fontes", 220)) {
    heading_here("FONTES");
    // The switch waits until EndPopup, so every entry in this frame is labelled from the same App
    // state and nothing changes under the loop.
    std::optional<size_t> picked;
    for (size_t i = 0; i < choice->count; ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(source_entry_label(app, i).c_str(), i == choice->current)) picked = i;
      ImGui::PopID();
    }
    // Any click closes this menu, on an entry or elsewhere inside it.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && ImGui::IsWindowHovered())
      ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (picked) nucleo::switch_to_source(app, *picked);
  }
  ImGui::PopID();
}

}  // namespace tela::aovivo
