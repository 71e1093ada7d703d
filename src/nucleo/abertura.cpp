#include "nucleo/abertura.h"

#include <string>
#include <system_error>

#include "nucleo/app.h"
#include "plataforma/ambiente.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace fs = std::filesystem;

namespace nucleo {

bool ensure_opening_clip(const fs::path& path) {
  auto clip = opening_clip();
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size == clip.size()) return true;
  std::string bytes(reinterpret_cast<const char*>(clip.data()), clip.size());
  return static_cast<bool>(plataforma::write_file_atomic(path, bytes));
}

void start_opening_video(App& app) {
  app.opening_video = OpeningVideo{};
  if (plataforma::env_is_set("QUORV_FOTO") || plataforma::env_is_set("QUORV_SEM_ABERTURA")) return;
  fs::path path = plataforma::temp_folder() / "quorvex-abertura.mp4";
  if (!ensure_opening_clip(path)) return;
  auto& playback = *app.services.playback;
  auto player = playback.create_player(playback.resolve_libmpv_path(), UpscalingMode::Off, false);
  if (!player) return;
  playback.set_property_string(*player, "mute", "yes");
  playback.set_property_string(*player, "aid", "no");
  playback.set_property_string(*player, "panscan", "1.0");
  playback.set_property_string(*player, "keep-open", "yes");
  playback.loadfile(*player, path.string());
  app.opening_video.phase = kOpeningPlaying;
  app.opening_video.position_seen = false;
  app.opening_video.phase_time = plataforma::monotonic_now();
  app.opening_video.player = *player;
}

}  // namespace nucleo
