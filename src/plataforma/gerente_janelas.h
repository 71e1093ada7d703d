#pragma once
// The desktop around a window on X11: whether a window manager runs to act on what the
// program asks of its windows (full screen). Xlib stays inside this module: its macros
// (None, Bool, Status) collide with names elsewhere. Called on the thread that owns the
// display connection.
namespace plataforma {

// `x_display` is the Xlib display connection a window is on (as the window library hands it
// out). True when a window manager that follows the freedesktop hints names its check window
// on the root.
bool x11_window_manager_present(void* x_display);

}  // namespace plataforma
