// The program's own services against the fixture data service: the catalogue refresh, the
// live list rebuild and the image loaders reach the App through the worker channel.
#include "montagem/servicos_apoio.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <thread>

#include "apoio/servico.h"
#include "catalogo/catalogo_arquivo.h"
#include "catalogo/imagens.h"
#include "epg/guia.h"
#include "epg/programa.h"
#include "montagem/servicos.h"
#include "montagem/telas_mpv.h"
#include "mpv/video_gui.h"
#include "nucleo/troca_tela.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::pump_until;

namespace {

const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
    "\x02\x08\x06\x00"
    "\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x84"
    "\x41\x08\x0c\x01"
    "\x45\xcc\x07\xf9\xca\x27\x19\xcf\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

}  // namespace

TEST(Services, CatalogueRefreshAndImagesReachTheApp) {
  apoio::TempDir root;
  auto m = root.path() / "mirror";
  apoio::write_all(m / "catalogo.txt",
                   "canal: Zeta Notícias\ncategoria: Notícias\nfonte: http://s/zeta\n"
                   "canal: Alfa\ncategoria: TV Aberta\nfonte: http://s/alfa\n");
  apoio::write_all(m / "restritos.txt", "canal: Noite\ncategoria: Adulto\nfonte: http://s/noite\n");
  apoio::write_all(m / "catalogo-extra.txt", "canal: Extra Um\nfonte: http://s/extra\n");
  apoio::write_all(root.path() / "img" / "logo.png", kPng);
  apoio::FixtureService svc(root.path());
  apoio::ServicesScope scope(svc.base());

  auto app = create_app_state(apoio::real_services());
  // The three lists arrive from three workers in any order: wait for all of them.
  ASSERT_TRUE(pump_until(*app, [&] {
    return app->live.channels().size() == 3 && !app->live.channel_lists.restricted.empty() &&
           app->data_generation >= 3;
  }));
  std::vector<std::string> names;
  for (const auto& ch : app->live.channels()) names.emplace_back(ch.name());
  EXPECT_EQ(names, (std::vector<std::string>{"Alfa", "Zeta Notícias", "Extra Um"}))
      << "ordered by category rank; restricted channels stay out";
  EXPECT_EQ(app->live.channel_lists.restricted.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(plataforma::data_folder() / "catalogo.txt"))
      << "the cache was renewed";
  EXPECT_GE(app->data_generation, 3u);

  const std::string url = svc.url("/img/logo.png");
  EXPECT_EQ(catalogo::get_or_request_image(app->library.images, url, 96), nullptr);
  ASSERT_TRUE(pump_until(*app, [&] {
    app->services.catalogue->flush_image_requests(*app);
    auto it = app->library.images.cache.find(url);
    return it != app->library.images.cache.end() && it->second;
  }));
  EXPECT_EQ(app->library.images.cache[url]->width, 96u) << "fitted into the requested square";
}

// A catalogue refresh that re-sorts the list must not make a pending best-source answer
// open whatever channel now sits at its old row.
TEST(Services, PendingBestSourceAnswerFollowsItsChannelAcrossARebuild) {
  apoio::ServicesScope scope(std::nullopt);
  auto app = create_app_state(apoio::real_services());
  auto channel = [](std::string name) {
    ChannelEntry c;
    c.set_name(name);
    c.set_category("Notícias");
    c.sources.push_back(catalogo::ChannelSource{"http://s/" + std::string(c.name())});
    return c;
  };
  app->services.catalogue->apply_channel_list(*app, {channel("Bravo"), channel("Delta")}, false);
  ASSERT_EQ(app->live.channels().size(), 2u);
  ASSERT_EQ(app->live.channels()[1].name(), "Delta");
  app->live.best_source_wait = reproducao::BestSourceWait{1, "Delta"};

  app->services.catalogue->apply_channel_list(
      *app, {channel("Alfa"), channel("Bravo"), channel("Delta")}, false);
  ASSERT_TRUE(app->live.best_source_wait);
  EXPECT_EQ(app->live.best_source_wait->row, 2u);
  EXPECT_EQ(app->live.channels()[app->live.best_source_wait->row].name(), "Delta");

  app->services.catalogue->apply_channel_list(*app, {channel("Alfa")}, false);
  EXPECT_FALSE(app->live.best_source_wait) << "a channel that left the list is no longer awaited";
}

namespace {

// A data folder as an earlier run leaves it: the protected catalogue cache and, when
// asked, the last channel and the guide cache.
void seed_earlier_run(const std::string& last_channel, std::optional<int64_t> guide_at) {
  std::filesystem::create_directories(plataforma::data_folder());
  catalogo::store_catalogue_cache(
      "catalogo.txt",
      "canal: Alfa\ncategoria: Notícias\nfonte: http://127.0.0.1:9/a\n"
      "canal: Beta\ncategoria: Notícias\nfonte: http://127.0.0.1:9/b\n");
  if (!last_channel.empty())
    apoio::write_all(plataforma::data_folder() / "ultimo-canal.txt", last_channel + "\n");
  if (guide_at) {
    const int64_t now = static_cast<int64_t>(plataforma::now_unix_seconds());
    epg::GuideMap guide;
    guide["Alfa"] = {{"Jornal da Manhã", "", "", now - 600, now + 3000}};
    apoio::write_all(epg::guide_cache_path(), epg::guide_document_json(guide, *guide_at));
  }
}

}  // namespace

