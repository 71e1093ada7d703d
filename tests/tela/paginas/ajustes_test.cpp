// The settings page in the headless harness: the M3U editor opened from its row, typed
// into and left in each way; only a save writes the file.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <string>

#include "nucleo/ajustes.h"
#include "tela/base/camada.h"
#include "tela/base/ensaio.h"
#include "tela/base/letras.h"
#include "tela/paginas/ajustes.h"

namespace {

namespace fs = std::filesystem;
using apoio::read_all;
using apoio::write_all;

const ImVec2 kDisplay{1280, 1500};
constexpr float kTop = 68;

// The page as the program shows it, with the answer applied in the same frame.
struct SettingsScreen : apoio::TestApp {
  tela::Harness h{kDisplay};
  fs::path file = data.data_folder() / "m3u-personalizada.txt";

  SettingsScreen() {
    h.draw = [this] {
      const auto answer = tela::draw_settings_page(
          nucleo::settings_page(*app, {}), app->ui.m3u_editor_text, {0, kTop}, kDisplay, false);
      nucleo::apply_settings_answer(*app, answer);
    };
    h.frame();
  }

  // Where the rows fall: the list starts 30 below the page's top, right of the about
  // column; every heading is one bold 13 line.
  float list_x() const { return 64 + std::min(0.36f * (kDisplay.x - 128), 420.0f) + 30; }
  float m3u_row_top() const {
    const float heading = tela::text_size(tela::bold(13), "Aplicativo").y;
    return kTop + 30 + 34 + 4 * (heading + 4) + 3 * 18 + 11 * 72;
  }
  ImVec2 m3u_row() const { return {list_x() + 200, m3u_row_top() + 36}; }
  ImVec2 clear_cache_row() const { return {list_x() + 200, m3u_row_top() - 36}; }
  float buttons_top() const {
    return m3u_row_top() + 10 + tela::text_size(tela::regular(16), "URL da lista M3U:").y + 8 + 44 +
           12;
  }
  ImVec2 save_button() const {
    const float w = tela::text_size(tela::bold(15), "Salvar").x + 40;
    return {list_x() + w / 2, buttons_top() + 22};
  }
  ImVec2 cancel_button() const {
    const float ws = tela::text_size(tela::bold(15), "Salvar").x + 40;
    const float wc = tela::text_size(tela::bold(15), "Cancelar").x + 40;
    return {list_x() + ws + 10 + wc / 2, buttons_top() + 22};
  }

  void open_editor() {
    h.click(m3u_row());
    h.frame();
    h.frame();  // the field takes the keyboard
  }
};

TEST(SettingsEditor, OnlySavingWritesTheTypedAddress) {
  const std::string old = "http://velho.example/a.m3u";
  const struct {
    const char* way;
    std::function<void(SettingsScreen&)> leave;
    bool saved;
  } cases[] = {
      {"Cancelar", [](SettingsScreen& s) { s.h.click(s.cancel_button()); }, false},
      {"Esc", [](SettingsScreen& s) { s.h.key(ImGuiKey_Escape); }, false},
      {"Enter", [](SettingsScreen& s) { s.h.key(ImGuiKey_Enter); }, true},
      {"another row", [](SettingsScreen& s) { s.h.click(s.clear_cache_row()); }, true},
      {"Salvar", [](SettingsScreen& s) { s.h.click(s.save_button()); }, true},
  };
  for (const auto& c : cases) {
    SettingsScreen s;
    write_all(s.file, old);
    s.open_editor();
    ASSERT_TRUE(s.app->ui.m3u_editor_open) << c.way;
    ASSERT_EQ(s.app->ui.m3u_editor_text, old) << c.way;
    s.h.type("x");
    ASSERT_EQ(s.app->ui.m3u_editor_text, old + "x") << c.way << ": the field has the keyboard";
    c.leave(s);
    s.h.frame();
    EXPECT_FALSE(s.app->ui.m3u_editor_open) << c.way;
    EXPECT_EQ(s.app->ui.m3u_editor_text, "") << c.way;
    EXPECT_EQ(read_all(s.file), c.saved ? old + "x" : old) << c.way;
  }
}

TEST(SettingsEditor, RowShowsTheMaskedAddressAndOpensWithTheWholeOne) {
  SettingsScreen s;
  const std::string address = "http://joao:segredo@tv.example:8080/get.php?username=joao";
  write_all(s.file, address);
  s.h.frame();
  EXPECT_TRUE(s.h.drew("Lista M3U personalizada"));
  s.open_editor();
  EXPECT_FALSE(s.h.drew("Lista M3U personalizada"));
  EXPECT_EQ(s.app->ui.m3u_editor_text, address);
}

}  // namespace
