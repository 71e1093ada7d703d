// The details card and the person page drawn many times under the headless harness, each
// left by another way out: the backdrops (1280) and large photos (632) they loaded leave
// the texture cache and free their textures, so a long session stays level.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apoio/substitutos.h"
#include "controle/comandos_celular.h"
#include "controle/teclas_acao.h"
#include "nucleo/app.h"
#include "nucleo/app_apoio.h"
#include "nucleo/ficha.h"
#include "tela/base/camada.h"
#include "tela/base/ensaio.h"
#include "tela/base/vistas_app.h"
#include "tela/paginas/paginas.h"

namespace tela::paginas {
namespace {

using nucleo::Key;

catalogo::DecodedImage pixel() {
  return {1, 1, {0, 0, 0, 255}};
}

struct CardSession {
  apoio::TestApp t;
  nucleo::App& app = *t.app;
  Harness h{{1280, 720}};

  CardSession() {
    app.ui.current_page = nucleo::Page::Films;
    h.draw = [this] {
      begin_area("pagina", {0, 0}, {1280, 720}, Layer::Panel);
      draw_page_content(app, {0, 68}, {1280, 720}, {});
      end_area();
    };
  }
  // Draws a frame, then answers every picture it asked for, as the loaders would.
  void frame_and_deliver() {
    h.frame();
    for (auto& r : std::exchange(app.library.images.frame_requests, {}))
      t.send(catalogo::ImageReady{r.key, pixel()});
    nucleo::drain_worker_messages(app);
  }
  void show_card(int i) {
    auto m = std::make_shared<catalogo::TitleMetadata>();
    m->backdrop_url = "http://img/fundo-" + std::to_string(i) + ".jpg";
    app.library.details_key = std::pair<std::string, uint8_t>("Duna", 0);
    app.library.details = m;
  }
  void open_card(int i) {
    show_card(i);
    frame_and_deliver();
  }
  void open_person(int i) {
    app.library.person_id = std::pair<uint32_t, std::string>(7, "Ana");
    app.library.person_details =
        catalogo::PersonDetails{"Ana", "", "", "http://img/ana-" + std::to_string(i) + ".jpg"};
    frame_and_deliver();
  }
  size_t cached(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& [k, v] : app.library.images.cache) n += k.starts_with(prefix);
    return n;
  }
};

TEST(DetailsTextures, EveryWayOutLeavesTheCacheAndTexturesLevel) {
  CardSession s;
  auto& app = s.app;
  // Each way out; the keyboard's Esc is also what the web remote and the phone send.
  const std::vector<std::pair<const char*, std::function<void()>>> exits = {
      {"back button", [&] { apply_details_action(app, details::Close{}); }},
      {"Esc", [&] { controle::handle_key_action(app, Key::Escape, 0); }},
      {"phone BACK",
       [&] {
         controle::execute_phone_command(app, "key", {{"t", "key"}, {"code", "BACK"}});
       }},
      {"top bar", [&] { tela::apply_page_choice(app, static_cast<uint8_t>(nucleo::Page::Home)); }},
      {"person page, then the card",
       [&] {
         s.open_person(99);
         EXPECT_EQ(s.cached("632|"), 1u);
         controle::handle_key_action(app, Key::Escape, 0);  // back to the card
         EXPECT_TRUE(app.library.details_key);
         EXPECT_EQ(s.cached("632|"), 0u) << "the large photo leaves with its page";
         apply_details_action(app, details::Close{});
       }},
  };
  // A first round loads what every card shares (its poster); the level is taken after it.
  s.open_card(-1);
  nucleo::close_details_card(app);
  const int level = nucleo::HeadlessGui::live_textures();
  const size_t cache_level = app.library.images.cache.size();

  int n = 0;
  for (int round = 0; round < 8; ++round)
    for (const auto& [why, leave] : exits) {
      SCOPED_TRACE(why);
      app.ui.current_page = nucleo::Page::Films;
      s.open_card(n);
      s.open_person(n);
      ASSERT_EQ(s.cached("1280|"), 1u);
      ASSERT_EQ(s.cached("632|"), 1u);
      EXPECT_EQ(nucleo::HeadlessGui::live_textures(), level + 2);
      controle::handle_key_action(app, Key::Escape, 0);  // leaves the person page
      leave();
      EXPECT_FALSE(app.library.details_key);
      EXPECT_EQ(s.cached("1280|") + s.cached("632|"), 0u);
      EXPECT_EQ(nucleo::HeadlessGui::live_textures(), level);
      EXPECT_EQ(app.library.images.cache.size(), cache_level);
      ++n;
    }

  // A backdrop that arrives after its card closed is not kept.
  s.show_card(n);
  s.h.frame();
  auto late = std::exchange(app.library.images.frame_requests, {});
  ASSERT_FALSE(late.empty());
  nucleo::close_details_card(app);
  for (auto& r : late) s.t.send(catalogo::ImageReady{r.key, pixel()});
  nucleo::drain_worker_messages(app);
  EXPECT_EQ(s.cached("1280|"), 0u);
  EXPECT_EQ(nucleo::HeadlessGui::live_textures(), level);
}

}  // namespace
}  // namespace tela::paginas
