/*
 * Works out a status line's opacity and next wake-up from its age and its shown_for, the two
 * values the functions share. status_line_step removes an expired line, and a user action ends a
 * lasting one early by shortening shown_for.
 */
#include "nucleo/aviso.h"

#include <algorithm>

#include "nucleo/app.h"

namespace nucleo {
namespace {

using std::chrono::milliseconds;

// These match the 0.2 and 0.3 seconds in status_line_opacity and must change with them.
constexpr milliseconds kFadeIn{200};
constexpr milliseconds kFadeOut{300};
// Frames while the line fades.
constexpr milliseconds kFadeFrame{30};

}  // namespace

float status_line_opacity(double t, double shown) {
  double a = std::min({t / 0.2, 1.0, (shown - t) / 0.3});
  return static_cast<float>(std::clamp(a, 0.0, 1.0));
}

std::optional<float> status_line_step(App& app, Instant now) {
  if (!app.ui.status_line) return std::nullopt;
  const auto& line = *app.ui.status_line;
  auto age = now - line.set_at;
  if (age > line.shown_for) {
    app.ui.status_line.reset();
    return std::nullopt;
  }
  return status_line_opacity(std::chrono::duration<double>(age).count(),
                             std::chrono::duration<double>(line.shown_for).count());
}

std::optional<milliseconds> status_line_repaint_after(const App& app, Instant now) {
  if (!app.ui.status_line) return std::nullopt;
  const auto& line = *app.ui.status_line;
  const auto age = now - line.set_at;
  if (age >= line.shown_for) return std::nullopt;  // faded out: the next frame clears it
  const auto fade_out_at = line.shown_for - kFadeOut;
  if (age < kFadeIn || age >= fade_out_at) return kFadeFrame;
  // Rounded up so the frame does not come before the fade: at 1 s of 3.2 s it waits 1900 ms.
  return std::max(kFadeFrame, std::chrono::ceil<milliseconds>(fade_out_at - age));
}

void status_line_user_acted(App& app, Instant now) {
  if (!app.ui.status_line) return;
  auto& line = *app.ui.status_line;
  if (line.shown_for <= kStatusLineShown) return;
  const auto age = std::chrono::ceil<milliseconds>(now - line.set_at);
  if (age < kLastingStatusLineFloor) return;
  // At 5 s the line now ends at 5.3 s; min keeps an earlier end.
  line.shown_for = std::min(line.shown_for, age + kFadeOut);
}

}  // namespace nucleo
