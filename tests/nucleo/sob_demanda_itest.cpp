// On-demand titles on real libmpv inside a window under a private Xvfb: streams made by
// the stream maker and served, with the add-on and the IMDb table, by the fixture
// service. The App is driven as a page drives it, and its player step runs on the GUI
// thread once per frame as the frame runs it.
#include <gtest/gtest.h>

#include "apoio/vod_janela.h"
#include "reproducao/progresso.h"
#include "reproducao/resolvedor.h"

namespace {

using namespace teste_mpv;
using namespace nucleo;
namespace fs = std::filesystem;
using V = std::vector<std::string>;

class VodWindow : public apoio::VodWindowTest {
 protected:
  static void SetUpTestSuite() {
    make_media({{"longo", "blue", 200},  // long enough to count as finished
                {"curto", "red", 20}});
  }
  void configure(base::Config& cfg) override {
    cfg.texts[std::string(reproducao::kAddonKey)] = svc->url("/a1/cfg");
  }
};

TEST_F(VodWindow, AMissingFirstAddressFailsOverAndTheSecondPlays) {
  gui->run([&] {
    play_film(*t->app, "Zorro", {svc->url("/nao-existe.m3u8"), svc->url("/longo.m3u8")});
  });
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)))
      << (statuses.empty() ? "" : statuses.back());
  gui->run([&] { EXPECT_EQ(t->app->playback.current_vod->source_index, 1u); });
  EXPECT_EQ(statuses, V{"Zorro: trocando para a fonte 2"});
}

TEST_F(VodWindow, AFailedOnlyAddressPlaysWhatTheAddonGivesAfterTheSearch) {
  apoio::write_all(media->path() / "mirror/vod/imdb/f-07.txt", "12307\ttt100\n");
  apoio::write_all(media->path() / "a1/cfg/stream/movie/tt100.json",
                   R"({"streams":[{"url":")" + svc->url("/longo.m3u8") + R"("}]})");
  // The first resolution finds nothing: the add-on fails once, and the search asks again.
  svc->rule({{"caminho", "/a1/cfg/stream/movie/tt100.json"}, {"status", 503}, {"vezes", 1}});
  gui->run([&] {
    t->app->library.vod_covers.add({.kind = "f", .title = "Zorro", .id = 12307});
    play_film(*t->app, "Zorro", {svc->url("/nao-existe.m3u8")});
  });
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)))
      << (statuses.empty() ? "" : statuses.back());
  EXPECT_EQ(statuses,
            (V{"Zorro: consultando a fonte principal…", "Zorro: buscando fontes alternativas…",
               "Zorro: +1 fonte(s) alternativa(s) encontrada(s)"}));
  gui->run([&] {
    EXPECT_EQ(t->app->playback.current_vod->sources,
              (V{svc->url("/nao-existe.m3u8"), svc->url("/longo.m3u8")}));
  });
  // The first resolution and the search each ask (the players' stream requests and the
  // update check left aside): the table, the first add-on, and the table again for the
  // second add-on (not configured here).
  V paths;
  for (const auto& r : svc->requests()) {
    const std::string p = r["caminho"];
    if (!p.ends_with(".m3u8") && !p.ends_with(".ts") && p != "/versao.json") paths.push_back(p);
  }
  const V pass = {"/mirror/vod/imdb/f-07.txt", "/a1/cfg/stream/movie/tt100.json",
                  "/mirror/vod/imdb/f-07.txt"};
  V both = pass;
  both.insert(both.end(), pass.begin(), pass.end());
  EXPECT_EQ(paths, both);
}

// "Consultando" says the id is being looked up: once the answer has started the film it
// is no longer true and must not stay on the picture.
TEST_F(VodWindow, TheConsultingLineEndsWhenTheResolvedFilmStarts) {
  apoio::write_all(media->path() / "mirror/vod/imdb/f-07.txt", "12307\ttt100\n");
  apoio::write_all(media->path() / "a1/cfg/stream/movie/tt100.json",
                   R"({"streams":[{"url":")" + svc->url("/longo.m3u8") + R"("}]})");
  gui->run([&] {
    t->app->library.vod_covers.add({.kind = "f", .title = "Zorro", .id = 12307});
    play_film(*t->app, "Zorro", {svc->url("/curto.m3u8")});
  });
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)));
  EXPECT_EQ(statuses, V{"Zorro: consultando a fonte principal…"});
  gui->run([&] {
    EXPECT_EQ(t->app->playback.current_vod->sources,
              (V{svc->url("/longo.m3u8"), svc->url("/curto.m3u8")}));
    EXPECT_FALSE(t->app->ui.status_line) << t->app->ui.status_line->text;
  });
}

// Without a sound device libmpv plays the picture alone and ends the file with an audio
// error. A film watched to its end is finished, not a failed source.
TEST_F(VodWindow, AFilmPlayedToItsEndWithoutSoundIsFinished) {
  gui->run([&] {
    auto& player = *t->app->playback.main_player;
    mpv::set_property_string(player, "ao", "alsa");
    mpv::set_property_string(player, "audio-device", "alsa/quorvex-nenhum");
    play_film(*t->app, "Zorro", {svc->url("/longo.m3u8"), svc->url("/curto.m3u8")});
  });
  ASSERT_TRUE(
      frames_until([](const App& a) { return started(a) && a.playback.current_vod->duration > 0; },
                   std::chrono::seconds(30)));
  gui->run([&] { mpv::seek_absolute(*t->app->playback.main_player, 196); });
  EXPECT_TRUE(
      frames_until([](const App& a) { return !a.playback.current_vod; }, std::chrono::seconds(30)))
      << (statuses.empty() ? "" : statuses.back());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Zorro: trocando para a fonte 2"), 0);
}

