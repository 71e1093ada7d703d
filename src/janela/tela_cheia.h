#pragma once
// Full screen for the main window. Under a window manager (and on Wayland) SDL asks it to
// make the window full screen. A bare X server has nobody to act on that request, yet SDL
// takes it as done and lays the interface out for a screen the window doesn't cover; there
// the window is made borderless and moved over its display instead, and put back on leaving.
// The place it is put back to belongs to the window (kept with it while it is full screen).
// GUI thread only.
struct SDL_Window;

namespace janela {

bool window_is_fullscreen(SDL_Window* window);
void set_window_fullscreen(SDL_Window* window, bool on);
// The window is about to be destroyed: what it kept for leaving full screen goes with it.
void forget_window_fullscreen(SDL_Window* window);

}  // namespace janela
