#pragma once
// Full screen for the main window. Under a window manager (and on Wayland) SDL asks it to
// make the window full screen. A bare X server has nobody to act on that request, yet SDL
// takes it as done and lays the interface out for a screen the window doesn't cover; there
// the window is made borderless and moved over its display instead, and put back on leaving.
// GUI thread only.
struct SDL_Window;

namespace janela {

bool window_is_fullscreen(SDL_Window* window);
void set_window_fullscreen(SDL_Window* window, bool on);

}  // namespace janela
