/*
 * Switches a window in and out of full screen by one of two routes. The record stored in the
 * window's data is also the flag for the manual route: the query reads it beside SDL's own flag,
 * and leaving consumes it. Whoever clears the entry must free the record.
 */
#include "janela/tela_cheia.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <memory>

#include "plataforma/gerente_janelas.h"

namespace janela {
namespace {

// The window's place before full screen was made by hand, kept as the window's own data
// while it is full screen that way.
struct ManualFullscreen {
  SDL_Rect windowed{};
  bool bordered = true;
};
constexpr const char* kManualKey = "quorvex-tela-cheia-manual";

ManualFullscreen* manual_of(SDL_Window* window) {
  return static_cast<ManualFullscreen*>(SDL_GetWindowData(window, kManualKey));
}

// Not X11 (Wayland): the compositor is the window manager.
bool window_manager_present(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL fills `info` only if the caller's version is set first.
  SDL_VERSION(&info.version);
  // A failed query also counts as a manager present, which leaves the job to SDL.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  return plataforma::x11_window_manager_present(info.info.x11.display);
}

}  // namespace

bool window_is_fullscreen(SDL_Window* window) {
  return manual_of(window) || (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void set_window_fullscreen(SDL_Window* window, bool on) {
  if (on == window_is_fullscreen(window)) return;
  // The record decides how to leave, so a window manager started meanwhile changes nothing.
  if (!on && manual_of(window)) {
    const std::unique_ptr<ManualFullscreen> manual(
        static_cast<ManualFullscreen*>(SDL_SetWindowData(window, kManualKey, nullptr)));
    SDL_SetWindowBordered(window, manual->bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(window, manual->windowed.w, manual->windowed.h);
    SDL_SetWindowPosition(window, manual->windowed.x, manual->windowed.y);
    return;
  }
  SDL_Rect screen{};
  // If the display's bounds can't be read, SDL's route is taken.
  if (on && !window_manager_present(window) &&
      SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) == 0) {
    auto manual = std::make_unique<ManualFullscreen>();
    // Read before the window is altered below.
    manual->bordered = (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) == 0;
    SDL_GetWindowPosition(window, &manual->windowed.x, &manual->windowed.y);
    SDL_GetWindowSize(window, &manual->windowed.w, &manual->windowed.h);
    SDL_SetWindowData(window, kManualKey, manual.release());
    SDL_SetWindowBordered(window, SDL_FALSE);
    // Display coordinates are global: a second display at 1920,0 puts the window there, not at
    // 0,0.
    SDL_SetWindowPosition(window, screen.x, screen.y);
    SDL_SetWindowSize(window, screen.w, screen.h);
    return;
  }
  SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void forget_window_fullscreen(SDL_Window* window) {
  // Without a record this deletes null, which does nothing.
  delete static_cast<ManualFullscreen*>(SDL_SetWindowData(window, kManualKey, nullptr));
}

}  // namespace janela
