#include "janela/lote_teclas.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

namespace janela {
namespace {

constexpr Uint16 kModifiers = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;
// Held at a frame's end, either makes ImGui's field drop that frame's typed text (a shortcut,
// not typing).
constexpr Uint16 kShortcutModifiers = KMOD_CTRL | KMOD_GUI;
// The click's own frame; the next, where ImGui takes a release that came with its press (the
// back end holds the button down for the press's frame) and the page answers it; and the one
// after, where what it opened is drawn and its field takes the keyboard.
constexpr int kFramesAfterClick = 3;

// AltGr comes as Mode on some layouts: it only shapes the next character.
bool is_modifier(SDL_Scancode key) {
  return (key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI) || key == SDL_SCANCODE_MODE;
}

// Whether a press makes text: a printable character, or the keypad's. With Ctrl or the
// logo key held SDL sends none; the keypad's Enter never does, nor its digits and point
// with Num Lock off (they are arrows and Delete then).
bool types_text(const SDL_Keysym& k) {
  if (k.mod & (KMOD_CTRL | KMOD_GUI)) return false;
  if (k.scancode == SDL_SCANCODE_KP_ENTER) return false;
  if (k.scancode >= SDL_SCANCODE_KP_1 && k.scancode <= SDL_SCANCODE_KP_PERIOD)
    return (k.mod & KMOD_NUM) != 0;
  if (k.scancode >= SDL_SCANCODE_KP_DIVIDE && k.scancode <= SDL_SCANCODE_KP_PERIOD) return true;
  if (k.sym & SDLK_SCANCODE_MASK) return false;
  return k.sym >= SDLK_SPACE && k.sym != SDLK_DELETE;
}

}  // namespace

bool KeyBatch::must_wait(const SDL_Event& e) {
  if (clicked_) return true;
  const bool text = e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING;
  const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
  const bool pointer = e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN ||
                       e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEWHEEL;
  if ((key || text || pointer) && frames_owed_ > 0) return true;
  if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
    clicked_ = true;
    frames_owed_ = kFramesAfterClick;
    return false;
  }
  // A run of characters typed into the field: no key that acts is in the batch yet.
  const bool run = typing_ && !acting_;
  if (e.type == SDL_TEXTINPUT) {
    if (std::exchange(text_owed_, false) || run) return false;
    return pressed_;
  }
  if (!key) return false;
  const SDL_Scancode code = e.key.keysym.scancode;
  const Uint16 mods = e.key.keysym.mod & kModifiers;
  const bool press = e.type == SDL_KEYDOWN && !is_modifier(code);
  if (run && !(press && !types_text(e.key.keysym))) {
    // A character's press and release, or a modifier. The field reads only the text and the
    // modifiers at the frame's end, so a key's second event and Shift changing may stay;
    // Ctrl or the logo key may not, once the run holds a character.
    if (pressed_ && (mods & kShortcutModifiers)) return true;
    seen_.push_back(code);
    if (press) pressed_ = text_owed_ = true;
    return false;
  }
  if (std::find(seen_.begin(), seen_.end(), code) != seen_.end()) return true;
  if (pressed_with_ && *pressed_with_ != mods) return true;
  if (press && pressed_) return true;
  seen_.push_back(code);
  if (press) {
    pressed_with_ = mods;
    pressed_ = acting_ = true;
    text_owed_ = types_text(e.key.keysym);
  }
  return false;
}

bool text_field_has_keyboard() {
  // The field being edited is the active item, and its edit state is that item's.
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g && g->ActiveId != 0 && g->InputTextState.ID == g->ActiveId;
}

}  // namespace janela
