#pragma once
// The status line's timing: shown for 3.2 s, fading in over the first 0.2 s and out over
// the last 0.3 s. GUI thread.
#include <optional>

#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;

// Opacity `t` seconds after the text was set: min(t / 0.2, 1, (3.2 − t) / 0.3) kept in 0..1.
float status_line_opacity(double t);
// Clears a line older than 3.2 s; otherwise the opacity to draw it with (nothing without a line).
std::optional<float> status_line_step(App& app, Instant now);

}  // namespace nucleo
