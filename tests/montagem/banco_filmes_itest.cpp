// The film database client through the App against the fixture service: the card, the
// request-once set, the person page, the episode markers, failures and the key's secrecy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "apoio/servico.h"
#include "catalogo/banco_filmes.h"
#include "catalogo/marcadores.h"
#include "montagem/servicos.h"
#include "nucleo/app_apoio.h"
#include "nucleo/sob_demanda.h"
#include "plataforma/pastas.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::pump_until;

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";  // the fixture's film key

// A small film database: one film, one series, one person (biography only in English).
struct FilmDb {
  // Declared before the service, so the folder is removed after the service that answers from it
  // is gone.
  apoio::TempDir root;
  std::unique_ptr<apoio::FixtureService> svc;

  FilmDb() {
    // The file names stand for the requests they answer: 3/movie/101.json for /3/movie/101,
    // 7.en-US.json for person 7 asked in English, and 201-1-2.json for the markers of id 201,
    // season 1, episode 2. A path with no file gets a 404, which some tests rely on.
    auto r = root.path();
    apoio::write_all(r / "3/movie/101.json", R"({"overview":"Luzes no céu.","poster_path":"/a.jpg",
      "release_date":"2021-05-04","credits":{"cast":[{"id":7,"name":"Ana","character":"Lia"}]}})");
    apoio::write_all(r / "3/movie/102.json", R"({"overview":"Debaixo d'água."})");
    apoio::write_all(r / "3/tv/201.json", R"({"overview":"Um vale.","number_of_seasons":2})");
    apoio::write_all(r / "3/person/7.json", R"({"name":"Ana","biography":"",
      "known_for_department":"Acting","place_of_birth":"Recife"})");
    apoio::write_all(r / "3/person/7.en-US.json", R"({"biography":"Born in Recife."})");
    apoio::write_all(r / "3/person/8.json", R"({"name":"Bia","biography":"Nasceu."})");
    apoio::write_all(r / "3/person/7/combined_credits.json",
                     R"({"cast":[{"id":101,"media_type":"movie","character":"Lia","popularity":3}],
      "crew":[{"id":101,"media_type":"movie","job":"Writer","popularity":3}]})");
    apoio::write_all(r / "v3/media/201-1-2.json",
                     R"({"intro":[{"start_ms":5000,"end_ms":65000}]})");
    apoio::write_all(r / "v3/media/201.json", R"({})");
    apoio::write_all(r / "3/tv/201/season/1.json",
                     R"({"episodes":[{"episode_number":1,"name":"Piloto","runtime":42}]})");
    // The service has to exist before configure(), which takes the base addresses from it. The
    // caches outlive an App, so they are emptied here; a record left by an earlier test would
    // otherwise stop the requests this one counts.
    svc = std::make_unique<apoio::FixtureService>(r);
    configure(kKey);
    catalogo::clear_title_metadata_cache_for_tests();
    catalogo::clear_intro_marker_cache_for_tests();
    catalogo::clear_season_episodes_cache_for_tests();
  }
  ~FilmDb() {
    // Configuration and agent are global to the process. Both go back to their defaults so that a
    // short time-out or a fixture address does not reach the next test.
    base::set_config_for_tests(base::Config{});
    catalogo::set_film_db_agent_for_tests(std::nullopt);
    catalogo::clear_title_metadata_cache_for_tests();
    catalogo::clear_intro_marker_cache_for_tests();
  }
  // Replaces the whole configuration with the fixture's addresses and the given key. It can be
  // called again in the middle of a test to change the key, as the wrong-key case does.
  void configure(const std::string& key) {
    base::Config c;
    c.texts["filmes_api"] = svc->url("/3");
    c.texts["imagens_filmes"] = svc->base();
    c.texts["chave_filmes"] = key;
    c.texts["marcadores_api"] = svc->url("/v3/media");
    base::set_config_for_tests(c);
  }
  // "path?query" of every request so far.
  std::vector<std::string> asked() const {
    // Tests that start several fetches at once sort this list before comparing it, since the
    // requests may arrive in any order.
    std::vector<std::string> out;
    for (const auto& r : svc->requests())
      out.push_back(r["caminho"].get<std::string>() + "?" + r["consulta"].get<std::string>());
    return out;
  }
};

