// Online subtitles against the local fixture service: the id tables and their cache, the
// add-on's requests, and downloads into the private scratch folder, counted from the
// service's request log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "nucleo/app_apoio.h"
#include "nucleo/legendas_online.h"
#include "plataforma/pastas.h"
#include "reproducao/legendas.h"

namespace {

using namespace reproducao;
using namespace std::chrono_literals;
using apoio::pump_until;
namespace fs = std::filesystem;

// The line with "-->" is what lets a download pass as a subtitle; the HTML page below has none and
// is refused. Tests also compare the saved file with this text byte for byte.
const char kSrt[] = "1\n00:00:01,000 --> 00:00:02,000\nOlá\n";

// Lays out one folder tree that plays both the data service and the subtitle add-on, and points
// the configuration at it. The id cache and the configuration are shared by the whole process, so
// they are reset before and after each test; otherwise one test's cached bucket would change the
// next one's request counts.
class OnlineSubtitles : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_imdb_id_cache();
    auto imdb = root_.path() / "mirror" / "vod" / "imdb";
    // A bucket is named by the last two digits of the title id, with "f" for films and "s" for
    // series: 7, 107 and 1207 all fall in f-07, and series 42 in s-42.
    apoio::write_all(imdb / "f-07.txt",
                     "1207\ttt0001207\n"
                     "+7 \t tt0000007 \textra field\n"
                     "107\ttt0000107\n"
                     "107\ttt0000999\n"  // a later line replaces an earlier one
                     "307 tt0000307\n"   // no tab
                     "x07\ttt1\n"
                     "407\ttt1/../x\n"  // would change the add-on's path
                     "507\tnm0000507\n");
    apoio::write_all(imdb / "s-42.txt", "42\ttt0000042\n");
    // The three answers differ in their "id": a string here, a number in the next one and none in
    // the series one. Each must still give an offer an id.
    apoio::write_all(root_.path() / "subtitles" / "movie" / "tt0000007.json",
                     R"({"subtitles":[{"lang":"pob","url":"http://x/a.srt","id":"abc"}]})");
    apoio::write_all(root_.path() / "subtitles" / "movie" / "tt0000042.json",
                     R"({"subtitles":[{"lang":"eng","url":"u","id":42}]})");
    apoio::write_all(root_.path() / "subtitles" / "series" / "tt0000042:2:3.json",
                     R"({"subtitles":[{"lang":"spa","url":"u","releaseGroup":"G"}]})");
    apoio::write_all(root_.path() / "subs" / "ok.srt", kSrt);
    apoio::write_all(root_.path() / "subs" / "pagina.html", "<html>404</html>");
    service_ = std::make_unique<apoio::FixtureService>(root_.path());
    base::Config c;
    c.data_service = service_->base();
    c.texts["addon_legendas"] = service_->url("/subtitles");
    base::set_config_for_tests(c);
  }
  void TearDown() override {
    base::set_config_for_tests(base::Config{});
    clear_imdb_id_cache();
  }

  // Counts requests in the service's log, failed ones included, so it tells a cached result from
  // one fetched again.
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : service_->requests())
      if (r["caminho"] == path) ++n;
    return n;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : service_->requests()) out.push_back(r["caminho"]);
    return out;
  }
  SubtitleOffer offer(std::string id, std::string file) const {
    return SubtitleOffer{std::move(id), "pob", "Português (Brasil) · G",
                         service_->url("/subs/" + file), std::nullopt};
  }

  apoio::TempDir root_;
  apoio::TempDir runtime_;
  // Must come after runtime_, whose path it uses. Destruction runs in reverse, so the variable is
  // restored before the folder it names is removed.
  apoio::EnvScope env_{{"XDG_RUNTIME_DIR", runtime_.path().string()}};
  std::unique_ptr<apoio::FixtureService> service_;
};

TEST_F(OnlineSubtitles, IdTablesAreReadPerBucketAndCached) {
  const struct {
    uint32_t id;
    std::optional<std::string> imdb;
    const char* why;
  } cases[] = {
      {1207, "tt0001207", "first request fetches bucket 07"},
      {7, "tt0000007", "same bucket, trimmed fields, a third field ignored"},
      {107, "tt0000999", "a later line wins"},
      {307, std::nullopt, "a line without a tab"},
      {407, std::nullopt, "a malformed IMDb id is skipped"},
      {507, std::nullopt, "not an IMDb id"},
  };
  // The order matters: 1207 comes first and loads the bucket, and the other cases are answered
  // from the cache, including those that find nothing.
  for (const auto& c : cases) EXPECT_EQ(lookup_imdb_id(c.id, false), c.imdb) << c.why;
  EXPECT_EQ(count("/mirror/vod/imdb/f-07.txt"), 1u) << "one fetch for the whole bucket";

  EXPECT_EQ(lookup_imdb_id(42, true), "tt0000042");
  EXPECT_FALSE(lookup_imdb_id(42, false)) << "films and series have buckets of their own";
  // The same look-up is repeated on purpose: there is no f-42.txt, and a failure must not be
  // cached, so the count below is 2.
  EXPECT_FALSE(lookup_imdb_id(42, false));
  EXPECT_EQ(count("/mirror/vod/imdb/f-42.txt"), 2u) << "a failed bucket is fetched again";
  EXPECT_EQ(count("/mirror/vod/imdb/s-42.txt"), 1u);
}

