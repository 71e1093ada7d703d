#include "tela/base/vistas_app.h"

#include <gtest/gtest.h>

#include "apoio/substitutos.h"

namespace tela {
namespace {

TEST(ShellGlue, PageChoiceReachesTheApp) {
  nucleo::CallTrace trace;
  nucleo::App app;
  app.services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>(), &trace);
  app.ui.current_page = nucleo::Page::Series;
  app.library.details_key = std::pair<std::string, uint8_t>{"Matrix", 0};
  app.ui.channel_list_shown = false;

  apply_page_choice(app, pagina::OnDemand);  // highlighted already, but a different page
  EXPECT_EQ(app.ui.current_page, nucleo::Page::OnDemand);
  EXPECT_FALSE(app.library.details_key.has_value());
  EXPECT_EQ(trace.back(), "core.set_screen 9");

  app.ui.grid_mode = true;
  app.ui.selected_index = 7;
  const size_t calls = trace.size();
  apply_page_choice(app, pagina::OnDemand);  // same page: back to its start, no switch
  EXPECT_FALSE(app.ui.grid_mode);
  EXPECT_EQ(app.ui.selected_index, 0u);
  EXPECT_EQ(trace.size(), calls);

  apply_page_choice(app, pagina::Buscar);
  EXPECT_TRUE(app.ui.focus_search);
  apply_page_choice(app, pagina::AoVivo);
  EXPECT_TRUE(app.ui.channel_list_shown);
  EXPECT_EQ(app.ui.current_page, nucleo::Page::Live);

  app.live.current_radio = nucleo::RadioPlayback{"Rádio X", "http://r", std::nullopt, {}, true};
  app.live.channel_lists.restricted_enabled = true;
  TopBarView v = top_bar_view(app, 42);
  EXPECT_EQ(v.radio_name, "Rádio X");
  EXPECT_TRUE(v.restricted_unlocked);
  EXPECT_EQ(v.page, pagina::AoVivo);
}

TEST(ShellGlue, NoticeAndCountdownViews) {
  nucleo::UpdateInfo info;
  info.version = "2.6.0";
  info.notes = "n";
  info.window_seconds_left.reset();
  EXPECT_FALSE(update_notice_view(info).janela_resta.has_value());
  info.window_seconds_left = 0;
  EXPECT_EQ(update_notice_view(info).janela_resta, 0u);
  info.window_seconds_left = 3599;
  EXPECT_EQ(update_notice_view(info).janela_resta, 3599u);
  const auto t0 = std::chrono::steady_clock::now();
  nucleo::PairingRequest r{"Celular", 1, t0, "10.0.0.5"};
  EXPECT_EQ(pairing_seconds_left(r, t0 + std::chrono::milliseconds(59'500)), 0u);
  EXPECT_EQ(pairing_seconds_left(r, t0 + std::chrono::milliseconds(400)), 59u);
}

}  // namespace
}  // namespace tela
