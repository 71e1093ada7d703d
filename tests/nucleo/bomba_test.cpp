// The message pump: each variant's effect, the stale-drop cases, the data generation and
// the closing duties.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/dados.h"
#include "nucleo/app.h"
#include "nucleo/app_apoio.h"

using namespace nucleo;
using apoio::TestApp;
using namespace std::chrono_literals;

namespace {

// A variant's alternative must be chosen at compile time, so the fold compares n with each index
// and builds the one that matches. The ", 0" gives both branches the same type. An n beyond the
// last index matches nothing and leaves the first alternative.
template <size_t... I>
WorkerMessage default_message_impl(size_t n, std::index_sequence<I...>) {
  WorkerMessage out;
  ((n == I ? (out = WorkerMessage(std::in_place_index<I>), 0) : 0), ...);
  return out;
}
WorkerMessage default_message(size_t n) {
  return default_message_impl(n, std::make_index_sequence<kWorkerMessageVariants>{});
}

// Compares the full recorded text, arguments included; a call recorded with arguments is not found
// by its bare name.
bool contains(const std::vector<std::string>& trace, const std::string& call) {
  return std::find(trace.begin(), trace.end(), call) != trace.end();
}

// One pixel of four bytes, the smallest image whose data agrees with its size.
DecodedImage pixel() {
  return DecodedImage{1, 1, {1, 2, 3, 4}};
}

}  // namespace

TEST(Pump, EmptyQueueChangesNothingAndAsksNoRepaintUnlessImagesWait) {
  // Pinned so that the hourly update check cannot start during the drain and add a call to the
  // trace.
  apoio::ClockScope clock;
  TestApp t;
  // Building the App records calls and may ask for repaints; both are cleared so that the
  // assertions see the drain alone.
  t.take_trace();
  t.gui->repaints.clear();
  drain_worker_messages(*t.app);
  EXPECT_EQ(t.app->data_generation, 0u);
  EXPECT_TRUE(t.gui->repaints.empty());
  EXPECT_TRUE(t.take_trace().empty());

  // No message is queued here: a waiting image request is by itself a reason to come back in 200
  // ms.
  t.app->library.images.frame_requests.push_back({"96|x", "http://x/a.png", 96});
  drain_worker_messages(*t.app);
  EXPECT_EQ(t.gui->repaints, std::vector{200ms});
}

// Goes through the variants by index, so a new message type is covered without a new test, but
// inserting one in the middle shifts the four exempt numbers below. ImageReady is among the
// exempt: a texture does not change the data.
TEST(Pump, EveryVariantIsTakenAndAllButFourRaiseTheDataGeneration) {
  apoio::ClockScope clock;
  for (size_t n = 0; n < kWorkerMessageVariants; ++n) {
    // A new App each round starts the generation at 0, so the expected value is exactly 0 or 1.
    TestApp t;
    t.gui->repaints.clear();
    t.send(default_message(n));
    drain_worker_messages(*t.app);
    bool raises = !(n == 4 || n == 5 || n == 30 || n == 31);
    EXPECT_EQ(t.app->data_generation, raises ? 1u : 0u) << "variant " << n;
    // Searches instead of comparing the whole list, because a variant's own handling may ask for
    // further repaints.
    EXPECT_NE(std::find(t.gui->repaints.begin(), t.gui->repaints.end(), 200ms),
              t.gui->repaints.end())
        << "variant " << n << " must bring a frame within 200 ms";
  }
}

