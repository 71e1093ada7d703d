// The screens' services on the libmpv binding: the main player's render error, properties
// and tracks.
#include <charconv>

#include "catalogo/radio.h"
#include "montagem/servicos.h"
#include "montagem/telas_mpv.h"
#include "mpv/player.h"
#include "nucleo/app.h"
#include "nucleo/telemetria.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/multitela.h"

namespace montagem {

// An empty text counts as no error, so callers have a single case to test.
std::optional<std::string> EngineScreenServices::render_error(const nucleo::App& app) {
  if (!app.playback.main_player) return std::nullopt;
  auto e = app.playback.main_player->last_render_error();
  if (e && e->empty()) return std::nullopt;
  return e;
}

std::optional<std::string> EngineScreenServices::main_property(const nucleo::App& app,
                                                               std::string_view name) {
  if (!app.playback.main_player) return std::nullopt;
  // The screens read it on every frame: a watched name never waits for libmpv's core.
  auto v = mpv::watched_property(*app.playback.main_player, name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Gives 0 without a player, without a value or when the text is not a number, because from_chars
// leaves n untouched on failure.
uint64_t EngineScreenServices::track_count(const nucleo::App& app) {
  auto v = main_property(app, "track-list/count");
  uint64_t n = 0;
  if (v) std::from_chars(v->data(), v->data() + v->size(), n);
  return n;
}

// Copies each track into the app's own type, so the screens need not know the binding's. Without a
// player the list is empty.
std::vector<nucleo::TrackItem> EngineScreenServices::list_tracks(const nucleo::App& app,
                                                                 std::string_view kind) {
  std::vector<nucleo::TrackItem> out;
  if (!app.playback.main_player) return out;
  for (auto& t : mpv::list_tracks(*app.playback.main_player, kind))
    out.push_back({t.id, t.label, t.selected});
  return out;
}

// An absent id is passed on as it is; without a player nothing happens.
void EngineScreenServices::select_track(nucleo::App& app, std::string_view kind,
                                        const std::optional<std::string>& id) {
  if (app.playback.main_player) mpv::select_track(*app.playback.main_player, kind, id);
}

bool EngineScreenServices::start_radios_load(nucleo::App& app) {
  // The callback owns a copy of the sender, so the loader never touches the app. A failed send is
  // ignored.
  catalogo::start_radio_loader([sender = app.worker_sender](catalogo::RadiosLoaded m) mutable {
    (void)sender.send(std::move(m));
  });
  // Reports that a load was started, not that it succeeded.
  return true;
}

}  // namespace montagem
