#include "tela/paginas/ajustes.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "base/versao.h"
#include "tela/base/camada.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/letras.h"

namespace tela {
namespace {

using nucleo::M3uEditorEnd;
using nucleo::SettingsAnswer;
using nucleo::SettingsIcon;

constexpr float kInsetX = 64, kInsetY = 30;
constexpr float kAboutShare = 0.36f, kAboutMax = 420;
constexpr float kListGap = 30;
constexpr float kBodyMax = 760;
constexpr float kFieldHeight = 44;
// The field leaves this much of the row for the eye (and the scroll bar).
constexpr float kFieldShort = 120;
constexpr const char* kFieldHint = "http://seu-provedor.exemplo/lista.m3u";

Icon icon_of(SettingsIcon i) {
  switch (i) {
    case SettingsIcon::Fill:
      return Icon::Preencher;
    case SettingsIcon::Hd:
      return Icon::Hd;
    case SettingsIcon::Speed:
      return Icon::Velocidade;
    case SettingsIcon::Sound:
      return Icon::Som;
    case SettingsIcon::Muted:
      return Icon::Mudo;
    case SettingsIcon::Subtitles:
      return Icon::Legendas;
    case SettingsIcon::Cast:
      return Icon::Cast;
    case SettingsIcon::Close:
      return Icon::Fechar;
    case SettingsIcon::Download:
      return Icon::Baixar;
    case SettingsIcon::FullScreen:
      return Icon::TelaCheia;
    case SettingsIcon::Keyboard:
      break;
  }
  return Icon::Teclado;
}

// Moves the cursor to the end once, when the field takes the keyboard: ImGui would select
// the whole address, and the first key typed would replace it.
int cursor_to_end_once(ImGuiInputTextCallbackData* data) {
  auto* pending = static_cast<bool*>(data->UserData);
  if (*pending) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    *pending = false;
  }
  return 0;
}

bool inside(const Response& r, ImVec2 p) {
  return p.x >= r.min.x && p.x < r.max.x && p.y >= r.min.y && p.y < r.max.y;
}

void draw_about_block(const std::string& data_folder, ImVec2 min, ImVec2 max) {
  begin_layout(min, max, {Flow::Down, 0, false});
  space(40);
  label("Ajustes", bold(48), cores::white, false);
  space(14);
  label(std::string("Quorvex ") + base::kVersion, regular(18), cores::muted, false);
  label("para Linux", regular(18), cores::muted, false);
  space(26);
  label(
      "Seus favoritos, o que ficou pela metade e a última rádio ficam guardados neste computador.",
      regular(15), cores::muted, true);
  space(6);
  label(data_folder, regular(13), white_alpha(102), true);
  end_layout();
}

// The address field. The core may take the keyboard from it before the page is drawn
// (Escape, Enter), so whether it had the focus is remembered from the previous frame
// rather than read from ImGui now. Returns whether it lost the focus since then.
struct AddressField {
  bool lost_focus = false;
};
AddressField address_field(std::string& text, float width) {
  AddressField out;
  const Response box = allocate({width, kFieldHeight}, "m3u-caixa", Sense::Hover);
  const ImGuiID field_id = ImGui::GetID("##m3u-url");
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID seen_key = ImGui::GetID("m3u-visto"), focus_key = ImGui::GetID("m3u-foco"),
                end_key = ImGui::GetID("m3u-fim");
  const int frame = ImGui::GetFrameCount();
  const bool continued = memory->GetInt(seen_key, -10) == frame - 1;
  const bool had_focus = continued && memory->GetBool(focus_key, false);
  memory->SetInt(seen_key, frame);

  const bool active_before = ImGui::GetActiveID() == field_id;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  fill_rect(dl, box.min, box.max, white_alpha(31), 12);
  if (active_before) stroke_rect(dl, box.min, box.max, cores::accent, 12, 2);

  const float size = 16;
  ImFont* font = font_for(regular(size));
  ImGui::PushFont(font);
  ImGui::SetWindowFontScale(size / (font->FontSize * ImGui::GetIO().FontGlobalScale));
  const float line_h = ImGui::GetFontSize();
  const float cy = (box.min.y + box.max.y) / 2;
  ImGui::SetCursorScreenPos({box.min.x + 16, cy - line_h / 2 - 2});
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, 2});
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
  ImGui::PushItemWidth(std::max(1.0f, width - 32));
  ImGui::PushAllowKeyboardFocus(false);  // the program's key handler owns Tab
  // The editor opens with the keyboard in the field, so typing goes there at once.
  if (!continued) {
    take_keyboard_now(field_id);
    memory->SetBool(end_key, true);
  }
  bool to_end = memory->GetBool(end_key, false);
  ImGui::InputTextWithHint("##m3u-url", kFieldHint, &text, ImGuiInputTextFlags_CallbackAlways,
                           cursor_to_end_once, &to_end);
  if (!to_end) memory->SetBool(end_key, false);
  ImGui::PopAllowKeyboardFocus();
  ImGui::PopItemWidth();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();

  const bool has_focus = ImGui::GetActiveID() == field_id;
  memory->SetBool(focus_key, has_focus);
  out.lost_focus = had_focus && !has_focus;
  return out;
}