TEST(Pump, ChannelListsReplaceAndRebuildInOrder) {
  TestApp t;
  t.take_trace();
  const auto& lists = t.app->live.channel_lists;
  t.send(CatalogueLoaded{{apoio::channel("Um"), apoio::channel("Dois")}});
  drain_worker_messages(*t.app);
  EXPECT_EQ(lists.catalogue.size(), 2u);
  // The order matters: the guide and the autoplay work on the channel list, so they come after its
  // rebuild.
  EXPECT_EQ(t.take_trace(),
            (std::vector<std::string>{
                "catalogue.apply_channel_list catalogue", "catalogue.rebuild_channel_list",
                "guide.refresh_programme_guide", "playback.autoplay_last_channel"}));

  t.send(RestrictedCatalogueLoaded{{apoio::channel("R", "Adulto")}});
  drain_worker_messages(*t.app);
  ASSERT_EQ(lists.restricted.size(), 1u);
  EXPECT_EQ(lists.catalogue.size(), 2u);

  // Each non-empty extra list replaces its own origin's list; an empty one changes nothing.
  t.take_trace();
  using catalogo::ExtraListOrigin;
  t.send(ExtraChannelsLoaded{{apoio::channel("Extra A")}, ExtraListOrigin::Catalogue});
  t.send(ExtraChannelsLoaded{{apoio::channel("M3U B"), apoio::channel("M3U C")},
                             ExtraListOrigin::UserPlaylist});
  t.send(ExtraChannelsLoaded{{apoio::channel("M3U D")}, ExtraListOrigin::UserPlaylist});
  t.send(ExtraChannelsLoaded{{}, ExtraListOrigin::UserPlaylist});
  // All four messages go through one drain, which shows that they apply in sending order: M3U D
  // replaces B and C, and the empty list behind it does not erase D.
  drain_worker_messages(*t.app);
  ASSERT_EQ(lists.extra.size(), 1u);
  ASSERT_EQ(lists.user_list.size(), 1u);
  EXPECT_EQ(lists.user_list[0].name(), "M3U D") << "the last non-empty one wins";
  // Three non-empty lists give three rebuilds; the empty one causes none.
  EXPECT_EQ(std::count(t.trace.begin(), t.trace.end(), "catalogue.rebuild_channel_list"), 3);
  // Two from the catalogue, one extra and one from the user's list. The restricted channel is left
  // out of the count.
  EXPECT_EQ(t.app->live.channels().size(), 4u);
}

TEST(Pump, EventsLoadedClearsLoadingAndKeepsTheOldAgendaOnFailure) {
  TestApp t;
  auto& f = t.app->sports;
  f.loading = true;
  EventRecord e;
  e.home_name = "A";
  e.away_name = "B";
  t.send(EventsLoaded{std::vector{e}});
  drain_worker_messages(*t.app);
  EXPECT_FALSE(f.loading);
  EXPECT_TRUE(f.loaded);
  EXPECT_FALSE(f.failed);
  ASSERT_EQ(t.app->sports.events.size(), 1u);

  f.loading = true;
  // No value means the fetch failed, which differs from an empty agenda. The flags change, but the
  // event loaded before stays on show.
  t.send(EventsLoaded{std::nullopt});
  drain_worker_messages(*t.app);
  EXPECT_FALSE(f.loading);
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(t.app->sports.events.size(), 1u);
}

TEST(Pump, PosterTexturesAreBoundedAndReplacedTexturesReleased) {
  // The counter is shared by the whole process, so the test works with differences from this
  // starting value.
  const int before = HeadlessGui::live_textures();
  {
    TestApp t;
    auto& im = t.app->library.images;
    // 280 fills the poster limit exactly, without evicting. The logo has no size prefix in its key
    // and is counted apart, hence 281 cached textures.
    for (int i = 0; i < 280; ++i) t.send(ImageReady{"342|http://p/" + std::to_string(i), pixel()});
    t.send(ImageReady{"http://logo/a.png", pixel()});  // not a poster: never evicted
    drain_worker_messages(*t.app);
    EXPECT_EQ(im.poster_keys.size(), 280u);
    EXPECT_EQ(im.cache.size(), 281u);
    EXPECT_EQ(HeadlessGui::live_textures() - before, 281);

    // The 281st poster pushes out number 0, so one texture is created and one released and the
    // total stays at 281.
    t.send(ImageReady{"342|http://p/new", pixel()});
    drain_worker_messages(*t.app);
    EXPECT_FALSE(im.cache.contains("342|http://p/0")) << "the oldest poster goes first";
    EXPECT_TRUE(im.cache.contains("342|http://p/new"));
    EXPECT_TRUE(im.cache.contains("http://logo/a.png"));
    EXPECT_EQ(HeadlessGui::live_textures() - before, 281) << "the evicted texture is released";

    // The key already exists: the new texture takes its place, and the old one must be freed or
    // the total would reach 282.
    t.send(ImageReady{"http://logo/a.png", pixel()});
    drain_worker_messages(*t.app);
    EXPECT_EQ(HeadlessGui::live_textures() - before, 281)
        << "a texture replaced under its key is released";
    EXPECT_EQ(t.app->data_generation, 0u);
  }
  // The App is gone by now, so every texture it still held must have been released with it.
  EXPECT_EQ(HeadlessGui::live_textures(), before);
}