// The sheets give a title the id that requests are made with: "f" for a film, "s" for a series.
// Until a title has one, nothing can be asked about it.
void know_titles(App& app) {
  auto& sheets = app.library.vod_covers;
  sheets.add({.kind = "f", .title = "Aurora", .id = 101});
  sheets.add({.kind = "f", .title = "Cidade", .id = 102});
  sheets.add({.kind = "s", .title = "Vale", .id = 201});
}

// The numbers of the messages that arrive within `wait`, without applying them.
std::vector<size_t> messages_within(App& app, std::chrono::milliseconds wait) {
  // Collects for the whole of `wait`, even after a message has come, so a duplicate shows up as
  // well. The messages are taken off the queue, so the App's state does not change; a test that
  // needs them applied uses pump_until or drain_worker_messages instead.
  std::vector<size_t> out;
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    while (auto m = app.worker_receiver.try_receive()) out.push_back(m->index());
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

// The library service is the real one; the others stay as TestApp provides them.
std::unique_ptr<apoio::TestApp> library_app() {
  return std::make_unique<apoio::TestApp>(
      [](Services& s) { s.library = montagem::make_library_service(); });
}

}  // namespace

TEST(FilmDatabase, DetailsCardFetchesOnceAndDropsALateAnswer) {
  FilmDb db;
  auto t = library_app();
  App& app = *t->app;
  know_titles(app);
  // A catalogue name with a year finds the sheet without it.
  montagem::open_title_details(app, "Aurora (2021)", false, catalogo::NoOrigin{});
  // The loading flag is set by the call itself, before any answer, and falls when the message with
  // the answer is applied.
  EXPECT_TRUE(app.library.loading_flags.details_loading);
  ASSERT_TRUE(pump_until(app, [&] { return app.library.details != nullptr; }));
  EXPECT_FALSE(app.library.loading_flags.details_loading);
  EXPECT_EQ(app.library.details->overview, "Luzes no céu.");
  EXPECT_EQ(app.library.details->year, "2021");
  // The address is the configured image base, a size folder and the record's poster_path,
  // "/a.jpg".
  EXPECT_EQ(app.library.details->poster_url, db.svc->base() + "/t/p/w342/a.jpg");
  EXPECT_EQ(db.asked(), std::vector<std::string>{
                            "/3/movie/101?api_key=" + std::string(kKey) +
                            "&language=pt-BR&append_to_response=credits,release_dates,images"
                            "&include_image_language=pt,en,null"});
  // The card shares the cache's record; opening it again asks nothing.
  EXPECT_EQ(app.library.details, catalogo::cached_title_metadata("Aurora (2021)", false));
  montagem::open_title_details(app, "Aurora (2021)", false, catalogo::NoOrigin{});
  EXPECT_FALSE(app.library.loading_flags.details_loading);
  EXPECT_EQ(db.asked().size(), 1u);

  // A slow answer for one card arrives after another card opened: dropped.
  db.svc->rule({{"caminho", "/3/movie/102"}, {"atraso", 0.3}});
  montagem::open_title_details(app, "Cidade", false, catalogo::NoOrigin{});
  montagem::open_title_details(app, "Aurora (2021)", false, catalogo::NoOrigin{});
  ASSERT_TRUE(
      pump_until(app, [&] { return catalogo::cached_title_metadata("Cidade", false) != nullptr; }));
  (void)messages_within(app, 0ms);
  // The record is in the cache by now, but the message for the card may come a little later.
  // Waiting and draining once more gives it the chance to replace the open card, which it must not
  // do.
  std::this_thread::sleep_for(100ms);
  drain_worker_messages(app);
  EXPECT_EQ(app.library.details_key->first, "Aurora (2021)");
  EXPECT_EQ(app.library.details->overview, "Luzes no céu.");

  // Opening a card closes the person page; an unknown title asks nothing.
  app.library.person_id = {{7, "Ana"}};
  montagem::open_title_details(app, "Desconhecido", true, catalogo::NoOrigin{});
  EXPECT_FALSE(app.library.person_id);
  EXPECT_FALSE(app.library.details);
  EXPECT_FALSE(app.library.loading_flags.details_loading);
}

