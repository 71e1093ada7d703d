// The per-frame update: the fixed order of one frame on the GUI thread, the repaint
// cadence, the input routing, the automatic zoom and the drawing order of the live page.
// The frame is split in two: the polling steps run at every wake-up and say whether they
// changed anything; the rest (input, drawing) runs only when the shell builds a frame.
#include <cmath>
#include <utility>

#include "base/interruptores.h"
#include "nucleo/app.h"
#include "nucleo/aviso.h"
#include "nucleo/carga_base.h"
#include "nucleo/celular.h"
#include "plataforma/relogio.h"

namespace nucleo {
namespace {

using std::chrono::milliseconds;

// Repaint cadence (the shell adds 250 ms after every frame).
constexpr milliseconds kRepaintWhilePlaying{16};
constexpr milliseconds kRepaintWhileImagesWait{120};
constexpr milliseconds kRepaintScreenshotMode{200};
// "At once" while the opening runs: the window has no vsync to pace it, so a short floor.
constexpr milliseconds kRepaintAtOnce{4};
constexpr auto kSportsAgendaEvery = std::chrono::seconds(60);
constexpr auto kSportsAgendaMinWait = std::chrono::seconds(1);
constexpr auto kOverlayAfterPointer = std::chrono::seconds(3);
// The media controls are refreshed at least this often even when nothing changed.
constexpr auto kMediaControlsRefresh = std::chrono::seconds(20);

bool anything_plays(const App& app) {
  return app.live.live_playback || (app.live.second_screen && app.live.second_screen->live) ||
         app.playback.current_vod || app.live.current_radio;
}

// True when a load started (the page shows it loading).
bool sports_agenda_step(App& app, Instant now) {
  auto remaining = std::chrono::steady_clock::duration::zero();
  if (app.sports.last_load)
    remaining = std::max(remaining, kSportsAgendaEvery - (now - *app.sports.last_load));
  app.services.gui->request_repaint_after(std::chrono::ceil<milliseconds>(
      std::max<std::chrono::steady_clock::duration>(remaining, kSportsAgendaMinWait)));
  if (remaining != remaining.zero() || app.sports.loading) return false;
  std::vector<SportsAgendaInput> input;
  for (const auto& c : app.live.channels())
    if (app.services.catalogue->channel_category_name(c) != "Adulto")
      input.push_back({std::string(c.name()), catalogo::owned_text(c.logo())});
  if (input.empty()) return false;
  app.sports.last_load = now;
  app.sports.loading = true;
  app.services.guide->start_sports_events_load(app.worker_sender, std::move(input));
  return true;
}

// True when a key paused or resumed the title.
bool media_keys_step(App& app) {
  if (!app.services.media) return false;
  auto& media = *app.services.media;
  if (!media.has_controls()) return false;
  bool toggled = false;
  while (auto cmd = media.next_media_key()) {
    if (!app.playback.current_vod) continue;  // live TV, radio and nothing playing ignore them
    if ((*cmd == MediaKeyCommand::Play && app.playback.vod_paused) ||
        (*cmd == MediaKeyCommand::Pause && !app.playback.vod_paused)) {
      app.services.playback->toggle_pause(app);
      toggled = true;
    }
  }
  return toggled;
}

void now_playing_step(App& app, Instant now) {
  if (!app.services.media) return;
  auto& media = *app.services.media;
  if (!media.has_controls()) return;
  bool cover_from_cache = false;
  auto record = now_playing_record(app, &cover_from_cache);
  const auto& last = app.playback.media_last_pushed;
  bool push_now = false;
  if (last.has_value() != record.has_value()) {
    push_now = true;
  } else if (last && record) {
    if (last->title != record->title)
      push_now = true;
    else if (app.playback.vod_paused != app.playback.media_last_paused)
      push_now = true;
    else if (record->buttons_off == 0 && cover_from_cache &&
             last->image_address != record->image_address)
      push_now = true;
  }
  bool refresh_due = !app.playback.media_last_update_at ||
                     now - *app.playback.media_last_update_at >= kMediaControlsRefresh;
  if (!push_now && !refresh_due) return;
  // The slower look-up by name runs only when the record is really pushed.
  if (record && record->buttons_off == 0 && !record->image_address && app.services.library) {
    bool series = app.playback.current_vod && app.playback.current_vod->episode;
    std::string name =
        series ? app.playback.current_vod->episode->series_name : app.playback.current_vod->key;
    record->image_address = app.services.library->find_title_image_by_name(app, name, series);
  }
  media.update(record, app.playback.vod_paused);
  app.playback.media_last_pushed = record;
  app.playback.media_last_paused = app.playback.vod_paused;
  app.playback.media_last_update_at = now;
}

void pointer_step(App& app, Instant now) {
  if (app.input.pointer && app.input.pointer != app.ui.last_pointer_pos) {
    app.ui.last_pointer_pos = app.input.pointer;
    app.ui.overlay_until = now + kOverlayAfterPointer;
  }
}

void text_step(App& app) {
  if (app.ui.current_page != Page::Live || app.services.gui->text_field_focused()) return;
  bool question = false;
  for (char c : app.input.text) {
    if (c >= '0' && c <= '9') app.services.remote->typeahead_push_char(app, c);
    if (c == '?') question = true;
  }
  if (question) app.ui.shortcuts_open = !app.ui.shortcuts_open;
}

void keys_step(App& app) {
  auto& gui = *app.services.gui;
  bool focused = gui.text_field_focused();
  for (const KeyPress& k : app.input.keys) {
    if (!focused) {
      app.services.remote->handle_key_action(app, k.key, k.modifiers);
      continue;
    }
    // A text field has the keyboard: only these leave it.
    if (k.key == Key::ArrowDown || k.key == Key::Escape || k.key == Key::Enter) {
      gui.clear_focus();
      focused = false;
      if (k.key == Key::Enter) app.services.remote->handle_key_action(app, k.key, k.modifiers);
    }
  }
}

void zoom_step(App& app) {
  auto& gui = *app.services.gui;
  float z = automatic_zoom(gui.pixels_per_point(), gui.screen_width_points(),
                           gui.native_pixels_per_point());
  if (std::fabs(z - gui.zoom()) > 0.01f) gui.set_zoom(z);
}

void draw_live_page(App& app, Instant now) {
  auto& screens = *app.services.screens;
  bool live = app.live.live_playback.has_value();
  bool vod = app.playback.current_vod.has_value();
  bool radio_only = app.live.current_radio && !live && !vod;
  bool chrome = now < app.ui.overlay_until || app.playback.vod_paused ||
                app.ui.channel_list_shown || app.ui.guide_open;
  if (!live && !vod && !app.live.second_screen) chrome = true;
  // Over a picture the chrome hides by itself: a frame is due when its time runs out.
  else if (now < app.ui.overlay_until)
    app.services.gui->request_repaint_after(
        std::chrono::ceil<milliseconds>(app.ui.overlay_until - now));
  bool background = (!vod && app.ui.guide_open) ||
                    (radio_only && !(!app.playback.main_player && !app.ui.guide_open));
  if (background) screens.paint_app_background(app);
  if (!vod && chrome && !app.ui.compact_window) screens.show_top_bar(app, true);
  if (!chrome && !app.ui.compact_window && (live || vod))
    app.services.gui->hide_pointer_this_frame();
  if (app.ui.guide_open && !vod) {
    screens.draw_guide_window(app);
    return;
  }
  if (app.ui.channel_list_shown && !vod && !app.ui.compact_window)
    screens.draw_channel_list_panel(app);
  screens.show_player_screen(app);
}

void drawing_step(App& app, Instant now) {
  auto& s = app.services;
  // An idle player shows black, which the cleared window already is: rendering it would
  // only cost a full video pass per frame while nothing plays.
  if (app.playback.main_player && (anything_plays(app) || app.live.second_screen))
    s.playback->paint_video(app);
  if (app.ui.current_page != Page::Live) {
    s.screens->paint_app_background(app);
    s.screens->show_top_bar(app, false);
    s.screens->draw_page_content(app);
  } else {
    draw_live_page(app, now);
  }
  if (auto after = status_line_repaint_after(app, now)) s.gui->request_repaint_after(*after);
  s.core->draw_status_line(app);
  if (app.ui.shortcuts_open) s.core->draw_shortcuts_window(app);
  if (app.ui.update_info) s.core->draw_update_notice(app);
  // One permission window at a time: a phone's first, then a browser's.
  if (!app.phone.pairing_requests.empty())
    s.core->draw_phone_permission_window(app);
  else
    s.core->draw_web_remote_permission_window(app);
  if (app.opening_video.phase != kOpeningNone && s.periphery) s.periphery->draw_opening_veil(app);
}

}  // namespace

std::optional<NowPlaying> now_playing_record(App& app, bool* cover_from_cache) {
  if (cover_from_cache) *cover_from_cache = false;
  if (app.playback.current_vod) {
    const auto& vod = *app.playback.current_vod;
    bool series = vod.episode.has_value();
    std::string name = series ? vod.episode->series_name : vod.key;
    auto* library = app.services.library.get();
    NowPlaying r{vod.key, "Quorvex",
                 library ? library->cached_title_poster(name, series) : std::nullopt, 0};
    // The cover comes from the film database once its facts are fetched (once per run).
    if (library && !r.image_address) library->request_title_details(app, name, series);
    if (cover_from_cache) *cover_from_cache = r.image_address.has_value();
    return r;
  }
  if (app.live.live_playback && app.live.live_playback->channel_row < app.live.channels().size()) {
    const auto& c = app.live.channels()[app.live.live_playback->channel_row];
    std::string name(c.name());
    auto programme = app.services.guide->current_programme_title(name);
    return NowPlaying{std::move(name), programme.value_or("Quorvex"),
                      catalogo::owned_text(c.logo()), 1};
  }
  if (app.live.current_radio)
    return NowPlaying{app.live.current_radio->name, "Rádio ao vivo", app.live.current_radio->logo,
                      1};
  return std::nullopt;
}

void run_frame(App& app) {
  poll_frame(app);
  draw_frame(app);
}

bool poll_frame(App& app) {
  auto& s = app.services;
  // Worker messages, update check, heartbeat; a failed base list tried again.
  bool changed = drain_worker_messages(app);
  Instant now = plataforma::monotonic_now();
  changed |= vod_base_retry_step(app, now);
  // Events page: the sports agenda.
  if (app.ui.current_page == Page::Events) changed |= sports_agenda_step(app, now);
  // Players, watchdogs, second screen; video frames while anything plays.
  changed |= s.playback->player_events_and_watchdogs(app);
  if (anything_plays(app)) s.gui->request_repaint_after(kRepaintWhilePlaying);
  if (s.on_demand) changed |= s.on_demand->position_step(app);
  // Stalls and search misses: reports only, nothing on screen.
  if (s.periphery) s.periphery->stall_and_search_miss(app);
  // Watch progress (files only), phone and remote commands.
  if (s.periphery) s.periphery->save_watch_progress_tick(app, false);
  changed |= process_remote_commands(app);
  // Media keys and the now-playing record (the desktop's, not ours).
  changed |= media_keys_step(app);
  now_playing_step(app, now);
  return changed || app.input.has_events();
}

void draw_frame(App& app) {
  auto& s = app.services;
  const Instant now = plataforma::monotonic_now();
  // Opening video: while it is on screen nothing else runs.
  if (app.opening_video.phase != kOpeningNone) {
    // Without the opening's own frames, an opening that got a player ends at once
    // instead of holding the frame forever.
    if (s.periphery)
      s.periphery->opening_video_step(app);
    else
      app.opening_video = OpeningVideo{};
    s.gui->request_repaint_after(kRepaintAtOnce);
    uint8_t phase = app.opening_video.phase;
    if (phase == kOpeningPlaying || phase == kOpeningEnding) {
      if (s.periphery) s.periphery->paint_opening_only(app);
      s.catalogue->flush_image_requests(app);
      return;
    }
  }
  // The last channel reopens from whichever list is in hand (maybe only the cache) once the
  // opening is over; later lists still get their own try when they arrive.
  if (!app.autoplay_after_opening_done) {
    app.autoplay_after_opening_done = true;
    s.playback->autoplay_last_channel(app);
  }
  // Input.
  if (!app.input.keys.empty() || !app.input.text.empty() || app.input.clicked)
    status_line_user_acted(app, now);
  pointer_step(app, now);
  text_step(app);
  s.core->channel_number_commit(app);
  keys_step(app);
  // Image requests of the frame drawn last.
  s.catalogue->flush_image_requests(app);
  // Screenshot mode.
  if (base::switches().photo_file) {
    s.gui->request_repaint_after(kRepaintScreenshotMode);
    s.core->screenshot_step(app);
  }
  // Zoom.
  if (!app.ui.compact_window) zoom_step(app);
  // Drawing.
  drawing_step(app, now);
  // Compact-window drag; images that wait.
  s.gui->set_window_drag(app.ui.compact_window);
  if (!app.library.images.frame_requests.empty())
    s.gui->request_repaint_after(kRepaintWhileImagesWait);
}

}  // namespace nucleo