TEST_F(OnlineSubtitles, SearchAsksTheAddonForTheRightResource) {
  auto film = find_online_subtitles(7, false, 0, 0);
  ASSERT_EQ(film.size(), 1u);
  // An offer's id is the language, a dash and the add-on's own id: "pob" and "abc" here, "eng" and
  // the number 42 below.
  EXPECT_EQ(film[0].id, "pob-abc");
  EXPECT_EQ(film[0].address, "http://x/a.srt");

  // Season 0 with episode 5 still asks for movie/tt0000042.json, while season 2 with episode 3
  // asks for series/tt0000042:2:3.json.
  auto special = find_online_subtitles(42, true, 0, 5);
  ASSERT_EQ(special.size(), 1u) << "season 0 asks in the film form";
  EXPECT_EQ(special[0].id, "eng-42");
  auto episode = find_online_subtitles(42, true, 2, 3);
  ASSERT_EQ(episode.size(), 1u);
  EXPECT_EQ(episode[0].label, "Espanhol · G");
  EXPECT_EQ(episode[0].id, "spa-0");

  EXPECT_TRUE(find_online_subtitles(0, false, 0, 0).empty()) << "no id, no request";
  EXPECT_TRUE(find_online_subtitles(1207, false, 0, 0).empty()) << "the add-on has no such file";
  // Checks order as well as content. Both series searches share one read of s-42, and film 1207
  // adds only its add-on request because f-07 is already cached. Id 0 leaves no trace at all.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{
                "/mirror/vod/imdb/f-07.txt", "/subtitles/movie/tt0000007.json",
                "/mirror/vod/imdb/s-42.txt", "/subtitles/movie/tt0000042.json",
                "/subtitles/series/tt0000042:2:3.json", "/subtitles/movie/tt0001207.json"}));
}

TEST_F(OnlineSubtitles, DownloadsAreCheckedAndReused) {
  auto folder = plataforma::private_temp_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, runtime_.path() / "quorvex");

  EXPECT_FALSE(download_subtitle(offer("pob-html", "pagina.html"))) << "no timing line";
  EXPECT_FALSE(fs::exists(*folder / "quorvex-legenda-pob-html.srt")) << "nothing written";
  EXPECT_FALSE(download_subtitle(offer("pob-x", "missing.srt")));

  auto path = download_subtitle(offer("pob-1", "ok.srt"));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, *folder / "quorvex-legenda-pob-1.srt");
  EXPECT_EQ(apoio::read_all(*path), kSrt);
  // The saved file passes the check again, so the same path comes back without a request, as the
  // count of 1 confirms.
  EXPECT_EQ(download_subtitle(offer("pob-1", "ok.srt")), path);
  EXPECT_EQ(count("/subs/ok.srt"), 1u) << "a second pick makes no request";

  auto odd = download_subtitle(offer("pob-../../x/y", "ok.srt"));
  ASSERT_TRUE(odd);
  // Dots and slashes in the id become underscores: "../../" turns into six of them and "x/y" into
  // "x_y". The id comes from the add-on, and without this it could lead the file name out of the
  // folder.
  EXPECT_EQ(*odd, *folder / "quorvex-legenda-pob-______x_y.srt");
}

TEST_F(OnlineSubtitles, PlantedFilesAreReplacedNotReused) {
  auto folder = plataforma::private_temp_folder();
  ASSERT_TRUE(folder);
  // A link planted under the name: the download replaces the link, its target stays.
  apoio::write_all(root_.path() / "alvo.txt", "00:00 --> 00:01 someone else's file");
  // This is the very name the download of "pob-1" uses. The target contains "-->", so its text
  // alone could pass for a finished subtitle; being a link is what must rule it out.
  const fs::path link = *folder / "quorvex-legenda-pob-1.srt";
  fs::create_symlink(root_.path() / "alvo.txt", link);
  auto path = download_subtitle(offer("pob-1", "ok.srt"));
  ASSERT_TRUE(path);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(apoio::read_all(link), kSrt);
  EXPECT_EQ(apoio::read_all(root_.path() / "alvo.txt"), "00:00 --> 00:01 someone else's file");

  // Left half-written or not a subtitle: downloaded again.
  for (std::string planted : {"<html>", ""}) {
    // The name is a regular file again after the first download, so this write no longer reaches
    // alvo.txt.
    apoio::write_all(link, planted);
    ASSERT_TRUE(download_subtitle(offer("pob-1", "ok.srt")));
    EXPECT_EQ(apoio::read_all(link), kSrt);
  }
  // One request for the planted link and one for each of the two bad files; reusing any of them
  // would lower the count.
  EXPECT_EQ(count("/subs/ok.srt"), 3u);
}

