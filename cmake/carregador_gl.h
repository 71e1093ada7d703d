// Forced into the ImGui OpenGL3 back end only (CMakeLists.txt, imgui_backends).
// Debian's imgui_impl_opengl3_loader.h (1.86) lists one more function name than its table
// holds and writes past it on every window start; with IMGUI_IMPL_OPENGL_LOADER_CUSTOM the
// back end takes its GL declarations from here instead, and libepoxy resolves them.
#pragma once
#include <epoxy/gl.h>
