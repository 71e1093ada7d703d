/*
 * Gathers typed characters in the App's buffer and, once typing pauses, uses them as the
 * restricted code or a channel number. `typeahead_push_char` stamps the time of each character,
 * and `commit_typeahead`, called every frame, measures the pause from that stamp.
 */
#include "controle/digitacao.h"

#include <chrono>
#include <memory>
#include <string>

#include "base/configuracao.h"
#include "base/texto.h"
#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"

namespace controle {
namespace {

constexpr auto kCommitAfter = std::chrono::milliseconds(1200);
constexpr auto kRestartAfter = std::chrono::milliseconds(1500);

}  // namespace

std::optional<uint64_t> parse_channel_number(std::string_view text) {
  return base::parse_decimal_u64(text);
}

void typeahead_push_char(nucleo::App& app, char32_t ch) {
  auto now = plataforma::monotonic_now();
  // Matters when no commit ran in between, since a commit would already have emptied the buffer at
  // 1.2 s.
  if (now - app.live.typeahead.at > kRestartAfter) app.live.typeahead.text.clear();
  base::append_utf8(app.live.typeahead.text, ch);
  app.live.typeahead.at = now;
}

void commit_typeahead(nucleo::App& app) {
  if (app.live.typeahead.text.empty()) return;
  if (plataforma::monotonic_now() - app.live.typeahead.at <= kCommitAfter) return;
  // Emptied before acting, so a buffer is used once even when it names no channel.
  std::string text = std::move(app.live.typeahead.text);
  app.live.typeahead.text.clear();

  // Compared before the number is parsed, so the code wins over a channel with the same digits.
  if (text == base::config().restricted_code) {
    app.live.channel_lists.restricted_enabled = !app.live.channel_lists.restricted_enabled;
    nucleo::set_status_line(app, app.live.channel_lists.restricted_enabled
                                     ? "lista completa liberada"
                                     : "lista restrita escondida");
    app.services.catalogue->rebuild_channel_list(app);
    std::string base = app.library.vod_base_key;
    app.library.vod_base_key.clear();
    nucleo::screen_services(app).switch_vod_base(app, std::move(base));
    if (!app.live.channel_lists.restricted_enabled && app.ui.current_page == nucleo::Page::Adult)
      nucleo::set_screen(app, nucleo::Page::Films);
    return;
  }
  auto n = parse_channel_number(text);
  // Numbers count from 1: "12" opens row 11, while 0 or a number past the list is dropped.
  if (!n || *n < 1 || *n > app.live.channels().size()) return;
  app.services.playback->open_live_channel(app, *n - 1, 0, true);
  app.live.channel_lists.selected_row = *n - 1;
}

}  // namespace controle
