#include "controle/digitacao.h"

#include <chrono>
#include <memory>
#include <string>

#include "nucleo/app.h"
#include "nucleo/configuracao.h"
#include "nucleo/servicos_telas.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"

namespace controle {
namespace {

constexpr auto kCommitAfter = std::chrono::milliseconds(1200);
constexpr auto kRestartAfter = std::chrono::milliseconds(1500);

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<uint64_t> parse_channel_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

void typeahead_push_char(nucleo::App& app, char32_t ch) {
  auto now = plataforma::monotonic_now();
  if (now - app.typeahead.at > kRestartAfter) app.typeahead.text.clear();
  append_utf8(app.typeahead.text, ch);
  app.typeahead.at = now;
}

void commit_typeahead(nucleo::App& app) {
  if (app.typeahead.text.empty()) return;
  if (plataforma::monotonic_now() - app.typeahead.at <= kCommitAfter) return;
  std::string text = std::move(app.typeahead.text);
  app.typeahead.text.clear();

  if (text == nucleo::config().restricted_code) {
    app.channel_lists.restricted_enabled = !app.channel_lists.restricted_enabled;
    nucleo::set_status_line(app, app.channel_lists.restricted_enabled ? "lista completa liberada" : "lista restrita escondida");
    app.services.catalogue->rebuild_channel_list(app);
    std::string base = app.vod_base_key;
    app.vod_base_key.clear();
    nucleo::screen_services(app).switch_vod_base(app, std::move(base));
    if (!app.channel_lists.restricted_enabled && app.current_page == nucleo::Page::Adult)
      nucleo::set_screen(app, nucleo::Page::Films);
    return;
  }
  auto n = parse_channel_number(text);
  if (!n || *n < 1 || *n > app.live_channels().size()) return;
  app.services.playback->open_live_channel(app, *n - 1, 0, true);
  app.channel_lists.selected_row = *n - 1;
}

}  // namespace controle
