// The library's real loaders through the App: the start-up index loader fills the index,
// search list and title sheets; the screen switch then loads a base and a section.
#include "montagem/servicos_apoio.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/servico.h"
#include "montagem/servicos.h"
#include "nucleo/carga_base.h"
#include "nucleo/portas_telas.h"
#include "nucleo/sob_demanda.h"
#include "nucleo/troca_tela.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::pump_until;

namespace {

// The window's screen services without the window: the on-demand starters as montagem has them.
class OnDemandStarters : public ScreenServices {
 public:
  void switch_vod_base(App& app, std::string key) override {
    montagem::switch_vod_base(app, std::move(key));
  }
  bool start_highlights_load(App& app) override { return montagem::start_highlights_load(app); }
  bool start_section_list_load(App& app, Page p) override {
    return montagem::start_section_list_load(app, p);
  }
  void load_section_lists(App& app) override { montagem::load_section_lists(app); }
};

}  // namespace

TEST(LibraryServices, IndexBaseListsAndSectionsReachTheApp) {
  apoio::TempDir root;
  auto vod = root.path() / "mirror" / "vod";
  apoio::write_all(vod / "indice.txt", "base: 0 http://m/\nA\t2\tx\n");
  apoio::write_all(vod / "busca.txt", "Zorro\tf\tA\nDark\ts\tA\n");
  apoio::write_all(vod / "fichas.txt", "capa:http://c/\nf\tZorro\t5\tz.jpg\tAção\n");
  apoio::write_all(vod / "filmes-A.txt", "Zorro\tdub=0:z\n");
  apoio::write_all(vod / "series-A.txt", "Dark\tLeg\t1\t1\n");
  apoio::write_all(vod / "series-A-1.txt", "@Dark\tLeg\n1\t1\tv\t0:d\n");
  apoio::write_all(vod / "secoes" / "links-animes.txt", "@Naruto\n1\t1\tv\t0:n\n");
  apoio::write_all(vod / "destaques.txt", "fila\tNovos\ns\tDark\tA\t\td.jpg\n");
  apoio::FixtureService svc(root.path());
  base::Config c;
  c.texts["pasta_secoes"] = "secoes";
  apoio::ServicesScope scope(svc.base(), c);

  Services services = apoio::real_services();
  services.library = montagem::make_library_service();
  auto app = create_app_state(std::move(services));
  app->screen_services = std::make_shared<OnDemandStarters>();
  ASSERT_TRUE(pump_until(*app, [&] {
    return !app->library.vod_index.empty() && app->library.search_list.size() == 2 &&
           !app->library.vod_covers.empty();
  }));
  EXPECT_EQ(app->library.vod_index[0], (catalogo::VodIndexEntry{"A", 2}));
  EXPECT_EQ(app->services.library->find_title_image_by_name(*app, "Zorro", false),
            "http://c/z.jpg");

  set_screen(*app, Page::Films);
  ASSERT_TRUE(pump_until(*app, [&] {
    return !app->library.films.empty() && !app->library.series_list.empty() &&
           !app->library.highlights.empty();
  }));
  EXPECT_EQ(app->library.films[0].versions[0].urls, std::vector<std::string>{"http://m/z.mp4"});
  EXPECT_EQ(app->services.library->find_title_image_by_name(*app, "Dark", true), "d.jpg");

  montagem::open_series(*app, app->library.series_list[0]);
  ASSERT_TRUE(pump_until(*app, [&] { return !app->library.season_episodes.empty(); }));
  EXPECT_FALSE(app->library.loading_flags.vod_list_loading);

  set_screen(*app, Page::Animes);
  ASSERT_TRUE(pump_until(*app, [&] { return !app->library.series_list.empty(); }));
  EXPECT_EQ(app->library.series_list[0].name, "Naruto");
  ASSERT_NE(catalogo::section_list_by_kind(app->library, 4), nullptr);
  EXPECT_EQ(app->library.episodes_cache.count("Naruto"), 1u);
  EXPECT_TRUE(std::filesystem::exists(plataforma::data_folder() / "vod" / "indice.txt"));
}

// A base opened while the index is still on its way: the films page waits for the base
// addresses, so films that have only numbered links are kept.
TEST(LibraryServices, ABaseOpenedBeforeTheIndexKeepsItsNumberedLinks) {
  apoio::TempDir root;
  auto vod = root.path() / "mirror" / "vod";
  apoio::write_all(vod / "indice.txt", "base: 0 http://atrasado/\nB\t1\tx\n");
  apoio::write_all(vod / "filmes-B.txt", "Zorro\tdub=0:z\nÁrvore\tleg=0:a.mkv\n");
  apoio::FixtureService svc(root.path());
  svc.rule({{"caminho", "/mirror/vod/indice.txt"}, {"atraso", 2.0}});
  apoio::ServicesScope scope(svc.base());

  Services services = placeholder_services(std::make_unique<HeadlessGui>());
  services.library = montagem::make_library_service();
  auto app = create_app_state(std::move(services));
  montagem::switch_vod_base(*app, "B");
  ASSERT_TRUE(pump_until(*app, [&] { return !app->library.films.empty(); }))
      << "numbered links expanded before the addresses were known";
  ASSERT_EQ(app->library.films.size(), 2u);
  EXPECT_EQ(app->library.films[0].versions[0].urls,
            std::vector<std::string>{"http://atrasado/z.mp4"});
  EXPECT_EQ(app->library.films[1].versions[0].urls,
            std::vector<std::string>{"http://atrasado/a.mkv"});
}