TEST(FilmDatabase, RequestOnceWaitsForTheSheetsAndThenAsksOnce) {
  FilmDb db;
  auto t = library_app();
  App& app = *t->app;
  // Before the sheets arrive: no id, nothing asked, nothing marked.
  app.services.library->request_title_details(app, "Vale", true);
  // A title without an id must not be marked as asked. The mark lasts for the run, so marking it
  // here would block the real request once the sheets arrive.
  EXPECT_TRUE(app.library.metadata_requests.empty());
  know_titles(app);
  // Stands for a screen that asks again on every frame. The mark, made of the series flag and the
  // title, lets one request through.
  for (int i = 0; i < 100; ++i) app.services.library->request_title_details(app, "Vale", true);
  EXPECT_EQ(app.library.metadata_requests, std::set<std::string>{"true|Vale"});
  auto got = messages_within(app, 500ms);
  EXPECT_EQ(got, std::vector<size_t>{30});  // TitleDetailsCached, once
  EXPECT_EQ(db.asked().size(), 1u);
  // The series has a record but its answer held no poster_path, so the poster is empty while the
  // metadata is there.
  EXPECT_EQ(app.services.library->cached_title_poster("Vale", true), std::nullopt);
  ASSERT_TRUE(catalogo::cached_title_metadata("Vale", true));
  EXPECT_EQ(catalogo::cached_title_metadata("Vale", true)->season_count, 2u);
  // A hit asks nothing, even for a title not marked yet (the card filled the cache).
  app.library.metadata_requests.clear();
  app.services.library->request_title_details(app, "Vale", true);
  EXPECT_TRUE(app.library.metadata_requests.empty());
  EXPECT_EQ(db.asked().size(), 1u);
}

