// The library's real loaders through the App: the start-up index loader fills the index,
// search list and title sheets; the screen switch then loads a base and a section.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/servico.h"
#include "montagem/servicos.h"
#include "nucleo/portas_telas.h"
#include "nucleo/troca_tela.h"
#include "plataforma/pastas.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::EnvScope;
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
  c.data_service = svc.base();
  c.texts["pasta_secoes"] = "secoes";
  base::set_config_for_tests(c);
  EnvScope env{
      {"QUORV_SEM_ABERTURA", "1"}, {"QUORVEX_SEM_CONNECT", "1"}, {"QUORV_SEM_TELEMETRIA", "1"}};
  apoio::DataFolderScope data;

  Services services = placeholder_services(std::make_unique<HeadlessGui>());
  services.catalogue = montagem::make_catalogue_service();
  services.guide = montagem::make_guide_service();
  services.playback = montagem::make_playback_service(services.gui->waker());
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
  base::set_config_for_tests(base::Config{});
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
  base::Config c;
  c.data_service = svc.base();
  base::set_config_for_tests(c);
  EnvScope env{
      {"QUORV_SEM_ABERTURA", "1"}, {"QUORVEX_SEM_CONNECT", "1"}, {"QUORV_SEM_TELEMETRIA", "1"}};
  apoio::DataFolderScope data;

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
  base::set_config_for_tests(base::Config{});
}
