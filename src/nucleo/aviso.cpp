#include "nucleo/aviso.h"

#include <algorithm>

#include "nucleo/app.h"

namespace nucleo {

float status_line_opacity(double t) {
  double a = std::min({t / 0.2, 1.0, (3.2 - t) / 0.3});
  return static_cast<float>(std::clamp(a, 0.0, 1.0));
}

std::optional<float> status_line_step(App& app, Instant now) {
  if (!app.ui.status_line) return std::nullopt;
  auto age = now - app.ui.status_line->set_at;
  if (age > kStatusLineShown) {
    app.ui.status_line.reset();
    return std::nullopt;
  }
  return status_line_opacity(std::chrono::duration<double>(age).count());
}

}  // namespace nucleo
