/*
 * Carries out one JSON message from a phone on the App. execute_phone_command picks a handler by
 * message type, and the handler reads its fields through text_field, number_field and flag_field,
 * which give nothing for a field that is absent or of another JSON type. Handlers then either
 * change App state directly or go through `engine`, which lends them the live context and host.
 * The two number helpers at the end turn loose JSON numbers into bounded integers, so source steps
 * and volumes stay in range whatever the phone sends.
 */
#include "controle/comandos_celular.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/texto.h"
#include "controle/digitacao.h"
#include "controle/pedido_remoto.h"
#include "controle/teclas_acao.h"
#include "nucleo/app.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/multitela.h"

namespace controle {
namespace {

using nlohmann::json;
using nucleo::App;
using nucleo::Key;
using nucleo::Page;

constexpr auto kDigitRepaint = std::chrono::milliseconds(1300);
constexpr int32_t kVolumeStep = 5;

std::optional<std::string> text_field(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Integers and fractions both count, but a number sent as a string does not. Integers beyond 2^53
// may lose their lowest digits as a double.
std::optional<double> number_field(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> flag_field(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

template <class Op>
void engine(App& app, Op op) {
  nucleo::with_live_engine(app,
                           [&](reproducao::LiveContext& c, reproducao::LiveHost& h) { op(c, h); });
}

void show_overlay(App& app) {
  engine(app, [](auto& c, auto&) { reproducao::show_player_overlay(c); });
}

// The last whole UTF-8 character of the buffer goes.
void drop_last_character(std::string& text) {
  // Without this check size() - 1 would wrap around to the largest size_t.
  if (text.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "é", bytes C3 A9, cut goes
  // from 1 to 0 and both bytes are erased. The cut > 0 test ends the walk even if the text holds
  // nothing but continuation bytes.
  size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.erase(cut);
}

// Arrow-like codes are looked up in the table first, then the named codes are tried, then a single
// digit. A code that matches none of them does nothing.
void key_command(App& app, const json& m) {
  auto code = text_field(m, "code");
  if (!code) return;
  static const std::pair<const char*, Key> kArrows[] = {
      {"UP", Key::ArrowUp},       {"DOWN", Key::ArrowDown}, {"LEFT", Key::ArrowLeft},
      {"RIGHT", Key::ArrowRight}, {"OK", Key::Enter},       {"BACK", Key::Escape}};
  for (const auto& [name, key] : kArrows) {
    if (*code != name) continue;
    handle_key_action(app, key, 0);
    // Set after the key was handled, so this deadline replaces one the key action may have set.
    app.ui.overlay_until = plataforma::monotonic_now() + reproducao::kOverlayShown;
    return;
  }
  if (*code == "HOME") {
    nucleo::set_screen(app, Page::Home);
  } else if (*code == "MENU") {
    if (app.ui.current_page == Page::Live) {
      app.ui.channel_list_shown = !app.ui.channel_list_shown;
      show_overlay(app);
    } else {
      handle_key_action(app, Key::I, 0);
    }
  } else if (*code == "CH_UP" || *code == "CH_DOWN") {
    // Zapping is refused while a VOD or a radio is current, so a channel key can't cut it off.
    if (app.playback.current_vod || app.live.current_radio) return;
    const int32_t step = *code == "CH_UP" ? -1 : 1;
    engine(app, [step](auto& c, auto& h) {
      reproducao::leave_media_for_live_tv(c, h);
      reproducao::zap_channel(c, h, step);
    });
  } else if (*code == "DEL") {
    drop_last_character(app.live.typeahead.text);
  } else if (*code == "CLEAR") {
    app.live.typeahead.text.clear();
  } else if (code->size() == 1 && (*code)[0] >= '0' && (*code)[0] <= '9') {
    // Digits feed the typed buffer on the live page only. The code must be exactly one ASCII
    // digit, so "12" has to arrive as two messages.
    if (app.ui.current_page != Page::Live) return;
    typeahead_push_char(app, static_cast<char32_t>((*code)[0]));
    app.services.gui->request_repaint_after(kDigitRepaint);
  }
}

// Looks the name up in two passes, so an exact name beats an earlier row that only matches after
// folding. Within a pass the first row wins when names repeat.
void tune_command(App& app, const json& m) {
  auto wanted = text_field(m, "channel");
  if (!wanted) return;
  const auto& channels = app.live.channels();
  std::optional<uint64_t> row;
  for (size_t i = 0; i < channels.size() && !row; ++i)
    if (channels[i].name() == *wanted) row = i;
  if (!row) {
    const std::string folded = base::fold_text(base::trim(*wanted));
    for (size_t i = 0; i < channels.size() && !row; ++i)
      if (base::fold_text(channels[i].name()) == folded) row = i;
  }
  // An unknown name leaves playback and the selection as they were; only the status line changes.
  if (!row) {
    nucleo::set_status_line(app, *wanted + " não está na lista agora");
    return;
  }
  const auto screen = number_field(m, "screen");
  engine(app, [&](auto& c, auto& h) {
    reproducao::leave_media_for_live_tv(c, h);
    if (screen && c.second_screen) {
      // Only the number 1 means side 1; other numbers mean side 0. The swap is made before the
      // channel is opened, and only when the focus is on the other side.
      const uint8_t side = *screen == 1 ? 1 : 0;
      if (side != c.audio_focus) reproducao::swap_screens(c, h);
    }
  });
  app.live.channel_lists.selected_row = *row;
  const uint64_t r = *row;
  // The 0 is the source index, as in source_command's call, so tuning by name begins with the
  // channel's first source.
  engine(app, [r](auto& c, auto& h) { reproducao::open_live_channel(c, h, r, 0, true); });
}

// Takes either "delta" (relative) or "ms" (absolute), both in milliseconds, and delta wins when
// both are there. Without a current VOD nothing happens.
void seek_command(App& app, const json& m) {
  if (!app.playback.current_vod) return;
  if (auto delta = number_field(m, "delta")) {
    const double seconds = *delta / 1000.0;
    engine(app, [seconds](auto& c, auto&) { reproducao::seek_relative(c, seconds); });
    return;
  }
  auto ms = number_field(m, "ms");
  // NaN needs its own test because NaN < 0 is false.
  if (!ms || *ms < 0 || std::isnan(*ms)) return;
  if (app.playback.main_player) {
    double target = *ms / 1000.0;
    const double duration = app.playback.current_vod->duration;
    // Keeps the target at least a second before the end: 95000 ms in a 90-second title gives
    // min(95, 89) = 89. A duration of one second or less, zero included, sets no limit, as
    // duration - 1 could then be zero or negative.
    if (duration > 1.0) target = std::min(target, duration - 1.0);
    mpv::seek_absolute(*app.playback.main_player, target);
  }
  show_overlay(app);
}

void text_command(App& app, const json& m) {
  // A missing or non-string value becomes empty text, which clears the search.
  std::string value = text_field(m, "value").value_or("");
  if (app.ui.current_page == Page::Live) {
    app.live.channel_search_text = std::move(value);
    app.ui.channel_list_shown = true;
    return;
  }
  // The screen is switched only when needed and before the text is stored, so the switch can't
  // overwrite what was typed.
  if (app.ui.current_page != Page::Search) nucleo::set_screen(app, Page::Search);
  app.ui.library_search_text = std::move(value);
}

void multi_command(App& app, const json& m) {
  // Only a JSON true opens the second screen; false, a missing field or another type takes the
  // closing branch.
  if (flag_field(m, "on") == true) {
    if (app.live.second_screen) return;
    engine(app, [](auto& c, auto& h) {
      reproducao::leave_media_for_live_tv(c, h);
      reproducao::open_second_screen(c, h);
    });
  } else {
    nucleo::close_second_screen(app);
  }
}

// Moves an index by a signed step around a ring of `count` entries. With current 0, step -1 and
// count 3, reduced goes from -1 to 2, and (0 + 2) % 3 = 2, the last entry. `count` must not be
// zero; both callers turn back below two sources.
uint64_t euclid(uint64_t current, int64_t step, size_t count) {
  // The step is reduced first, so no sum can overflow.
  const int64_t n = static_cast<int64_t>(count);
  int64_t reduced = step % n;
  // In C++ the remainder keeps the sign of the dividend, so a negative step needs lifting into
  // 0..n-1.
  if (reduced < 0) reduced += n;
  return (current % count + static_cast<uint64_t>(reduced)) % count;
}

void source_command(App& app, const json& m) {
  const auto delta = number_field(m, "delta");
  // Without a delta the next source is taken.
  const int64_t step = delta ? saturating_integer(*delta) : 1;
  const auto& live = app.live.live_playback;
  // A current VOD goes first, even if live playback is also set. With neither, the check below
  // returns.
  if (app.playback.current_vod || !live) {
    const auto& vod = app.playback.current_vod;
    if (!vod || vod->sources.size() < 2) return;
    nucleo::switch_to_source(app, euclid(vod->source_index, step, vod->sources.size()));
    return;
  }
  // The stored row may lie beyond the present channel list, so it is checked before it is used as
  // an index.
  if (live->channel_row >= app.live.channels().size()) return;
  const size_t count = app.live.channels()[live->channel_row].sources.size();
  if (count < 2) return;
  const uint64_t row = live->channel_row;
  const uint64_t index = euclid(live->source_index, step, count);
  engine(app, [row, index](auto& c, auto& h) {
    reproducao::open_live_channel(c, h, row, index, false);
  });
}

void volume_command(App& app, const json& m) {
  if (auto delta = number_field(m, "delta")) {
    // Only the sign of delta counts: -1 and -20 both lower the volume by 5.
    const int32_t step = *delta < 0 ? -kVolumeStep : kVolumeStep;
    engine(app, [step](auto& c, auto& h) { reproducao::change_volume(c, h, step); });
  } else if (auto set = number_field(m, "set")) {
    app.playback.volume_percent = volume_from_fraction(*set);
    engine(app, [](auto& c, auto& h) { reproducao::apply_volume_and_mute(c, h); });
  } else if (auto mute = flag_field(m, "mute")) {
    // The engine only offers a toggle, so it is called only when the wanted state differs; a
    // repeated message changes nothing.
    if (*mute != app.playback.muted)
      engine(app, [](auto& c, auto& h) { reproducao::toggle_mute(c, h); });
  }
}

void active_screen_command(App& app, const json& m) {
  const uint8_t side = number_field(m, "idx") == 1.0 ? 1 : 0;
  if (app.live.second_screen && side != app.live.audio_focus) nucleo::swap_screens(app);
}

}  // namespace

int64_t saturating_integer(double value) {
  if (std::isnan(value)) return 0;
  // This literal rounds to 2^63 as a double, one past the largest int64_t. Hence >= and not >,
  // since casting 2^63 itself would be undefined.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// For example 0.125 gives 12.5 and then 13, while 1.7 is cut to 1 and gives 100.
uint32_t volume_from_fraction(double fraction) {
  // std::clamp lets NaN through, and casting NaN to an integer is undefined.
  if (std::isnan(fraction)) return 0;
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  const double rounded = std::round(clamped * 100.0);
  return static_cast<uint32_t>(std::clamp(rounded, 0.0, 130.0));
}

void execute_phone_command(App& app, std::string_view type, const json& m) {
  // Past this point the handlers may look up fields by key.
  if (!m.is_object()) return;
  if (type == "key") {
    key_command(app, m);
  } else if (type == "tune") {
    tune_command(app, m);
  } else if (type == "seek") {
    seek_command(app, m);
  } else if (type == "text") {
    text_command(app, m);
  } else if (type == "multi") {
    multi_command(app, m);
  } else if (type == "fonte") {
    source_command(app, m);
  } else if (type == "volume") {
    volume_command(app, m);
  } else if (type == "tvAudio") {
    engine(app, [](auto& c, auto& h) { reproducao::apply_volume_and_mute(c, h); });
  } else if (type == "playPause") {
    if (app.playback.current_vod)
      engine(app, [](auto& c, auto& h) { reproducao::toggle_pause(c, h); });
  } else if (type == "activeScreen") {
    active_screen_command(app, m);
  } else if (type == "playVod" || type == "playMedia") {
    build_remote_play_request(app, m);
  }
}

}  // namespace controle