TEST(Pump, DroppedImageRequestForgetsOnlyThePendingMark) {
  TestApp t;
  auto& cache = t.app->library.images.cache;
  // A null entry marks a request under way. Dropping the request removes the mark so that the
  // image can be asked for again, while a finished texture under its key stays.
  cache["pending"] = nullptr;
  t.send(ImageReady{"loaded", pixel()});
  drain_worker_messages(*t.app);
  t.send(ImageRequestDropped{"pending"});
  t.send(ImageRequestDropped{"loaded"});
  t.send(ImageRequestDropped{"unknown"});
  drain_worker_messages(*t.app);
  EXPECT_FALSE(cache.contains("pending"));
  ASSERT_TRUE(cache.contains("loaded"));
  EXPECT_NE(cache["loaded"], nullptr);
  // Uses contains because indexing a map would itself create the entry being checked for.
  EXPECT_FALSE(cache.contains("unknown"));
}

TEST(Pump, OnDemandListsForAnotherBaseAreDropped) {
  TestApp t;
  auto& a = *t.app;
  // Only lists fetched for base B are current. The two for A arrive late and must neither fill the
  // lists nor end the loading, which the film list for B does.
  a.library.vod_base_key = "B";
  a.library.loading_flags.vod_list_loading = true;
  t.take_trace();
  t.send(FilmListLoaded{"A", {FilmEntry{"Velho", {}}}});
  t.send(SeriesListLoaded{"A", {SeriesEntry{"Velha"}}});
  t.send(FilmListLoaded{"B", {FilmEntry{"Novo", {}}}});
  drain_worker_messages(a);
  ASSERT_EQ(a.library.films.size(), 1u);
  EXPECT_EQ(a.library.films[0].name, "Novo");
  EXPECT_TRUE(a.library.series_list.empty());
  EXPECT_FALSE(a.library.loading_flags.vod_list_loading);
  // A single call shows that the stale lists did not try to start the pending title.
  EXPECT_EQ(t.take_trace(), std::vector<std::string>{"playback.play_pending_vod_request"});
  EXPECT_EQ(a.data_generation, 3u) << "stale messages count too";
}

// The Animes page shows its section through the same series_list, so a base list arriving
// meanwhile is set aside in saved_series_list. Loading stays on because the page still waits for
// its own section. No base key is set, so the list for A is not treated as stale.
TEST(Pump, SeriesListOnTheAnimesPageIsKeptForLater) {
  TestApp t;
  auto& a = *t.app;
  a.ui.current_page = Page::Animes;
  a.library.series_list = {SeriesEntry{"Anime da seção"}};
  a.library.loading_flags.vod_list_loading = true;
  t.take_trace();
  t.send(SeriesListLoaded{"A", {SeriesEntry{"Série da base"}}});
  drain_worker_messages(a);
  ASSERT_TRUE(a.library.saved_series_list);
  EXPECT_EQ((*a.library.saved_series_list)[0].name, "Série da base");
  EXPECT_EQ(a.library.series_list[0].name, "Anime da seção");
  EXPECT_TRUE(a.library.loading_flags.vod_list_loading);
  EXPECT_TRUE(t.take_trace().empty());

  // Off the Animes page the same message replaces the visible list and ends the loading.
  a.ui.current_page = Page::Series;
  t.send(SeriesListLoaded{"A", {SeriesEntry{"Outra"}}});
  drain_worker_messages(a);
  EXPECT_EQ(a.library.series_list[0].name, "Outra");
  EXPECT_FALSE(a.library.loading_flags.vod_list_loading);
}