TEST_F(OnlineSubtitles, PrivateFolderIsRefusedWhenNotOurs) {
  const fs::path folder = runtime_.path() / "quorvex";
  fs::create_directory(root_.path() / "outra");
  // The link leads to a real, writable folder, so a check that followed links would accept it and
  // the download would land in "outra".
  fs::create_directory_symlink(root_.path() / "outra", folder);
  EXPECT_FALSE(plataforma::private_temp_folder()) << "a link";
  EXPECT_FALSE(download_subtitle(offer("pob-1", "ok.srt")));
  EXPECT_TRUE(fs::is_empty(root_.path() / "outra"));
  // Removes the link itself and not its target, which frees the name for the next case.
  fs::remove(folder);

  // Now a real folder of the same user, so the 0755 mode alone is the reason for refusal.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(plataforma::private_temp_folder()) << "open to others";
  fs::remove(folder);

  // Hides the fixture's value until the end of the test: nullopt takes XDG_RUNTIME_DIR out of the
  // environment, so the folder has to come from TMPDIR.
  apoio::EnvScope no_runtime{{"XDG_RUNTIME_DIR", std::nullopt},
                             {"TMPDIR", runtime_.path().string()}};
  auto made = plataforma::private_temp_folder();
  ASSERT_TRUE(made);
  // The name carries the user id here, since a temporary folder can be shared between users and
  // each needs a name of their own.
  EXPECT_EQ(*made, runtime_.path() / ("quorvex-" + std::to_string(::getuid())));
  struct stat st {};
  // lstat looks at the entry itself, so a link would show up as one. The mask 07777 also covers
  // the setuid, setgid and sticky bits, which must be clear.
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(OnlineSubtitles, ThePickReachesThePlayerThroughThePump) {
  apoio::TestApp t;
  auto& app = *t.app;
  // Neither a player nor a current title is set yet, and the offer must be dropped before any
  // request is made.
  nucleo::start_subtitle_download(app, offer("pob-1", "ok.srt"));
  EXPECT_EQ(count("/subs/ok.srt"), 0u) << "no title: the offer is dropped";

  app.playback.main_player = apoio::fake_player();
  app.playback.current_vod = nucleo::CurrentVod{};
  app.playback.current_vod->key = "Filme";
  nucleo::start_subtitle_download(app, offer("pob-1", "ok.srt"));
  // The progress text is set by the call itself, before the pump runs. It shares its field with
  // the error text, so success has to clear it and failure has to replace it.
  EXPECT_EQ(app.playback.current_vod->subtitle_error, "Baixando a legenda…");
  // Discards the calls traced so far, so the trace taken after the pump holds only what came
  // later.
  t.take_trace();
  ASSERT_TRUE(
      pump_until(app, [&] { return app.playback.current_vod->chosen_subtitle.has_value(); }));
  const std::string path = (runtime_.path() / "quorvex" / "quorvex-legenda-pob-1.srt").string();
  auto trace = t.take_trace();
  // sub-add takes the file, a flag, a title and a language, and "select" makes mpv switch to the
  // new track at once. The offer's "pob" reaches the player as "po".
  EXPECT_NE(std::find(trace.begin(), trace.end(),
                      "playback.run_command sub-add|" + path + "|select|Português (Brasil) · G|po"),
            trace.end());
  EXPECT_FALSE(app.playback.current_vod->subtitle_error);

  nucleo::start_subtitle_download(app, offer("pob-2", "pagina.html"));
  // chosen_subtitle still holds the earlier pick, so waiting for it would end at once. The change
  // of the progress text is what marks the end of this download.
  ASSERT_TRUE(pump_until(
      app, [&] { return app.playback.current_vod->subtitle_error != "Baixando a legenda…"; }));
  EXPECT_EQ(app.playback.current_vod->subtitle_error,
            "Não foi possível baixar esta legenda. Tente outra versão.");

  // The title passed is the key given to current_vod above. Film 7 leads through bucket f-07 to
  // the add-on's "pob-abc" offer, which arrives through the pump as well.
  nucleo::request_online_subtitles(app.worker_sender, "Filme", 7, false, 0, 0);
  ASSERT_TRUE(pump_until(app, [&] { return !app.playback.current_vod->subtitle_offers.empty(); }));
  EXPECT_EQ(app.playback.current_vod->subtitle_offers[0].id, "pob-abc");
}

}  // namespace
