#include "nucleo/abertura.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/interruptores.h"
#include "nucleo/app.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace fs = std::filesystem;

namespace nucleo {

namespace {

// The temporary folder is shared with other users: a file there is trusted only when it is
// a plain file of ours that nobody else can write (not a link to somewhere else).
bool is_own_private_file(const fs::path& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool ensure_opening_clip(const fs::path& path) {
  auto clip = opening_clip();
  struct stat st {};
  if (is_own_private_file(path, st) && static_cast<size_t>(st.st_size) == clip.size()) return true;
  std::string bytes(reinterpret_cast<const char*>(clip.data()), clip.size());
  return static_cast<bool>(plataforma::write_file_atomic(path, bytes));
}

void start_opening_video(App& app) {
  app.opening_video = OpeningVideo{};
  if (base::switches().photo_file || base::switches().no_opening) return;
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
