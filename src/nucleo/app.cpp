/*
 * Assembles the App at start-up and turns saved settings, the OpenGL renderer's name and the
 * window size into starting values. create_app_state depends on its order: the worker channel
 * comes first because the loaders report through it, the playback settings come before the player
 * built from them, and the cached lists are in place before the channel list and guide are made
 * from them. The small functions above it touch no App state, and most fall back to a default or
 * to nothing on missing or unknown text, so a damaged settings file does not stop the start.
 */
#include "nucleo/app.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/configuracao.h"
#include "base/dados.h"
#include "base/interruptores.h"
#include "base/texto.h"
#include "mpv/opcoes.h"
#include "nucleo/abertura.h"
#include "nucleo/aparelho.h"
#include "nucleo/telemetria.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace nucleo {
namespace {

// The player's chrome stays visible this long after start.
constexpr auto kInitialOverlay = std::chrono::seconds(6);

// "llvmpipe (LLVM 15.0.6, 256 bits)": the name before its details is enough for a row.
std::string_view renderer_short_name(std::string_view renderer) {
  // Without " (" find returns npos, and substr then keeps the whole name.
  return renderer.substr(0, renderer.find(" ("));
}

std::optional<std::string> read_whole_data_file(std::string_view name) {
  auto bytes = plataforma::read_file(plataforma::data_folder() / std::string(name));
  // A missing file and one that is not valid UTF-8 look the same to callers: nothing saved.
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

// Case matters but surrounding blanks do not: " hd\n" is Hd, "HD" is nothing. An unknown word
// counts as no choice, so the caller's default applies.
std::optional<UpscalingMode> saved_upscaling_choice(const std::optional<std::string>& whole) {
  if (!whole) return std::nullopt;
  std::string_view w = base::trim(*whole);
  if (w == "off") return UpscalingMode::Off;
  if (w == "hd") return UpscalingMode::Hd;
  if (w == "4k" || w == "ultra") return UpscalingMode::Ultra;
  return std::nullopt;
}

UpscalingMode upscaling_from_setting(const std::optional<std::string>& whole) {
  return saved_upscaling_choice(whole).value_or(UpscalingMode::Hd);
}

std::pair<UpscalingMode, std::optional<std::string>> starting_upscaling(
    const std::optional<std::string>& whole, std::string_view renderer) {
  // A saved choice wins even on a software renderer, and then carries no reason.
  if (auto saved = saved_upscaling_choice(whole)) return {*saved, std::nullopt};
  if (!mpv::is_software_renderer(renderer)) return {UpscalingMode::Hd, std::nullopt};
  return {UpscalingMode::Off, "Desligada: sem GPU (" + std::string(renderer_short_name(renderer)) +
                                  "), para o vídeo não atrasar"};
}

std::optional<std::string> deband_off_reason(std::string_view renderer) {
  // The option list is searched rather than the renderer tested again, so this text follows what
  // mpv::deband_options decides. An exact "deband" = "no" pair is needed.
  const auto options = mpv::deband_options(renderer);
  const bool off = std::any_of(options.begin(), options.end(), [](const mpv::OptionPair& p) {
    return p.first == "deband" && p.second == "no";
  });
  if (!off) return std::nullopt;
  return "Desligado: sem GPU (" + std::string(renderer_short_name(renderer)) +
         "), para o vídeo não atrasar";
}

bool pass_through_from_setting(const std::optional<std::string>& whole) {
  return whole && base::trim(*whole) == "on";
}

std::optional<Page> start_page_from(std::string_view v) {
  static constexpr std::pair<std::string_view, Page> table[] = {
      {"inicio", Page::Home},    {"filmes", Page::Films},      {"series", Page::Series},
      {"eventos", Page::Events}, {"ondemand", Page::OnDemand}, {"radios", Page::Radios},
      {"buscar", Page::Search},  {"ajustes", Page::Settings},
  };
  for (const auto& [word, page] : table)
    if (word == v) return page;
  return std::nullopt;
}

// Points times ppp gives pixels, so a zoom already contained in ppp cancels out and does not feed
// back into the result. With a native scale of 1, 1366 pixels give 1.067, rounded to 1.05; with a
// native scale of 2, 1920 pixels count as 960, and 0.75 is raised to 0.9. A native scale of zero
// or below counts as 1, and a tiny one as 0.5.
float automatic_zoom(float ppp, float width_points, float native_ppp) {
  float native = native_ppp > 0 ? std::max(native_ppp, 0.5f) : 1.0f;
  float width_pixels = ppp * width_points / native;
  float z = std::clamp(width_pixels / 1280.0f, 0.9f, 1.6f);
  return std::round(z / 0.05f) * 0.05f;
}

void set_status_line(App& app, std::string text) {
  // Replaces the current line at once; there is no queue. The monotonic stamp keeps its age right
  // when the wall clock is changed.
  app.ui.status_line = StatusLine{std::move(text), plataforma::monotonic_now()};
}

void set_lasting_status_line(App& app, std::string text) {
  app.ui.status_line =
      StatusLine{std::move(text), plataforma::monotonic_now(), kLastingStatusLineShown};
}

std::unique_ptr<App> create_app_state(Services services) {
  auto app = std::make_unique<App>();
  app->services = std::move(services);
  // The parameter has been moved from, so the ports are read through the App from here on.
  Services& s = app->services;
  auto now = plataforma::monotonic_now();

  // Worker channel.
  auto channel = WorkerChannel::create(s.gui->waker());
  // Must come before the loaders below, which take the sender. What they send waits in the channel
  // until drain_worker_messages runs.
  app->worker_receiver = std::move(channel.receiver);
  app->worker_sender = channel.sender;
  // Web remote, once per process.
  s.remote->start_web_remote_server_once(app->worker_sender);
  // Fonts and theme on the first frame's context.
  s.gui->install_fonts_and_theme();
  // Playback settings.
  const std::string renderer = s.gui->gl_renderer();
  // Sets the level and its reason together, before create_player takes the level.
  std::tie(app->playback.upscaling_mode, app->playback.upscaling_off_reason) =
      starting_upscaling(read_whole_data_file("super-resolucao.txt"), renderer);
  app->playback.deband_off_reason = deband_off_reason(renderer);
  app->playback.audio_pass_through =
      pass_through_from_setting(read_whole_data_file("audio-pass-through.txt"));
  // Main player; the App goes on without one.
  {
    std::string path = s.playback->resolve_libmpv_path();
    auto player = s.playback->create_player(path, app->playback.upscaling_mode,
                                            app->playback.audio_pass_through);
    if (player)
      app->playback.main_player = *player;
    else
      app->playback.player_error = player.error();
  }
  // Telemetry start (device id, hello).
  start_telemetry();
  // Unclean-exit check, then the marker.
  unclean_exit_check();
  // Cached lists.
  auto cached_catalogue = s.catalogue->load_catalogue_file("catalogo.txt");
  auto& lists = app->live.channel_lists;
  lists.restricted = s.catalogue->load_catalogue_file("restritos.txt");
  lists.favourites = base::read_data_file("favoritos.txt");
  // Catalogue refresh, one thread per cache file.
  for (const auto& row : catalogo::kCatalogueFiles)
    s.catalogue->start_catalogue_refresh(app->worker_sender, row);
  // The other loaders.
  s.catalogue->start_custom_m3u(app->worker_sender);
  // The periphery, library and phone ports may be null; the others used in this function are
  // called without a test and must be set.
  if (s.periphery) s.periphery->start_background_update_check(app->worker_sender);
  s.playback->start_disabled_server_poller(app->worker_sender);
  if (s.library) s.library->start_vod_index(app->worker_sender);
  // Field values that need work.
  lists.channels = cached_catalogue;
  lists.catalogue = std::move(cached_catalogue);
  app->live.typeahead.at = now;
  // A check has just been started above, so the hourly one in drain_worker_messages counts from
  // now.
  app->last_update_check = now;
  lists.extra = s.catalogue->load_catalogue_file("catalogo-extra.txt");
  app->library.favourite_titles = base::read_data_file("favoritos-vod.txt");
  app->last_progress_save = now;
  app->ui.overlay_until = now + kInitialOverlay;
  app->library.images.queue = std::make_shared<catalogo::ImageQueue>();
  app->live.access_token = base::config().access_token;
  // Opening video.
  start_opening_video(*app);
  // Radios.
  if (auto text = read_whole_data_file("radios.txt"))
    app->library.radios = s.catalogue->collect_radio_entries(*text);
  // Phone link.
  if (s.phone && !base::switches().no_phone_link) {
    // A failure becomes an error event with the port and the reason, and start-up continues
    // without the phone link.
    auto started = s.phone->start_phone_link(app->phone.phone_events, s.gui->waker());
    if (!started)
      report_error_event("Quorv Connect sem a porta " + std::to_string(started.error().first) +
                         ": " + started.error().second);
  }
  // The first state push counts from start-up.
  app->phone.last_phone_state_push = now;
  // Image loaders.
  s.catalogue->start_image_loaders(*app, app->worker_sender);
  // The shown channel list.
  s.catalogue->rebuild_channel_list(*app);
  // The cached guide goes up with the cached list: a download that fails or never comes
  // must not leave the guide empty for the session.
  if (!app->live.channels().empty()) s.guide->refresh_programme_guide(*app);
  // Start page.
  if (const auto& aba = base::switches().start_page)
    if (auto page = start_page_from(*aba)) s.core->set_screen(*app, *page);
  return app;
}

}  // namespace nucleo