namespace {

size_t requests_for(const apoio::FixtureService& svc, const std::string& path) {
  size_t n = 0;
  for (const auto& r : svc.requests())
    if (r.value("caminho", "") == path) ++n;
  return n;
}

// The library and on-demand services on placeholders, with the on-demand starters.
std::unique_ptr<App> on_demand_app() {
  Services services = placeholder_services(std::make_unique<HeadlessGui>());
  services.library = montagem::make_library_service();
  services.on_demand = montagem::make_on_demand_service();
  auto app = create_app_state(std::move(services));
  app->screen_services = std::make_shared<OnDemandStarters>();
  return app;
}

}  // namespace

// "Assistir" clicked again, a phone resending its request and the films page opened while a
// base's lists are on their way all wait for that one load, which then serves them.
TEST(LibraryServices, RequestsForABaseInFlightWaitForItsOneLoad) {
  apoio::TempDir root;
  auto vod = root.path() / "mirror" / "vod";
  apoio::write_all(vod / "indice.txt", "base: 0 http://m/\nA\t1\tx\n");
  apoio::write_all(vod / "filmes-A.txt", "Zorro\tdub=0:z\n");
  apoio::write_all(vod / "series-A.txt", "Dark\tLeg\t1\t1\n");
  apoio::FixtureService svc(root.path());
  svc.rule({{"caminho", "/mirror/vod/filmes-A.txt"}, {"atraso", 1.0}});
  apoio::ServicesScope scope(svc.base());

  auto app = on_demand_app();
  const SavedTitleRef zorro{"Zorro", "", "A", false};
  for (int i = 0; i < 3; ++i) open_saved_title(*app, zorro);
  EXPECT_TRUE(ensure_vod_base_lists(*app, "A"));  // the phone's request waits too
  set_screen(*app, Page::Films);
  ASSERT_TRUE(pump_until(*app, [&] { return !app->playback.pending_vod_request; }))
      << "the waiting title was not served by the load";
  EXPECT_EQ(app->library.vod_base_key, "A");
  EXPECT_EQ(app->library.films.size(), 1u);
  EXPECT_EQ(requests_for(svc, "/mirror/vod/filmes-A.txt"), 1u);
  ASSERT_TRUE(pump_until(*app, [&] { return !app->library.series_list.empty(); }));
  EXPECT_EQ(requests_for(svc, "/mirror/vod/series-A.txt"), 1u);
  EXPECT_FALSE(ensure_vod_base_lists(*app, "A")) << "a loaded base is not loaded again";
}

// A base whose lists failed is not loaded again on every request: the waiting title gets
// its retries after 2 s, then 4 s, and is served once the service answers.
TEST(LibraryServices, AFailedBaseIsRetriedWithABackOff) {
  apoio::TempDir root;
  auto vod = root.path() / "mirror" / "vod";
  apoio::write_all(vod / "filmes-B.txt", "Zorro\tdub=http://z/z.mp4\n");
  apoio::FixtureService svc(root.path());
  for (const char* path : {"/mirror/vod/filmes-B.txt", "/mirror/vod/series-B.txt"})
    svc.rule({{"caminho", path}, {"status", 500}});
  apoio::ServicesScope scope(svc.base());
  apoio::ClockScope clock;

  auto app = on_demand_app();
  const auto& load = app->library.base_load;
  auto settled = [&](uint32_t failures) {
    return pump_until(*app, [&] { return load.awaited == 0 && load.failures == failures; });
  };
  const SavedTitleRef zorro{"Zorro", "", "B", false};
  open_saved_title(*app, zorro);
  ASSERT_TRUE(settled(1));
  const size_t per_load = requests_for(svc, "/mirror/vod/filmes-B.txt");
  ASSERT_GE(per_load, 1u);

  // Asked again at once: nothing is loaded, the title keeps waiting.
  for (int i = 0; i < 3; ++i) open_saved_title(*app, zorro);
  EXPECT_TRUE(ensure_vod_base_lists(*app, "B"));
  EXPECT_EQ(load.awaited, 0u) << "a load started during the back-off";
  EXPECT_FALSE(vod_base_retry_step(*app, plataforma::monotonic_now()));
  clock.advance(std::chrono::milliseconds(1900));
  EXPECT_FALSE(vod_base_retry_step(*app, plataforma::monotonic_now()));
  EXPECT_EQ(requests_for(svc, "/mirror/vod/filmes-B.txt"), per_load);

  clock.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(vod_base_retry_step(*app, plataforma::monotonic_now()));
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(requests_for(svc, "/mirror/vod/filmes-B.txt"), 2 * per_load);
  ASSERT_TRUE(app->playback.pending_vod_request);

  // The second back-off is twice as long; meanwhile the service comes back.
  svc.clear();
  clock.advance(std::chrono::seconds(2));
  EXPECT_FALSE(vod_base_retry_step(*app, plataforma::monotonic_now()));
  clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(vod_base_retry_step(*app, plataforma::monotonic_now()));
  ASSERT_TRUE(pump_until(*app, [&] { return !app->playback.pending_vod_request; }));
  EXPECT_EQ(app->library.films.size(), 1u);
  EXPECT_TRUE(settled(0));
  EXPECT_EQ(requests_for(svc, "/mirror/vod/filmes-B.txt"), per_load);  // cleared with the rules
}

TEST(LibraryServices, BaseRetryDelayDoublesUpToAMinute) {
  using std::chrono::seconds;
  const std::pair<uint32_t, seconds> cases[] = {{1, seconds(2)},  {2, seconds(4)},
                                                {3, seconds(8)},  {5, seconds(32)},
                                                {6, seconds(60)}, {40, seconds(60)}};
  for (const auto& [failures, delay] : cases)
    EXPECT_EQ(vod_base_retry_delay(failures), delay) << failures;
}