// The editor in place of the M3U row. Leaving the field saves, unless it was left with
// Escape or by pressing "Cancelar": a user who emptied the field and backed out must not
// lose the saved list.
void m3u_editor(std::string& text, bool escape_pressed, SettingsAnswer& answer) {
  space(10);
  label("URL da lista M3U:", regular(16), cores::white, false);
  space(8);
  const AddressField field = address_field(text, std::max(1.0f, available().x - kFieldShort));
  space(12);
  begin_layout_here({Flow::Right, 10, false}, 44);
  const Response save = primary_button(kNoIcon, "Salvar", true);
  const Response cancel = primary_button(kNoIcon, "Cancelar", false);
  end_layout();
  space(10);

  // The focus went at the press; a press on "Cancelar" shows where it went.
  const bool lost = field.lost_focus;
  const ImGuiIO& io = ImGui::GetIO();
  const bool escape = escape_pressed || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  const bool press_on_cancel = io.MouseClicked[0] && inside(cancel, io.MouseClickedPos[0]);
  if (lost)
    answer.m3u_editor_end = escape || press_on_cancel ? M3uEditorEnd::Cancel : M3uEditorEnd::Save;
  else if (save.clicked)
    answer.m3u_editor_end = M3uEditorEnd::Save;
  else if (cancel.clicked)
    answer.m3u_editor_end = M3uEditorEnd::Cancel;
}

}  // namespace

SettingsAnswer draw_settings_page(const nucleo::SettingsPage& page, std::string& m3u_text,
                                  ImVec2 min, ImVec2 max, bool escape_pressed) {
  SettingsAnswer answer;
  if (!begin_area("ajustes", min, max, Layer::Panel)) {
    end_area();
    return answer;
  }
  const ImVec2 imin{min.x + kInsetX, min.y + kInsetY}, imax{max.x - kInsetX, max.y - kInsetY};
  const float split = imin.x + std::min(kAboutShare * (imax.x - imin.x), kAboutMax);
  draw_about_block(page.data_folder, imin, {split, imax.y});

  const ImVec2 list_min{split + kListGap, imin.y};
  const ImVec2 list_max{std::max(imax.x, list_min.x + 1), std::max(imax.y, list_min.y + 1)};
  if (begin_child_at("ajustes-lista", list_min, list_max, false, true)) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float body = std::min(list_max.x - list_min.x, kBodyMax);
    begin_layout(p, {p.x + body, p.y + 1e6f}, {Flow::Down, 0, false});
    int n = 0;
    for (const auto& section : page.sections) {
      space(n == 0 ? 34 : 18);
      section_heading(section.heading);
      space(4);
      for (const auto& row : section.rows) {
        ImGui::PushID(n++);
        if (row.m3u && page.m3u_editor_open) {
          m3u_editor(m3u_text, escape_pressed, answer);
        } else {
          const Response r = settings_row(row.title, row.subtitle, icon_of(row.icon));
          tooltip(r, row.hover);
          if (r.clicked && row.m3u) answer.open_m3u_editor = true;
          if (r.clicked && row.action) answer.action = row.action;  // the later row wins
        }
        ImGui::PopID();
      }
    }
    space(40);
    end_layout();
  }
  end_child();
  end_area();
  return answer;
}

}  // namespace tela