TEST(Pump, SectionListsAreStoredWhenNotEmptyAndIndexedOnTheirPage) {
  TestApp t;
  auto& a = *t.app;
  SectionRecord r{SeriesEntry{"Dorama"}, {SeasonEpisodeEntry{1, 1, "v", {"http://e/1"}}}};
  a.ui.current_page = Page::Doramas;
  a.library.loading_flags.vod_list_loading = true;
  t.take_trace();
  // Section 5 belongs to the Doramas page. Its empty answer must still end the loading, or the
  // page would wait forever, but it is not stored as if it were a result.
  t.send(SectionListLoaded{{}, 5});  // empty, on its page: ends the loading, stores nothing
  drain_worker_messages(a);
  EXPECT_FALSE(a.library.section_lists.contains(5));
  EXPECT_FALSE(a.library.loading_flags.vod_list_loading);
  EXPECT_EQ(t.take_trace(), std::vector<std::string>{"catalogue.build_section_title_index 0"});

  t.send(SectionListLoaded{{r}, 4});  // another page: stored, not shown
  drain_worker_messages(a);
  EXPECT_EQ(a.library.section_lists[4].size(), 1u);
  EXPECT_TRUE(t.take_trace().empty());
}

TEST(Pump, FlagsClearedByTheirLoads) {
  TestApp t;
  auto& a = *t.app;
  // The page matters: vod_list_loading is shared between pages, and on Home it is the highlights
  // that end it.
  a.ui.current_page = Page::Home;
  a.library.loading_flags = {
      .vod_list_loading = true, .highlights_loading = true, .radios_loading = true};
  t.send(HighlightsLoaded{{HighlightRow{"Destaques", {catalogo::HighlightEntry{"A"}}}}});
  t.send(RadiosLoaded{{RadioEntry{"Rádio", "http://r", std::nullopt}}});
  t.send(VodIndexLoaded{{VodIndexEntry{"A", 3}}});
  t.send(SearchListLoaded{{SearchEntry{"Filme", "", "", false}}});
  t.send(UpdateAvailable{UpdateInfo{"9.9.9"}});
  drain_worker_messages(a);
  EXPECT_FALSE(a.library.loading_flags.highlights_loading);
  EXPECT_FALSE(a.library.loading_flags.vod_list_loading)
      << "highlights end the home page's loading";
  EXPECT_FALSE(a.library.loading_flags.radios_loading);
  EXPECT_EQ(a.library.radios.size(), 1u);
  EXPECT_EQ(a.library.vod_index.size(), 1u);
  EXPECT_EQ(a.library.search_list.size(), 1u);
  ASSERT_TRUE(a.ui.update_info);
  EXPECT_EQ(a.ui.update_info->version, "9.9.9");
}