// A film that starts to play has its facts fetched ahead; when that fails, the title's one
// request of the run is still there for the screens that ask later.
TEST(FilmDatabase, AFailedPrefetchLeavesTheTitlesOneRequest) {
  FilmDb db;
  db.svc->rule({{"caminho", "/3/movie/102"}, {"status", 500}});
  auto t = library_app();
  App& app = *t->app;
  know_titles(app);
  nucleo::prefetch_film_metadata(app, "Cidade");
  // Waits up to 500 × 10 ms = 5 s for the request to reach the service, because the fetch runs on
  // a worker. The messages are then collected for 200 ms, so a failure has time to be reported.
  for (int i = 0; i < 500 && db.asked().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(db.asked().size(), 1u);
  (void)messages_within(app, 200ms);
  EXPECT_FALSE(catalogo::cached_title_metadata("Cidade", false));
  // The prefetch leaves no mark when it fails. With a mark, the request_title_details call below
  // would ask nothing and the title would stay without facts for the whole run.
  EXPECT_TRUE(app.library.metadata_requests.empty());

  db.svc->clear();
  app.services.library->request_title_details(app, "Cidade", false);
  EXPECT_EQ(messages_within(app, 500ms), std::vector<size_t>{30});  // TitleDetailsCached
  ASSERT_TRUE(catalogo::cached_title_metadata("Cidade", false));
  EXPECT_EQ(catalogo::cached_title_metadata("Cidade", false)->overview, "Debaixo d'água.");
}

TEST(FilmDatabase, FailuresLeaveNoRecordAndStillReport) {
  FilmDb db;
  // A total limit of 300 ms makes the time-out case real: its rule holds each answer back for 1 s.
  rede::HttpAgentConfig quick = rede::build_http_agent_config();
  quick.overall_timeout = 300ms;
  catalogo::set_film_db_agent_for_tests(quick);
  const struct {
    const char* why;
    nlohmann::json rule;  // on every path of the database
    bool wrong_key;
  } cases[] = {
      {"wrong key: 401", {}, true},
      {"server error", {{"status", 500}}, false},
      {"not JSON", {{"corpo", "<html>"}}, false},
      {"time-out", {{"atraso", 1.0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case starts with empty caches, no rules from the case before and, further down, a new
    // App. The marks for titles already asked live in the App, so a reused one would skip the
    // request for "Vale".
    catalogo::clear_title_metadata_cache_for_tests();
    db.svc->clear();
    db.configure(c.wrong_key ? "ffffffffffffffffffffffffffffffff" : kKey);
    for (const char* path :
         {"/3/movie/101", "/3/tv/201", "/3/person/7", "/3/person/7/combined_credits", "/v3/media"})
      if (!c.rule.empty()) {
        // The case's rule is copied and given one path at a time, so that all the routes used
        // below fail in the same way.
        auto r = c.rule;
        r["caminho"] = path;
        db.svc->rule(r);
      }
    auto t = library_app();
    App& app = *t->app;
    know_titles(app);
    montagem::open_title_details(app, "Aurora", false, catalogo::NoOrigin{});
    app.services.library->request_title_details(app, "Vale", true);
    montagem::open_person_page(app, 7, "Ana", "http://foto/ana.jpg");
    // Both flags fall only when an answer or a failure is reported. A fetch that failed in silence
    // would leave its flag up, and the wait would run out here.
    ASSERT_TRUE(pump_until(app, [&] {
      return !app.library.loading_flags.details_loading &&
             !app.library.loading_flags.person_credits_loading;
    }));
    EXPECT_FALSE(app.library.details);
    EXPECT_FALSE(catalogo::cached_title_metadata("Vale", true));
    EXPECT_TRUE(app.library.person_titles.empty());
    EXPECT_EQ(app.library.person_photo, "http://foto/ana.jpg");  // kept from the opening

    // Markers: nothing sent and nothing cached, so the next start asks again.
    app.playback.current_vod = CurrentVod{.key = "Vale · T1 E2"};
    // The wrong-key case is left out because marker requests do not carry the key, so they would
    // succeed.
    if (!c.wrong_key) {
      // Counted by path: a slow run can still be finishing the details' requests.
      auto markers_asked = [&] {
        auto asked = db.asked();
        return std::count_if(asked.begin(), asked.end(),
                             [](const std::string& a) { return a.rfind("/v3/media?", 0) == 0; });
      };
      // Counting from here leaves out earlier requests. Both calls have to reach the service, as a
      // failure is not remembered.
      auto before = markers_asked();
      app.services.library->start_intro_markers(app, "Vale", "Vale · T1 E2", 1, 2);
      app.services.library->start_intro_markers(app, "Vale", "Vale · T1 E2", 1, 2);
      // The slow rule holds its answers for 1 s, so that case listens for longer. Number 22 is the
      // message that carries markers, and a failure must not send one.
      auto got = messages_within(app, c.rule.contains("atraso") ? 1500ms : 500ms);
      EXPECT_EQ(std::count(got.begin(), got.end(), 22), 0);
      EXPECT_EQ(markers_asked() - before, 2);
    }
  }
}

TEST(FilmDatabase, PersonPageAsksEnglishOnlyForAnEmptyBiography) {
  FilmDb db;
  auto t = library_app();
  App& app = *t->app;
  // A credit is listed when its id has a sheet and the sheet's title has a search entry, so the
  // film needs both.
  app.library.search_list = {catalogo::SearchEntry{"Aurora", "A", "", false}};
  app.library.vod_covers.add({.kind = "f", .title = "Aurora", .id = 101});
  montagem::open_person_page(app, 7, "Ana", std::nullopt);
  ASSERT_TRUE(pump_until(app, [&] {
    return app.library.person_details && !app.library.loading_flags.person_credits_loading;
  }));
  // The first answer, in Portuguese, has an empty biography, so the text comes from a second
  // request in English. The summary joins the translated department, "Acting" as "Atuação", and
  // the place of birth.
  EXPECT_EQ(app.library.person_details->biography, "Born in Recife.");
  EXPECT_EQ(app.library.person_details->summary, "Atuação  ·  Recife");
  ASSERT_EQ(app.library.person_titles.size(), 1u);  // cast and crew of one film: one entry
  // Person 7 is both in the cast and in the crew of film 101; the character wins over the job
  // "Writer".
  EXPECT_EQ(app.library.person_titles[0].role, "Lia");
  auto asked = db.asked();
  std::sort(asked.begin(), asked.end());
  const std::string k = std::string("?api_key=") + kKey;
  std::vector<std::string> expected = {"/3/person/7" + k + "&language=en-US",
                                       "/3/person/7" + k + "&language=pt-BR",
                                       "/3/person/7/combined_credits" + k + "&language=pt-BR"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(asked, expected);

  // Clearing the service also empties its list of requests, so the count of 2 below covers Bia's
  // page alone.
  db.svc->clear();
  montagem::open_person_page(app, 8, "Bia", std::nullopt);
  ASSERT_TRUE(pump_until(app, [&] { return app.library.person_details.has_value(); }));
  EXPECT_EQ(app.library.person_details->biography, "Nasceu.");
  EXPECT_EQ(db.asked().size(), 2u);  // facts and credits (404: an empty list), no English
}

// Credits outside the catalogue (an id without a sheet, a sheet without a search entry)
// are left out; the page opened first answers too late and is dropped.
TEST(FilmDatabase, PersonPageListsCatalogueTitlesOfTheNewestPersonOnly) {
  FilmDb db;
  apoio::write_all(db.root.path() / "3/person/9.json", R"({"name":"Caio","biography":"Ator."})");
  // Of these five credits two remain. 555 has no sheet, 102 has a sheet but no search entry, and
  // 101 as a series has no sheet because that id belongs to a film. Series 201 and film 101 are
  // listed.
  apoio::write_all(db.root.path() / "3/person/9/combined_credits.json",
                   R"({"cast":[{"id":555,"media_type":"movie","character":"X","popularity":9},
      {"id":201,"media_type":"tv","character":"Davi","popularity":8},
      {"id":102,"media_type":"movie","character":"Rui","popularity":7},
      {"id":101,"media_type":"tv","character":"Y","popularity":6},
      {"id":101,"media_type":"movie","character":"Leo","popularity":5}]})");
  auto t = library_app();
  App& app = *t->app;
  app.library.search_list = {catalogo::SearchEntry{"Aurora", "A", "", false},
                             catalogo::SearchEntry{"Vale", "A", "", true}};
  auto& sheets = app.library.vod_covers;
  // The sheet's title has a year and the search entry has none; they must still match, and the
  // entry's name is what is listed.
  sheets.add({.kind = "f", .title = "Aurora (2021)", .id = 101});
  sheets.add({.kind = "f", .title = "Cidade", .id = 102});
  sheets.add({.kind = "s", .title = "Vale", .id = 201});
  montagem::open_person_page(app, 7, "Ana", std::nullopt);
  montagem::open_person_page(app, 9, "Caio", std::nullopt);
  ASSERT_TRUE(pump_until(app, [&] {
    return app.library.person_details && !app.library.loading_flags.person_credits_loading;
  }));
  // Ana's answers (sent before or after Caio's) must not replace Caio's page.
  for (int i = 0; i < 30; ++i) {
    drain_worker_messages(app);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(app.library.person_id, (std::pair<uint32_t, std::string>{9, "Caio"}));
  EXPECT_EQ(app.library.person_details->biography, "Ator.");
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& p : app.library.person_titles) listed.emplace_back(p.entry.name, p.role);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"Vale", "Davi"},
                                                                      {"Aurora", "Leo"}}));
}