TEST_F(VodWindow, ASavedPositionResumesAndBackingOutAtOnceKeepsIt) {
  gui->run([&] {
    reproducao::forget_progress_map_for_tests();
    ASSERT_TRUE(reproducao::record_watch_position("Zorro", 70, 200));
    play_film(*t->app, "Zorro", {svc->url("/longo.m3u8")});
  });
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)));
  EXPECT_EQ(statuses, V{"continuando de 1 min"});
  std::optional<double> position;
  ASSERT_TRUE(frames_until(
      [&](const App& a) {
        position = mpv::parse_double(mpv::get_property_string(*a.playback.main_player, "time-pos"));
        return position && *position >= 69;
      },
      std::chrono::seconds(20)))
      << (position ? *position : -1);
  // Opened again and left for live TV in the very frame it starts: the forced save comes
  // before the resume seek lands and must leave the entry alone.
  gui->run([&] { play_film(*t->app, "Zorro", {svc->url("/longo.m3u8")}); });
  bool left = false;
  ASSERT_TRUE(frames_until(
      [&](const App& a) {
        if (started(a) && !left) {
          left = true;
          with_live_engine(const_cast<App&>(a),
                           [](auto&, reproducao::LiveHost& h) { h.end_vod_for_live(); });
        }
        return left;
      },
      std::chrono::seconds(30)));
  auto saved = reproducao::progress_of_title("Zorro");
  ASSERT_TRUE(saved);
  EXPECT_GE(saved->first, 69.0);
}

TEST_F(VodWindow, AnEpisodeSeekedNearItsEndStartsTheNextOne) {
  const std::vector<SeasonEpisodeEntry> season = {{1, 1, "dub", {svc->url("/longo.m3u8")}},
                                                  {1, 2, "dub", {svc->url("/curto.m3u8")}}};
  gui->run([&] { play_episode_with_preferred_source(*t->app, "Dark", season[0], season); });
  ASSERT_TRUE(
      frames_until([](const App& a) { return started(a) && a.playback.current_vod->duration > 0; },
                   std::chrono::seconds(30)));
  gui->run([&] { mpv::seek_absolute(*t->app->playback.main_player, 196); });
  ASSERT_TRUE(frames_until(
      [](const App& a) { return started(a) && a.playback.current_vod->key == "Dark · T1 E2"; },
      std::chrono::seconds(40)))
      << (statuses.empty() ? "" : statuses.back());
  gui->run([&] {
    EXPECT_EQ(t->app->playback.current_vod->sources, V{svc->url("/curto.m3u8")});
    EXPECT_EQ(t->app->playback.current_vod->episode->episode, 2u);
  });
}

// A picked offer is downloaded into the private folder, handed to the player with
// "sub-add" and is the selected subtitle track in its "track-list".
TEST_F(VodWindow, ADownloadedSubtitleIsTheSelectedSubTrack) {
  apoio::write_all(media->path() / "legenda.srt", "1\n00:00:00,000 --> 00:03:00,000\nOlá\n");
  gui->run([&] {
    // The pump loads the file through the playback port: the real one here.
    t->app->services.playback = montagem::make_playback_service([] { janela::repaint_soon(); });
    play_film(*t->app, "Zorro", {svc->url("/longo.m3u8")});
  });
  ASSERT_TRUE(frames_until(started, std::chrono::seconds(30)));
  gui->run([&] {
    download_title_subtitle(*t->app, {"77", "pob", "Português", svc->url("/legenda.srt"), {}});
  });
  struct Track {
    std::string type, title, file;
    bool selected = false;
  };
  auto tracks = [](const App& a) {
    const auto& p = *a.playback.main_player;
    std::vector<Track> out;
    const int n = std::stoi(mpv::get_property_string(p, "track-list/count").value_or("0"));
    for (int i = 0; i < n; ++i) {
      auto get = [&](const char* field) {
        return mpv::get_property_string(p, "track-list/" + std::to_string(i) + "/" + field)
            .value_or("");
      };
      out.push_back(
          {get("type"), get("title"), get("external-filename"), get("selected") == "yes"});
    }
    return out;
  };
  std::vector<Track> seen;
  ASSERT_TRUE(frames_until(
      [&](const App& a) {
        seen = tracks(a);
        return std::any_of(seen.begin(), seen.end(),
                           [](const Track& k) { return k.type == "sub" && k.selected; });
      },
      std::chrono::seconds(20)))
      << seen.size() << " tracks, none a selected sub";
  const auto sub = *std::find_if(seen.begin(), seen.end(),
                                 [](const Track& k) { return k.type == "sub" && k.selected; });
  EXPECT_EQ(sub.title, "Português");
  EXPECT_EQ(fs::path(sub.file).filename(), "quorvex-legenda-77.srt");
  EXPECT_EQ(fs::path(sub.file).parent_path(), data.root() / "quorvex");
  gui->run([&] {
    const auto& chosen = t->app->playback.current_vod->chosen_subtitle;
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, sub.file);
  });
}

}  // namespace