// Answers can arrive after the user has moved on, so each is matched with what is open now. The
// first batch misses on series, kind, person and playback and must leave both loading flags on;
// the second matches.
TEST(Pump, SeasonDetailsAndPersonResultsOnlyForWhatIsOpen) {
  TestApp t;
  auto& a = *t.app;
  a.library.loading_flags.vod_list_loading = a.library.loading_flags.details_loading = true;
  a.library.open_series_key = catalogo::SeriesPage{"Série X"};
  a.library.details_key = {"Filme Y", 1};
  a.library.person_id = {{7, "Atriz"}};
  t.send(SeasonFileLoaded{"Série Z", {SeasonEpisodeEntry{}}});
  t.send(TitleDetailsLoaded{"Filme Y", std::make_shared<const TitleMetadata>(),
                            2});  // same key, other kind
  t.send(PersonDetailsLoaded{PersonDetails{"Outra"}, 8});
  t.send(IntroMarkersLoaded{"Episódio", {IntroMarker{}}});  // nothing is playing
  drain_worker_messages(a);
  EXPECT_TRUE(a.library.season_episodes.empty());
  EXPECT_TRUE(a.library.loading_flags.vod_list_loading);
  EXPECT_FALSE(a.library.details);
  EXPECT_TRUE(a.library.loading_flags.details_loading);
  EXPECT_FALSE(a.library.person_details);

  t.send(SeasonFileLoaded{"Série X", {SeasonEpisodeEntry{}, SeasonEpisodeEntry{}}});
  // A null result for the open title clears the flag but leaves the details empty.
  t.send(TitleDetailsLoaded{"Filme Y", nullptr, 1});  // failed fetch: stop waiting
  t.send(PersonDetailsLoaded{PersonDetails{"Atriz"}, 7});
  drain_worker_messages(a);
  EXPECT_EQ(a.library.season_episodes.size(), 2u);
  EXPECT_FALSE(a.library.loading_flags.vod_list_loading);
  EXPECT_FALSE(a.library.details);
  EXPECT_FALSE(a.library.loading_flags.details_loading);
  ASSERT_TRUE(a.library.person_details);
  EXPECT_EQ(a.library.person_details->name, "Atriz");
}

// Each credit goes from its id to a sheet, from the sheet's title to a search entry of the same
// kind, and is kept once per title. Years may be missing on one side: "Duna" finds "Duna (2021)"
// and "Antigo (1999)" finds "Antigo". Two different years do not match, so "Rio (2011)" finds
// nothing.
TEST(Pump, PersonCreditsMapToCatalogueTitlesOnce) {
  TestApp t;
  auto& a = *t.app;
  a.library.person_id = {{7, "Ator"}};
  a.library.loading_flags.person_credits_loading = true;
  a.library.search_list = {
      SearchEntry{"Filme Um", "", "", false},   SearchEntry{"Série Dois", "", "", true},
      SearchEntry{"Antigo", "", "", false},     SearchEntry{"Duna (2021)", "", "", false},
      SearchEntry{"Eco (1990)", "", "", false}, SearchEntry{"Eco (2020)", "", "", false},
      SearchEntry{"Rio (2016)", "", "", false}};
  auto& sheets = a.library.vod_covers;
  // The sheets name some titles without the year the search list gives them.
  sheets.add({.kind = "f", .title = "Duna", .id = 50});
  // "Eco" alone could mean the 1990 or the 2020 film. Since the 1990 one has its own sheet, id 60
  // is left with 2020.
  sheets.add({.kind = "f", .title = "Eco", .id = 60});
  sheets.add({.kind = "f", .title = "Eco (1990)", .id = 61});  // the older film's own sheet
  sheets.add({.kind = "f", .title = "Rio (2011)", .id = 70});
  sheets.add({.kind = "f", .title = "Filme Um", .id = 10});
  sheets.add({.kind = "f", .title = "Filme Um", .id = 11});
  sheets.add({.kind = "s", .title = "Série Dois", .cover = "http://capa/serie.jpg", .id = 20});
  sheets.add({.kind = "f", .title = "Antigo (1999)", .id = 30});
  sheets.add({.kind = "f", .title = "Sem Catálogo", .id = 40});
  t.send(PersonCreditsLoaded{
      {
          PersonCredit{"Herói", "http://poster/1.jpg", 10, false},
          PersonCredit{"Cameo", std::nullopt, 11, false},  // same title again
          PersonCredit{"Vilão", std::nullopt, 20, true},
          PersonCredit{"Pai", std::nullopt, 30, false},          // found without the year
          PersonCredit{"Ninguém", std::nullopt, 40, false},      // no search entry
          PersonCredit{"Sem id", std::nullopt, 99, false},       // not in the index
          PersonCredit{"Tipo errado", std::nullopt, 20, false},  // 20 is a series id
          PersonCredit{"Paul", std::nullopt, 50, false},         // found with the year
          PersonCredit{"Ana", std::nullopt, 60, false},          // not the 1990 film
          PersonCredit{"Blu", std::nullopt, 70, false},          // another year: none
      },
      7});
  t.send(PersonCreditsLoaded{{PersonCredit{"X", std::nullopt, 10, false}}, 8});  // another person
  drain_worker_messages(a);
  // Five of the ten credits remain, in the order received. Ids 10 and 11 share a title, so the
  // first keeps its role. A credit without a poster takes the sheet's cover, as with "Vilão", or
  // stays without one.
  std::vector<PersonTitle> expected = {
      {SearchEntry{"Filme Um", "", "", false}, "Herói", "http://poster/1.jpg"},
      {SearchEntry{"Série Dois", "", "", true}, "Vilão", "http://capa/serie.jpg"},
      {SearchEntry{"Antigo", "", "", false}, "Pai", std::nullopt},
      {SearchEntry{"Duna (2021)", "", "", false}, "Paul", std::nullopt},
      {SearchEntry{"Eco (2020)", "", "", false}, "Ana", std::nullopt},
  };
  EXPECT_EQ(a.library.person_titles, expected);
  EXPECT_FALSE(a.library.loading_flags.person_credits_loading);
}

