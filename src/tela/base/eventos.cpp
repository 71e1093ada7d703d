/*
 * Turns the App's sports agenda into titled groups of text lines and paints them in an undecorated
 * ImGui window below a top strip. Painting rebuilds the rows from the App on each visible frame,
 * so no state is kept here between frames.
 */
#include "tela/base/eventos.h"

#include <imgui.h>

#include "epg/programa.h"
#include "nucleo/agenda.h"
#include "nucleo/app.h"

namespace tela {
namespace {

// The score takes the place of the start time when the match is live and has a score, so a live
// match without one still shows its clock time. Empty league and channel names drop out together
// with their separator.
std::string event_line(const epg::EventRecord& e, bool live) {
  std::string line = e.home_name + " x " + e.away_name;
  if (!e.league_name.empty()) line += " · " + e.league_name;
  if (live && !e.placar.empty())
    line += " · " + e.placar + (e.tempo.empty() ? "" : " (" + e.tempo + ")");
  else
    line += " · " + epg::format_clock_utc_minus3(e.start_ms / 1000);
  if (!e.channel_name.empty()) line += " · " + e.channel_name;
  return line;
}

}  // namespace

std::vector<EventsPageRow> events_page_rows(const nucleo::App& app) {
  std::vector<EventsPageRow> rows;
  for (const auto& group : nucleo::build_event_agenda(app)) {
    // The reference stays valid because rows does not grow again until the next group.
    EventsPageRow& row = rows.emplace_back();
    row.title = std::string(nucleo::agenda_row_title(group.section));
    for (const auto& e : group.events)
      row.lines.push_back(event_line(e, group.section == epg::AgendaSection::Live));
  }
  return rows;
}

void draw_events_page(const nucleo::App& app, ImGuiContext* gui, float top) {
  ImGui::SetCurrentContext(gui);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos({vp->Pos.x, vp->Pos.y + top});
  ImGui::SetNextWindowSize({vp->Size.x, vp->Size.y - top});
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("##eventos", nullptr, kFlags)) {
    const auto rows = events_page_rows(app);
    if (rows.empty())
      ImGui::TextUnformatted(app.sports.loading ? "Carregando os jogos…"
                                                : "Nenhum jogo nos canais da lista");
    for (const auto& row : rows) {
      ImGui::Spacing();
      ImGui::TextUnformatted(row.title.c_str());
      ImGui::Separator();
      for (const auto& line : row.lines) ImGui::TextUnformatted(line.c_str());
    }
  }
  // ImGui requires End after Begin even when Begin returned false, so this stays outside the if.
  ImGui::End();
}

}  // namespace tela
