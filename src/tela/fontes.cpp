/*
 * Loads two faces into ImGui's font atlas once and applies the style on every install call. The
 * face pointers are shared by the whole program, not kept per context, and the atlas owns the
 * fonts behind them.
 */
#include "tela/fontes.h"

#include <imgui.h>
#include <sys/stat.h>

#include <initializer_list>

namespace tela {
namespace {

ImFont* regular = nullptr;
ImFont* strong = nullptr;

constexpr float kBaseSize = 17.0f;

// Latin with Portuguese punctuation (em dash, quotes, ellipsis, bullet), arrows, shapes.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2190, 0x21FF, 0x25A0, 0x25FF, 0};

// Checks existence, not whether the file is a usable font. The result is one of the caller's own
// pointers, here string literals.
const char* first_existing(std::initializer_list<const char*> paths) {
  struct stat st {};
  for (const char* p : paths)
    if (::stat(p, &st) == 0) return p;
  return nullptr;
}

void load_faces(ImGuiIO& io) {
  // Destroys the fonts already in the atlas, so pointers taken from it earlier stop being valid.
  io.Fonts->Clear();
  const char* reg = first_existing({"/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
                                    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  const char* semi = first_existing({"/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf",
                                     "/usr/share/fonts/truetype/open-sans/OpenSans-SemiBold.ttf",
                                     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"});
  // ImGui keeps the pointer to kRanges until the atlas is built, so the table must have static
  // lifetime.
  regular = reg ? io.Fonts->AddFontFromFileTTF(reg, kBaseSize, nullptr, kRanges) : nullptr;
  strong = semi ? io.Fonts->AddFontFromFileTTF(semi, kBaseSize, nullptr, kRanges) : nullptr;
  if (!regular) regular = io.Fonts->AddFontDefault();
  // Comes after the regular fallback, so `strong` can't end up null.
  if (!strong) strong = regular;
  io.FontDefault = regular;
}

void apply_theme() {
  // Must come first: it rewrites the whole palette, including the window background set below.
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 8.0f;
  style.FrameRounding = 6.0f;
  style.WindowBorderSize = 0.0f;
  style.Colors[ImGuiCol_WindowBg] = ImVec4(11 / 255.f, 15 / 255.f, 42 / 255.f, 0.96f);
}

}  // namespace

ImFont* font_sistema() { return regular; }
ImFont* font_sistema_forte() { return strong; }

void install_fonts_and_theme(ImGuiContext* gui) {
  ImGui::SetCurrentContext(gui);
  ImGuiIO& io = ImGui::GetIO();
  // The atlas is locked inside a frame; the second call (the App's construction) only
  // re-applies the style.
  if (!io.Fonts->Locked && regular == nullptr) load_faces(io);
  apply_theme();
}

}  // namespace tela