TEST(Pump, OnlineSubtitlesDownloadThePreferredLanguageOnce) {
  TestApp t;
  auto& a = *t.app;
  a.playback.current_vod = CurrentVod{.key = "Filme"};
  std::vector<SubtitleOffer> offers = {
      {"en-1", "eng", "English"}, {"pt-1", "pob", "Português"}, {"pt-2", "pob", "Português 2"}};
  t.take_trace();
  // The offers are kept for the menu, but with no saved language nothing is downloaded.
  t.send(OnlineSubtitlesFound{"Filme", offers});  // no language saved yet
  drain_worker_messages(a);
  EXPECT_EQ(a.playback.current_vod->subtitle_offers.size(), 3u);
  EXPECT_TRUE(t.take_trace().empty());

  base::save_subtitle_language("pob");
  t.send(OnlineSubtitlesFound{"Outro filme", offers});
  t.send(OnlineSubtitlesFound{"Filme", offers});
  drain_worker_messages(a);
  // Both pt-1 and pt-2 match "pob"; the first in the offers' order is taken. The other film's
  // offers, sent just before, cause no download.
  EXPECT_EQ(t.take_trace(), std::vector<std::string>{"playback.start_subtitle_download pt-1"});

  a.playback.current_vod->chosen_subtitle = offers[2];
  t.send(OnlineSubtitlesFound{"Filme", offers});
  drain_worker_messages(a);
  EXPECT_TRUE(t.take_trace().empty()) << "a chosen subtitle is not replaced";
}