// The service fails every download and every guide feed; the old guide is rebuilt (it is
// seven hours old) and that rebuild yields nothing: the cached programmes stay on screen.
TEST(Services, FailingServiceKeepsTheCachedGuide) {
  apoio::TempDir root;
  apoio::FixtureService svc(root.path());
  const std::vector<std::string> failing = {
      "/mirror/catalogo.txt", "/mirror/restritos.txt", "/mirror/catalogo-extra.txt",
      "/mirror/runtime/epg-br.xml", "/mirror/runtime/epg-brazil3.xml"};
  for (const auto& path : failing) svc.rule({{"caminho", path}, {"status", 500}});
  apoio::ServicesScope scope(svc.base());
  epg::guide_store().clear();
  seed_earlier_run("", static_cast<int64_t>(plataforma::now_unix_seconds()) - 7 * 3600);

  auto app = create_app_state(apoio::real_services());
  auto asked = [&](const std::string& path) {
    for (const auto& r : svc.requests())
      if (r["caminho"] == path) return true;
    return false;
  };
  ASSERT_TRUE(pump_until(*app, [&] {
    return asked("/mirror/catalogo.txt") && asked("/mirror/runtime/epg-brazil3.xml");
  })) << "the downloads and the guide rebuild ran";
  for (int i = 0; i < 50; ++i) {  // the rebuild ends right after its last feed
    drain_worker_messages(*app);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(app->live.channels().size(), 2u) << "the cached list is shown";
  auto now = epg::current_programme_for_channel("Alfa");
  ASSERT_TRUE(now) << "the guide is empty";
  EXPECT_EQ(now->current.title, "Jornal da Manhã");
  EXPECT_NE(apoio::read_all(epg::guide_cache_path()).find("Jornal da Manh"), std::string::npos);
  epg::guide_store().clear();
}

// Started with the service unreachable: the cached list is the only one, and the last
// channel reopens from it once the opening is over (here: switched off).
TEST(Services, LastChannelReopensFromTheCachedListWhenTheServiceIsDown) {
  apoio::ServicesScope scope("http://127.0.0.1:9");  // nothing listens on the discard port
  seed_earlier_run("Beta", std::nullopt);

  auto app = create_app_state(apoio::real_services());
  ASSERT_TRUE(app->playback.main_player);
  ASSERT_EQ(app->live.channels().size(), 2u);
  {
    // The frame draws the video once something plays: a GUI context without a window
    // takes those calls (nothing is rendered).
    ImGuiContext* gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // tests run in parallel: nothing written beside the build
    io.DisplaySize = {1280, 720};
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    ImGui::NewFrame();
    run_frame(*app);
    ImGui::EndFrame();
    // As the window host does when it closes: the frame's video callbacks hold the player.
    mpv::end_video();
    ImGui::DestroyContext(gui);
  }
  ASSERT_TRUE(app->live.live_playback) << "the last channel did not start";
  EXPECT_EQ(app->live.live_playback->channel_name, "Beta");
  EXPECT_TRUE(app->live.last_channel_autoplayed);
  // Its player (and the player's threads) end with the App, before the scope that set its
  // switches is undone.
  const std::weak_ptr<mpv::MpvPlayer> player = app->playback.main_player;
  app.reset();
  EXPECT_TRUE(player.expired()) << "something still holds the player";
}

// Opening the radios page downloads the list once, keeps its copy and hands it to the App;
// coming back while that download runs starts nothing.
TEST(Services, RadiosPageFetchesTheListOnceAndKeepsItsCopy) {
  apoio::TempDir root;
  std::string list;
  for (int i = 1; i <= 12; ++i)
    list += "Rádio " + std::to_string(i) + "|http://r/" + std::to_string(i) + "\n";
  apoio::write_all(root.path() / "mirror" / "vod" / "radios.txt", list);
  apoio::FixtureService svc(root.path());
  svc.rule({{"caminho", "/mirror/vod/radios.txt"}, {"atraso", 0.5}});
  apoio::ServicesScope scope(svc.base());
  auto app = create_app_state(apoio::real_services());
  app->screen_services = std::make_shared<montagem::EngineScreenServices>();
  ASSERT_TRUE(app->library.radios.empty());

  set_screen(*app, Page::Radios);
  EXPECT_TRUE(app->library.loading_flags.radios_loading);
  set_screen(*app, Page::Live);
  set_screen(*app, Page::Radios);
  ASSERT_TRUE(pump_until(*app, [&] { return !app->library.loading_flags.radios_loading; }));
  ASSERT_EQ(app->library.radios.size(), 12u);
  EXPECT_EQ(app->library.radios[0].name, "Rádio 1");
  EXPECT_EQ(apoio::read_all(plataforma::data_folder() / "radios.txt"), list);
  int fetches = 0;
  for (const auto& r : svc.requests()) fetches += r["caminho"] == "/mirror/vod/radios.txt";
  EXPECT_EQ(fetches, 1);
}