TEST(FilmDatabase, EpisodeMarkersOncePerRun) {
  FilmDb db;
  auto t = library_app();
  App& app = *t->app;
  know_titles(app);
  // The markers are applied to the title that is playing, so its key is the one passed to
  // start_intro_markers.
  app.playback.current_vod = CurrentVod{.key = "Vale · T1 E2"};
  app.services.library->start_intro_markers(app, "Vale", "Vale · T1 E2", 1, 2);
  ASSERT_TRUE(pump_until(app, [&] { return !app.playback.current_vod->intro_markers.empty(); }));
  // The service counts in milliseconds and the marker in seconds: 5000 to 65000 becomes 5.0 to
  // 65.0.
  EXPECT_EQ(app.playback.current_vod->intro_markers,
            (std::vector<catalogo::IntroMarker>{{catalogo::MarkerKind::Intro, 5.0, 65.0}}));
  // Emptying the list shows that the second start fills it again from the cache. The requests
  // checked at the end hold this episode once.
  app.playback.current_vod->intro_markers.clear();
  app.services.library->start_intro_markers(app, "Vale", "Vale · T1 E2", 1, 2);
  ASSERT_TRUE(pump_until(app, [&] { return !app.playback.current_vod->intro_markers.empty(); }));
  // Season 0 sends only the id; an empty answer is sent too. No id: nothing asked.
  app.services.library->start_intro_markers(app, "Vale", "Vale · T1 E2", 0, 5);
  EXPECT_EQ(messages_within(app, 400ms), std::vector<size_t>{22});
  // Two ways of having no id: a title without a sheet, and an id of 0 given straight to the fetch.
  // Neither sends a request or a message.
  app.services.library->start_intro_markers(app, "Sem Ficha", "Sem Ficha · T1 E1", 1, 1);
  montagem::start_intro_markers_fetch(app.worker_sender, "x", 0, 1, 1);
  EXPECT_TRUE(messages_within(app, 200ms).empty());
  EXPECT_EQ(db.asked(), (std::vector<std::string>{"/v3/media?tmdb_id=201&season=1&episode=2",
                                                  "/v3/media?tmdb_id=201"}));
}