TEST(Pump, SubtitleFileIsAddedToThePlayerOrTheFailureShown) {
  TestApp t;
  auto& a = *t.app;
  a.playback.current_vod =
      CurrentVod{.key = "Filme", .subtitle_delay = 1.5, .subtitle_error = "antigo"};
  SubtitleOffer offer{"pt-1", "pob", "Português", "http://s/1"};
  // With no main player the file cannot be added, so the offer must not be marked as chosen.
  t.send(SubtitleFileReady{"Filme", offer, "/tmp/quorvex-legenda-pob-1.srt"});  // no main player
  drain_worker_messages(a);
  EXPECT_FALSE(a.playback.current_vod->chosen_subtitle);

  a.playback.main_player = apoio::fake_player();
  t.take_trace();
  t.send(SubtitleFileReady{"Filme", offer, "/tmp/quorvex-legenda-pob-1.srt"});
  drain_worker_messages(a);
  // The language "pob" reaches the player as "po". The delay is set after the file is added.
  EXPECT_EQ(t.take_trace(),
            (std::vector<std::string>{
                "playback.run_command sub-add|/tmp/quorvex-legenda-pob-1.srt|select|Português|po",
                "playback.set_sub_delay"}));
  ASSERT_TRUE(a.playback.current_vod->chosen_subtitle);
  EXPECT_EQ(a.playback.current_vod->chosen_subtitle->path, "/tmp/quorvex-legenda-pob-1.srt");
  // The 1.5 s were tuned for another subtitle, so a new file starts from zero; the old error goes
  // as well.
  EXPECT_EQ(a.playback.current_vod->subtitle_delay, 0);
  EXPECT_FALSE(a.playback.current_vod->subtitle_error);
  // The language of a subtitle that was added becomes the preferred one for later titles.
  EXPECT_EQ(base::load_subtitle_language(), "pob");

  // No path means the download failed: the error is shown, while the subtitle already in use
  // remains chosen.
  t.send(SubtitleFileReady{"Filme", SubtitleOffer{"x"}, std::nullopt});
  drain_worker_messages(a);
  EXPECT_EQ(a.playback.current_vod->subtitle_error,
            "Não foi possível baixar esta legenda. Tente outra versão.");
  EXPECT_EQ(a.playback.current_vod->chosen_subtitle->id, "pt-1");
}

TEST(Pump, AlternativeSourcesExtendTheTitleOrEndIt) {
  apoio::ClockScope clock;
  TestApp t;
  auto& a = *t.app;
  a.playback.current_vod =
      CurrentVod{.key = "Filme", .sources = {"http://a/1", "http://a/2"}, .source_index = 1};
  t.take_trace();
  // Stale and "not searched yet" messages are dropped; the one behind them still applies.
  t.send(AlternativeSourcesFound{"Outro", {"http://x"}});
  t.send(AlternativeSourcesFound{"Filme", {}});
  t.send(AlternativeSourcesFound{"Filme", {"http://b/1", "http://b/2"}});
  drain_worker_messages(a);
  EXPECT_EQ(a.playback.current_vod->sources.size(), 4u);
  EXPECT_EQ(t.take_trace(), std::vector<std::string>{"playback.play_vod_source Filme 4 2"});
  ASSERT_TRUE(a.ui.status_line);
  EXPECT_EQ(a.ui.status_line->text, "Filme: +2 fonte(s) alternativa(s) encontrada(s)");

  // The same empty message was ignored earlier. With the search marked as done it means that
  // nothing is left to try, so the title ends with all four sources reported.
  a.playback.current_vod->alternatives_searched = true;
  t.send(AlternativeSourcesFound{"Filme", {}});
  drain_worker_messages(a);
  EXPECT_EQ(t.take_trace(),
            std::vector<std::string>{"playback.report_vod_sources_exhausted Filme 4"});
}

TEST(Pump, ResolvedSourcesComeFirstWithoutRepeatsOnlyWhileAwaited) {
  TestApp t;
  auto& a = *t.app;
  t.take_trace();
  t.send(FilmSourcesResolved{"filme:X", "X", {"k1"}, {"r1"}});  // nothing awaited
  drain_worker_messages(a);
  EXPECT_TRUE(t.take_trace().empty());

  a.playback.pending_resolution_key = "filme:X";
  t.send(FilmSourcesResolved{"filme:Y", "Y", {"k1"}, {"r1"}});
  // The resolved sources go first: r1, r2, with the repeated r1 dropped. The known ones follow:
  // k1, then k2, since r2 is already in the list.
  t.send(FilmSourcesResolved{"filme:X", "X", {"k1", "r2", "k2"}, {"r1", "r2", "r1"}});
  a.playback.pending_resolution_key = "filme:X";
  drain_worker_messages(a);
  EXPECT_EQ(t.take_trace(), std::vector<std::string>{"playback.start_resolved_film X r1,r2,k1,k2"});

  // The key also holds season and episode, so the answer for 1:3 is dropped while 1:2 is awaited.
  // The result is l2, r from the answer, then l1; l2 is not added twice.
  a.playback.pending_resolution_key = "serie:S:v:1:2";
  EpisodeRequest req{"S", SeasonEpisodeEntry{1, 2, "v", {"l1"}}, {}, {"l1", "l2"}};
  t.send(EpisodeSourcesResolved{"serie:S:v:1:3", req, {"r"}});
  t.send(EpisodeSourcesResolved{"serie:S:v:1:2", req, {"l2", "r"}});
  drain_worker_messages(a);
  EXPECT_EQ(t.take_trace(), std::vector<std::string>{"playback.play_series_episode S l2,r,l1"});
}

