#include "janela/tela_cheia.h"

#include <SDL.h>
#include <SDL_syswm.h>

// Xlib only here: its macros (None, Bool, Status) collide with names elsewhere.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace janela {
namespace {

// The window's place before full screen was made by hand; GUI thread.
struct ManualFullscreen {
  bool on = false;
  SDL_Rect windowed{};
  bool bordered = true;
};
ManualFullscreen manual;

// A window manager that follows the freedesktop hints names its check window on the root.
// Not X11 (Wayland): the compositor is the window manager.
bool window_manager_present(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

bool window_is_fullscreen(SDL_Window* window) {
  return manual.on || (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void set_window_fullscreen(SDL_Window* window, bool on) {
  if (on == window_is_fullscreen(window)) return;
  if (!on && manual.on) {
    manual.on = false;
    SDL_SetWindowBordered(window, manual.bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(window, manual.windowed.w, manual.windowed.h);
    SDL_SetWindowPosition(window, manual.windowed.x, manual.windowed.y);
    return;
  }
  SDL_Rect screen{};
  if (on && !window_manager_present(window) &&
      SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) == 0) {
    manual.on = true;
    manual.bordered = (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) == 0;
    SDL_GetWindowPosition(window, &manual.windowed.x, &manual.windowed.y);
    SDL_GetWindowSize(window, &manual.windowed.w, &manual.windowed.h);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, screen.x, screen.y);
    SDL_SetWindowSize(window, screen.w, screen.h);
    return;
  }
  SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

}  // namespace janela