TEST(FilmDatabase, NowPlayingUsesTheCachedPosterAndAsksForIt) {
  FilmDb db;
  auto t = library_app();
  App& app = *t->app;
  know_titles(app);
  app.playback.current_vod = CurrentVod{.key = "Aurora"};
  // Not cached yet: the frame asks for the facts once.
  auto first = now_playing_record(app, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->image_address, std::nullopt);
  ASSERT_TRUE(
      pump_until(app, [&] { return catalogo::cached_title_metadata("Aurora", false) != nullptr; }));
  bool from_cache = false;
  auto r = now_playing_record(app, &from_cache);
  EXPECT_EQ(r->image_address, db.svc->base() + "/t/p/w342/a.jpg");  // the cover, not the logo
  EXPECT_TRUE(from_cache);
  EXPECT_EQ(db.asked().size(), 1u);
}

TEST(FilmDatabase, KeyIsNotSentOverPlainHttpNorLeaked) {
  FilmDb db;
  // The "&" is deliberate: unescaped, it would end the api_key parameter and cut the key in two.
  // Escaped it is sent as %26.
  const std::string secret = "segredo&9f8e7d6c5b4a";
  apoio::write_all(db.root.path() / "3" / "chave", secret + "\n");
  db.configure(secret);
  auto t = library_app();
  App& app = *t->app;
  know_titles(app);
  // Capturing starts before the first request and ends after the last failure, so anything written
  // to the error output in between is searched for the key.
  testing::internal::CaptureStderr();
  montagem::open_title_details(app, "Aurora", false, catalogo::NoOrigin{});
  ASSERT_TRUE(pump_until(app, [&] { return app.library.details != nullptr; }));
  // The pasted key reaches the service whole, as one parameter.
  auto req = db.svc->requests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_NE(req[0]["consulta"].get<std::string>().find("api_key=segredo%269f8e7d6c5b4a&"),
            std::string::npos);
  // Failures of every kind, then a plain-http base that must not be asked at all.
  db.svc->rule({{"caminho", "/3/tv/201"}, {"status", 500}});
  // The answer "nada" is not JSON, so this fails while parsing, whereas the series above fails by
  // its status.
  db.svc->rule({{"caminho", "/3/person/7"}, {"corpo", "nada"}});
  montagem::open_title_details(app, "Vale", true, catalogo::NoOrigin{});
  montagem::open_person_page(app, 7, "Ana", std::nullopt);
  app.services.library->start_intro_markers(app, "Vale", "Vale · T1 E2", 1, 2);
  ASSERT_TRUE(pump_until(app, [&] {
    return !app.library.loading_flags.details_loading &&
           !app.library.loading_flags.person_credits_loading;
  }));
  // Copies the current configuration and changes only the database address, so the key is still
  // set when the card is opened. The .invalid ending is reserved and does not resolve; the loading
  // flag must still fall.
  base::Config c = base::config();
  c.texts["filmes_api"] = "http://" + std::to_string(db.svc->port()) + ".example.invalid/3";
  base::set_config_for_tests(c);
  montagem::open_title_details(app, "Cidade", false, catalogo::NoOrigin{});
  ASSERT_TRUE(pump_until(app, [&] { return !app.library.loading_flags.details_loading; }));
  std::string err = testing::internal::GetCapturedStderr();
  // Only the database's own routes ever saw the key (never a markers or other request).
  for (const auto& r : db.svc->requests())
    if (!r["caminho"].get<std::string>().starts_with("/3/")) {
      EXPECT_EQ(r.dump().find("segredo"), std::string::npos) << r.dump();
    }
  // The first seven characters, "segredo", come before the "&", so they read the same whether the
  // key is escaped or not and one search finds both forms.
  EXPECT_EQ(err.find(secret.substr(0, 7)), std::string::npos);
  for (const char* name : {"falhas.txt", "crash.log"}) {
    auto path = plataforma::data_folder() / name;
    // Either log may be absent when nothing was written to it, so only an existing one is read.
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(apoio::read_all(path).find(secret.substr(0, 7)), std::string::npos) << name;
    }
  }
}