// The pump hands every answer to the engine, which keeps only the awaited channel's
// (tests/reproducao cover the matching).
TEST(Pump, BestSourceAnswersGoToTheEngine) {
  TestApp t;
  t.take_trace();
  // Nothing is playing, yet the call is recorded with all three values unchanged: the pump does no
  // filtering here.
  t.send(BestSourceChosen{1, "Canal Dois", 2});
  drain_worker_messages(*t.app);
  EXPECT_EQ(t.take_trace(),
            std::vector<std::string>{"playback.take_best_source_answer 1 Canal Dois 2"});
}

TEST(Pump, RemoteKeysAndTextJoinThisFramesInput) {
  TestApp t;
  // Text is sent between two keys to show that keys and text are gathered separately: the keys
  // keep their order, but where the text fell among them is not recorded.
  t.send(RemoteKeyPressed{Key::ArrowDown});
  t.send(RemoteTextTyped{"12"});
  t.send(RemoteKeyPressed{Key::Enter});
  drain_worker_messages(*t.app);
  const auto& in = t.app->input;
  ASSERT_EQ(in.keys.size(), 2u);
  EXPECT_EQ(in.keys[0].key, Key::ArrowDown);
  // The injected mark tells remote keys from those of a keyboard; they arrive as single presses,
  // without repeat or modifiers.
  EXPECT_TRUE(in.keys[0].injected);
  EXPECT_FALSE(in.keys[0].repeat);
  EXPECT_EQ(in.keys[0].modifiers, 0);
  EXPECT_EQ(in.text, "12");
  // Keys are passed on to the GUI port as well, so that its own widgets can react to them.
  EXPECT_EQ(t.gui->injected_keys, (std::vector{Key::ArrowDown, Key::Enter}));
}

TEST(Pump, NoUpdateAvailableSaysTheVersion) {
  // Pinned so that the line's time can be compared for equality with the current time.
  apoio::ClockScope clock;
  TestApp t;
  t.send(NoUpdateAvailable{});
  drain_worker_messages(*t.app);
  ASSERT_TRUE(t.app->ui.status_line);
  EXPECT_EQ(t.app->ui.status_line->text, "Você já está na versão mais nova (2.5.4)");
  EXPECT_EQ(t.app->ui.status_line->set_at, plataforma::monotonic_now());
}

TEST(Pump, HourlyUpdateCheckStartsOnlyAfterMoreThanAnHour) {
  apoio::ClockScope clock;
  TestApp t;
  t.take_trace();
  // Exactly one hour must not start a check; the limit is strict, and one more millisecond passes
  // it.
  clock.advance(3600s);
  drain_worker_messages(*t.app);
  EXPECT_FALSE(contains(t.take_trace(), "core.start_background_update_check"));
  clock.advance(1ms);
  drain_worker_messages(*t.app);
  EXPECT_TRUE(contains(t.take_trace(), "core.start_background_update_check"));
  // The start time is stored at once, so the drain that follows at the same instant does not start
  // a second check.
  EXPECT_EQ(t.app->last_update_check, plataforma::monotonic_now());
  drain_worker_messages(*t.app);
  EXPECT_FALSE(contains(t.take_trace(), "core.start_background_update_check"));
}
