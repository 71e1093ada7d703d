/*
 * Draws a fixed title centred in the main viewport, on ImGui's background list, so the windows
 * drawn in the same frame lie over it.
 */
#include "tela/base/titulo_esqueleto.h"

#include <imgui.h>

#include "nucleo/app.h"

namespace tela {

void draw_title_card(const nucleo::App&, ImGuiContext* gui) {
  ImGui::SetCurrentContext(gui);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  const char* title = "Quorvex";
  ImVec2 size = ImGui::CalcTextSize(title);
  bg->AddText(ImVec2(vp->Pos.x + (vp->Size.x - size.x) / 2, vp->Pos.y + (vp->Size.y - size.y) / 2),
              IM_COL32(230, 232, 240, 255), title);
}

}  // namespace tela