TEST(FilmDatabase, SeasonDescriptionsOncePerPairAndRun) {
  FilmDb db;
  auto t = library_app();
  App& app = *t->app;
  auto& lib = *app.services.library;
  // Null means that the list is not here yet. As with the title details, a call made before the
  // sheets arrive leaves no mark, so the season can still be asked for later.
  EXPECT_EQ(lib.request_season_episodes(app, "Vale", 1), nullptr);  // no sheets yet: no fetch
  EXPECT_TRUE(app.library.season_requests.empty());
  know_titles(app);
  // The 0.2 s delay makes sure the second call for season 1 comes while the first is still being
  // fetched.
  db.svc->rule({{"caminho", "/3/tv/201/season/1"}, {"atraso", 0.2}});
  EXPECT_EQ(lib.request_season_episodes(app, "Vale", 1), nullptr);
  EXPECT_EQ(lib.request_season_episodes(app, "Vale", 1), nullptr);  // still one fetch
  EXPECT_EQ(lib.request_season_episodes(app, "Vale", 2), nullptr);  // 404: an empty list
  // One message for each season, the failed one included; 700 ms leave room for the delayed
  // answer.
  auto got = messages_within(app, 700ms);
  EXPECT_EQ(got, (std::vector<size_t>{31, 31}));
  auto season = lib.request_season_episodes(app, "Vale", 1);
  ASSERT_NE(season, nullptr);
  ASSERT_EQ(season->size(), 1u);
  EXPECT_EQ((*season)[0].name, "Piloto");
  // Season 2 has no file and got a 404. It is kept as an empty list rather than null, so a screen
  // can tell "nothing to show" from "still loading", and it is not asked for again.
  auto missing = lib.request_season_episodes(app, "Vale", 2);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->empty());
  const std::string k = std::string("?api_key=") + kKey + "&language=pt-BR";
  auto asked = db.asked();
  // Season 1 was held back and the two fetches may overlap, so the order of the requests is not
  // fixed.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/3/tv/201/season/1" + k, "/3/tv/201/season/2" + k}));
}
