/*
 * Puts the built-in clip in the temporary folder, opens it in a muted player and walks it through
 * phases until that player is released. Starting fills `app.opening_video`; the per-frame step
 * then reads the player's position and end, the frame's input and the clock to choose the next
 * phase. The usual path is playing, ending, finished, none. Each timed step measures from
 * `phase_time`, so a change of phase must come with a new time.
 */
#include "nucleo/abertura.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "base/interruptores.h"
#include "nucleo/app.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"

namespace fs = std::filesystem;

namespace nucleo {

namespace {

// The temporary folder is shared with other users: a file there is trusted only when it is
// a plain file of ours that nobody else can write (not a link to somewhere else).
bool is_own_private_file(const fs::path& path, struct stat& st) {
  // `lstat` describes the entry itself, so a symbolic link fails the regular-file test below
  // whatever it points to.
  if (::lstat(path.c_str(), &st) != 0) return false;
  // Mode 0644 passes; 0664 fails on the group write bit.
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The whole text must be a number: "12.5" gives 12.5, while "12.5s" or an empty string gives
// nothing.
std::optional<double> parse_number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return v;
}

}  // namespace

bool ensure_opening_clip(const fs::path& path) {
  auto clip = opening_clip();
  struct stat st {};
  // The first test fills `st`, so the size can only be compared after it.
  if (is_own_private_file(path, st) && static_cast<size_t>(st.st_size) == clip.size()) return true;
  std::string bytes(reinterpret_cast<const char*>(clip.data()), clip.size());
  return static_cast<bool>(plataforma::write_file_atomic(path, bytes));
}

void start_opening_video(App& app) {
  // Reset before the early returns, so each of them leaves the phase at none and no player held.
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

void advance_opening_video(App& app) {
  auto& o = app.opening_video;
  if (o.phase == kOpeningNone) return;
  const uint8_t old_phase = o.phase;
  const Instant now = plataforma::monotonic_now();
  // Works on `o` through references, so the phase tests further down see what it changed within
  // the same frame.
  auto finish = [&] { reproducao::finish_opening_video(o.phase, o.phase_time, o.player); };
  auto& in = app.input;
  // A finished opening no longer takes input: while the veil fades, keys and clicks stay in the
  // frame for the rest of the program.
  if (old_phase != kOpeningFinished && (!in.keys.empty() || in.clicked)) {
    finish();
    // Otherwise a digit would also type a channel number, and Space would pause the
    // channel that starts now.
    in.keys.clear();
    in.text.clear();
    in.clicked = false;
  }
  if (o.phase == kOpeningEnding && now - o.phase_time >= kOpeningEndingFor) finish();
  if (o.phase == kOpeningPlaying) {
    std::optional<double> position;
    bool at_end = false;
    if (o.player) {
      position = parse_number(mpv::watched_property(*o.player, "time-pos"));
      at_end = mpv::watched_property(*o.player, "eof-reached") == "yes";
    }
    // Until a first position is seen only the 1.5 s limit counts, and the end flag is ignored. The
    // 9 s limit also runs from the start of playing, not from that position: a first position at
    // 1.2 s still leaves the cut at 9 s.
    if (!o.position_seen && position) {
      o.position_seen = true;
    } else if (!o.position_seen) {
      if (now - o.phase_time > kOpeningNoPositionAfter) finish();
    } else if (at_end || now - o.phase_time > kOpeningLongest) {
      o.phase = kOpeningEnding;
      o.phase_time = now;
    }
  }
  if (o.phase == kOpeningFinished && now - o.phase_time >= kOpeningFinishedFor) {
    o.player.reset();
    o.phase = kOpeningNone;
  }
}

}  // namespace nucleo
