/*
 * Asks the X server whether a window manager has announced itself, by looking for exactly one
 * window id in a property of the root window.
 */
#include "plataforma/gerente_janelas.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plataforma {

bool x11_window_manager_present(void* x_display) {
  auto* display = static_cast<Display*>(x_display);
  if (!display) return false;
  // With only-if-exists set, a name no client has interned gives None, so no property is read.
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

}  // namespace plataforma
