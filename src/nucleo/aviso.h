#pragma once
// The status line's timing: shown for its time (3.2 s, or much longer for a lasting line),
// fading in over the first 0.2 s and out over the last 0.3 s; a lasting line that has been
// up for a moment fades out as soon as the user acts. GUI thread.
#include <chrono>
#include <optional>

#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;

// A lasting line stays at least this long, so a key pressed as it appears can't take it
// away unseen.
inline constexpr auto kLastingStatusLineFloor = std::chrono::milliseconds(2000);

// Opacity `t` seconds after the text was set, for a line shown `shown` seconds:
// min(t / 0.2, 1, (shown − t) / 0.3) kept in 0..1.
float status_line_opacity(double t, double shown = 3.2);
// Clears a line past its time; otherwise the opacity to draw it with (nothing without a line).
std::optional<float> status_line_step(App& app, Instant now);
// When the line needs its next frame: soon while it fades, at the start of its fade-out
// while it stands; nothing without a line or once it has faded out.
std::optional<std::chrono::milliseconds> status_line_repaint_after(const App& app, Instant now);
// The user pressed a key, typed or clicked: a lasting line up for `kLastingStatusLineFloor`
// starts its fade-out.
void status_line_user_acted(App& app, Instant now);

}  // namespace nucleo
