// The live screens in the headless harness and their decision tables: the channel list's
// items and clicks, the player screen's panel choice and info line, the guide window's
// rows and choices, the menus' contents and their open/close rules.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/dados.h"
#include "epg/programa.h"
#include "tela/aovivo/modelo.h"
#include "tela/aovivo/telas.h"
#include "tela/base/ensaio.h"

using namespace nucleo;
using namespace tela::aovivo;
using namespace std::chrono_literals;
using apoio::ClockScope;
using apoio::EnvScope;
using apoio::TestApp;

namespace {

// Programme times in these tests are offsets from this fixed second, and the guide window and menu
// tests set the clock to it, so countdowns and on-air states come out the same on each run.
constexpr int64_t kNow = 1'800'000'000;

ChannelEntry channel(std::string name, std::string category, int sources = 1) {
  ChannelEntry c{std::move(name), {}, std::nullopt, std::move(category)};
  for (int i = 0; i < sources; ++i)
    c.sources.push_back({"https://www.host" + std::to_string(i) + ".tv:8080/live.m3u8"});
  return c;
}

// Three categories of ten channels each, in list order.
std::vector<ChannelEntry> thirty() {
  // A channel's row is 10 × category + number − 1, so "Esportes 3" is row 12 and "Notícias 5" is
  // row 24. The tests below use such row numbers directly, so a change of order or size here
  // breaks them.
  std::vector<ChannelEntry> out;
  const char* cats[] = {"TV Aberta", "Esportes", "Notícias"};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 10; ++i)
      out.push_back(channel(std::string(cats[c]) + " " + std::to_string(i + 1), cats[c]));
  return out;
}

// The whole recorded call must match, arguments included; where it stands in the trace and how
// often it occurs don't matter.
bool traced(const std::vector<std::string>& t, const std::string& call) {
  return std::find(t.begin(), t.end(), call) != t.end();
}
// Counts opens of whatever row, by prefix. Searching backwards from position 0 can match only at
// the start of the string.
size_t opens(const std::vector<std::string>& t) {
  return std::count_if(t.begin(), t.end(), [](const std::string& s) {
    return s.rfind("playback.open_live_channel", 0) == 0;
  });
}

// A channel list panel of 400 × 720 over the thirty channels, already drawn once, so a test can
// click at once. The draw callback holds this object's address: an instance must stay where it was
// built.
struct ListScreen : TestApp {
  tela::Harness h;
  LiveScreensState st;
  ListScreen() {
    app->live.channel_lists.channels = thirty();
    // Catalogue and visible list start out equal, so a row number means the same channel in both
    // until a test reorders one.
    app->live.channel_lists.catalogue = catalogo::ChannelList(app->live.channel_lists.channels);
    app->live.channel_lists.selected_row = 0;
    // Drops what the setup recorded, so a later count of opens covers the test's own input only.
    take_trace();
    h.draw = [this] { draw_channel_list_panel(*app, st, {0, 0}, {400, 720}); };
    h.frame();
  }
  // The first channel row (item 1) is 162 + 68 down; rows follow every 68.
  static float row_y(int item) { return 162 + 68 * static_cast<float>(item) + 34; }
};

}  // namespace

// ---- channel list ----

TEST(ChannelItems, HeadingsFavouritesAndSearch) {
  TestApp t;
  t.app->live.channel_lists.channels = thirty();
  t.app->live.channel_lists.favourites = {"Esportes 3"};
  // The list puts favourites first.
  apoio::edit_channels(t.app->live.channel_lists.channels,
                       [](auto& l) { std::rotate(l.begin(), l.begin() + 12, l.begin() + 13); });
  // The rotation above took row 12 to the front and moved rows 0 to 11 down by one; the order
  // among the other channels is unchanged.
  ChannelRowCache cache;
  auto items = build_channel_items(*t.app, cache, cache.matching_rows(*t.app, ""));
  ASSERT_FALSE(items.items.empty());
  EXPECT_TRUE(items.items[0].heading());
  // The count leaves headings out: the items are 30 channels plus 4 headings, 34 in all.
  EXPECT_EQ(items.count, 30u);
  std::vector<std::string> names;
  for (const auto& s : items.sections) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Favoritos", "TV Aberta", "Esportes", "Notícias"}));
  // An item's row indexes the channel list, not the items, and is read only once the item is known
  // not to be a heading.
  size_t listed = 0;
  for (const auto& it : items.items)
    listed += !it.heading() && t.app->live.channel_lists.channels[it.row].name() == "Esportes 3";
  EXPECT_EQ(listed, 1u) << "a favourite is listed once";
  // Item 0 is the "Favoritos" heading and 1 its channel, 2 is "TV Aberta" and 3 to 12 its ten
  // channels, so "Esportes" starts at 13.
  EXPECT_EQ(items.sections[2].heading_index, 13u);

  // Search by folded name or category.
  EXPECT_EQ(cache.matching_rows(*t.app, "  NOTICIAS ").size(), 10u);
  EXPECT_TRUE(cache.matching_rows(*t.app, "zzz").empty());
  // The cache notices a rebuilt list.
  apoio::edit_channels(t.app->live.channel_lists.channels,
                       [](auto& l) { l[0].set_name("Outro nome"); });
  // The edit alone changes only a name, so the list keeps its length; the generation number is
  // what marks it as rebuilt, and it has to move with such an edit.
  ++t.app->live.channel_lists.generation;
  EXPECT_EQ(cache.matching_rows(*t.app, "outro").size(), 1u);
}

TEST(ChannelList, ClickTable) {
  struct Case {
    const char* what;
    // Items count headings too. Item 0 is the first category's heading, so in that category item n
    // is row n − 1.
    int item;     // list item clicked
    // In the panel of width 400, x 150 falls on the body of the row and x 367 on the star near its
    // right end.
    float x;      // where on the row
    int gesture;  // 0 click, 1 right click, 2 long press
    bool opens;
    bool toggles;
  };
  const Case table[] = {
      {"row", 1, 150, 0, true, false},
      {"right click", 2, 150, 1, false, true},
      {"long press", 3, 150, 2, false, true},
      {"star", 1, 367, 0, false, true},
  };
  for (const auto& c : table) {
    // A new app and harness for each gesture, so an open in the trace can only come from the
    // gesture under test.
    ListScreen s;
    // Item 1 gives 162 + 68 + 34 = 264, the middle of its 68 high row.
    ImVec2 p{c.x, ListScreen::row_y(c.item)};
    if (c.gesture == 0) {
      s.h.move_to(p);
      s.h.click(p);
    } else if (c.gesture == 1) {
      s.h.right_click(p);
    } else {
      // Held for 0.7 s the press counts as long: it toggles the favourite, and letting go must not
      // open the channel as well.
      s.h.long_press(p, 0.7f);
    }
    const uint64_t row = static_cast<uint64_t>(c.item - 1);
    EXPECT_EQ(opens(s.trace) == 1, c.opens) << c.what;
    if (c.opens) {
      EXPECT_TRUE(traced(s.trace, "playback.open_live_channel " + std::to_string(row) + " 0 probe"))
          << c.what;
      EXPECT_EQ(s.app->live.channel_lists.selected_row, row);
    }
    // The file serves as the sign of a toggle: starting with no favourites, one toggle adds a name
    // and leaves the file non-empty.
    EXPECT_EQ(!base::read_data_file("favoritos.txt").empty(), c.toggles) << c.what;
  }
}

TEST(ChannelList, ChipScrollsItsHeadingToTheTopAndSearchMovesTheSelection) {
  ListScreen s;
  // The two kinds of id count differently: "canal-" carries the channel's row, "secao-titulo-" the
  // item number with headings included. Channel 20 is therefore item 23, right under heading 22.
  EXPECT_TRUE(s.h.drew("canal-0"));
  // Chips: "TV Aberta", "Esportes", "Notícias" from x = 16, 6 apart, 36 high at y 112.
  float x = 16;
  // Adds up the two chips before "Notícias", each its text plus 28 and a gap of 6, so x ends at
  // the left edge of the third. The click then goes 20 inside it, at half its height: 112 + 18 =
  // 130.
  for (const char* n : {"TV Aberta", "Esportes"})
    x += tela::text_size(tela::bold(14), n).x + 28 + 6;
  s.h.click({x + 20, 130});
  s.h.frame();
  // Rows scrolled out of view aren't drawn, so the missing first channel shows that the list
  // moved: heading 22 at the top means an offset of 22 × 68 = 1496.
  EXPECT_FALSE(s.h.drew("canal-0"));
  EXPECT_TRUE(s.h.drew("secao-titulo-22")) << "the heading of item 22 is in view (offset 22 × 68)";
  EXPECT_TRUE(s.h.drew("canal-20"));

  // Typing a matching search moves the selection to the first match; a miss keeps it.
  s.h.click({200, 81});
  s.h.type("esportes 4");
  s.h.frame();
  // "Esportes 4" is row 10 + 3 = 13. The selection is a row of the full list, not a position among
  // the matches, where it would be 0.
  EXPECT_EQ(s.app->live.channel_lists.selected_row, 13u);
  // The letters go after the text already in the field, making "esportes 4zzz", which matches
  // nothing.
  s.h.type("zzz");
  s.h.frame();
  EXPECT_EQ(s.app->live.channel_lists.selected_row, 13u);
  // The selected channel stays selected even while the search hides its row.
  EXPECT_FALSE(s.h.drew("canal-13"));
}

TEST(ChannelList, ToggleAndOpenInOneFrameOpenTheChannelClicked) {
  // The catalogue re-sorts favourites first, as the real list does.
  ListScreen s;
  struct Reorder {
    static void favourites_first(App& app) {
      auto list = app.live.channel_lists.catalogue;
      // Stable, so both groups keep their order. With "Notícias 5" as favourite it goes from row
      // 24 to row 0, rows 0 to 23 move down one, and row 24 then holds "Notícias 4": a row number
      // taken before the sort names another channel after it.
      std::stable_partition(list.begin(), list.end(), [&](const ChannelEntry& c) {
        return std::count(app.live.channel_lists.favourites.begin(),
                          app.live.channel_lists.favourites.end(), c.name()) > 0;
      });
      app.live.channel_lists.channels = std::move(list);
    }
  };
  // Applied by hand here: the placeholder's rebuild keeps the order, so reorder after it.
  ListClicks clicks;
  // Both clicks mean the same channel, by name here and by row below, as when one frame reports a
  // toggle and an open together. The open must use the row as it was when clicked.
  clicks.toggle_favourite = "Notícias 5";
  clicks.open_row = 24;
  // With no favourites the toggle adds the name; had it been there already, the toggle would
  // remove it and the file would not list it.
  s.app->live.channel_lists.favourites.clear();
  apply_list_clicks(*s.app, clicks);
  Reorder::favourites_first(*s.app);
  EXPECT_TRUE(traced(s.trace, "playback.open_live_channel 24 0 probe"));
  EXPECT_EQ(base::read_data_file("favoritos.txt"), std::vector<std::string>{"Notícias 5"});
}

// ---- player screen ----

TEST(PlayerScreen, PanelDecisionTable) {
  TestApp t;
  App& a = *t.app;
  a.live.channel_lists.channels = thirty();
  auto player = apoio::fake_player();
  struct Case {
    const char* what;
    bool player, demo, render_error, live, vod, radio, second;
    PlayerPanel want;
  };
  // The rows with several flags fix the precedence: demo mode shows the overlay even without a
  // player, a render error hides a live channel, and a title wins over a radio that is also set.
  const Case table[] = {
      {"no player", false, false, false, false, false, false, false, PlayerPanel::NoPlayer},
      {"demo without player", false, true, false, true, false, false, false, PlayerPanel::Overlay},
      {"render error", true, false, true, true, false, false, false, PlayerPanel::RenderError},
      {"radio", true, false, false, false, false, true, false, PlayerPanel::Radio},
      {"empty", true, false, false, false, false, false, false, PlayerPanel::Empty},
      {"second screen only", true, false, false, false, false, false, true, PlayerPanel::Nothing},
      {"live", true, false, false, true, false, false, false, PlayerPanel::Overlay},
      {"title", true, false, false, false, true, true, false, PlayerPanel::Overlay},
  };
  for (const auto& c : table) {
    // All five pieces of state are set or cleared for each row, so nothing carries over from the
    // row before.
    a.playback.main_player = c.player ? player : nullptr;
    a.live.live_playback = c.live ? std::optional<LivePlayback>(LivePlayback{}) : std::nullopt;
    a.playback.current_vod = c.vod ? std::optional<CurrentVod>(CurrentVod{}) : std::nullopt;
    a.live.current_radio =
        c.radio ? std::optional<RadioPlayback>(RadioPlayback{"Rádio"}) : std::nullopt;
    a.live.second_screen = c.second ? std::optional<SecondScreen>(SecondScreen{}) : std::nullopt;
    EXPECT_EQ(decide_player_panel(a, c.demo, c.render_error), c.want) << c.what;
  }
}

TEST(PlayerScreen, DemoModeMakesChannelTwoPlay) {
  TestApp t;
  // The result follows the flag, not whether a channel could be started: it is true even with no
  // channels.
  EXPECT_TRUE(apply_demo_mode(*t.app, true));
  EXPECT_FALSE(t.app->live.live_playback) << "an empty list changes nothing";
  t.app->live.channel_lists.channels = thirty();
  apply_demo_mode(*t.app, true);
  ASSERT_TRUE(t.app->live.live_playback);
  // Rows count from 0, so channel two is row 1.
  EXPECT_EQ(t.app->live.live_playback->channel_row, 1u);
  EXPECT_TRUE(t.app->live.live_playback->started);
  EXPECT_FALSE(apply_demo_mode(*t.app, false));
}

TEST(PlayerScreen, ErrorPanelCases) {
  // A ".zip" in the path decides first, in upper or lower case and in the middle of the path too.
  // It wins even when the library is present, as the next check shows.
  EXPECT_EQ(libmpv_case("/home/u/Downloads/Quorvex.zip/quorvex", false), LibmpvCase::Zip);
  EXPECT_EQ(libmpv_case("/tmp/Temp1_Quorvex-Linux.ZIP.d/bin", true), LibmpvCase::Zip);
  EXPECT_EQ(libmpv_case("/opt/quorvex", true), LibmpvCase::Present);
  EXPECT_EQ(libmpv_case("/opt/quorvex", false), LibmpvCase::Missing);
  // For a zip the error passed in is dropped and the detail gives the path instead; only the case
  // with the library present shows the error.
  auto zip = error_panel_text(LibmpvCase::Zip, "/x/a.zip", std::string("ignorado"));
  EXPECT_EQ(zip.title, "Descompacte a pasta antes de abrir");
  EXPECT_EQ(zip.detail, "Detalhe técnico: abriu daqui: /x/a.zip");
  auto present =
      error_panel_text(LibmpvCase::Present, "/opt/q", std::string("mpv_initialize falhou"));
  EXPECT_EQ(present.title, "Erro ao carregar o reprodutor de vídeo");
  EXPECT_NE(present.body.find("libmpv2"), std::string::npos);
  EXPECT_EQ(present.detail, "Detalhe técnico: mpv_initialize falhou");
  auto missing = error_panel_text(LibmpvCase::Missing, "/opt/q", std::nullopt);
  EXPECT_EQ(missing.title, "Falta o mpv");
  EXPECT_NE(missing.body.find("libmpv.so.2"), std::string::npos);
  EXPECT_NE(missing.body.find("Pasta atual: /opt/q"), std::string::npos);
  EXPECT_TRUE(missing.detail.empty());
  EXPECT_FALSE(libmpv_present("/nao/existe/libmpv.so.2"));
}

TEST(PlayerScreen, HostLabelAndInfoLine) {
  const std::pair<const char*, const char*> hosts[] = {
      {"https://www.canal.tv:8080/a/b.m3u8", "canal.tv"},
      {"canal.tv/x", "canal.tv"},
      {"www.", ""},
      {"http://www/x", "www"},
      {"http://a.b?x=1", "a.b"},
      {"", ""}};
  for (auto [url, want] : hosts) EXPECT_EQ(build_stream_host_label(url), want) << url;

  // Answers the video height alone, so the "720p" at the start of the line can only come from this
  // property.
  struct Height : ScreenServices {
    std::optional<std::string> main_property(const App&, std::string_view n) override {
      return n == "video-params/h" ? std::optional<std::string>("720") : std::nullopt;
    }
  } sv;
  TestApp t;
  App& a = *t.app;
  a.live.channel_lists.channels = {channel("Um", "TV Aberta", 3)};
  EXPECT_FALSE(build_player_info_line(a, sv));
  a.live.live_playback = LivePlayback{{}, 0};
  a.playback.main_player = apoio::fake_player();
  // The source index counts from 0 but is shown from 1, so index 0 of three reads "1/3". Until
  // playback has started, "carregando" stands before it.
  EXPECT_EQ(build_player_info_line(a, sv), "720p · carregando fonte 1/3 · host0.tv");
  apoio::edit_channels(a.live.channel_lists.channels,
                       [](auto& l) { l[0].sources[1].set_name("Principal"); });
  a.live.live_playback->source_index = 1;
  a.live.live_playback->started = true;
  // A source with a name shows that name instead of its number and total.
  EXPECT_EQ(build_player_info_line(a, sv), "720p · Principal · host1.tv");
  a.live.live_playback->source_index = 5;
  // Index 5 of three sources still gives a number, 5 + 1 = 6, but there is no source to take a
  // name or host from.
  EXPECT_EQ(build_player_info_line(a, sv), "720p · fonte 6/3");
  a.live.live_playback->channel_row = 4;
  EXPECT_FALSE(build_player_info_line(a, sv)) << "a row outside the list is no channel";
  a.live.live_playback.reset();
  // Without a player the height is left out, though the service would still answer 720.
  a.playback.main_player.reset();
  a.playback.current_vod = CurrentVod{"Filme", {"https://cdn.x/v.m3u8", "b"}, 0};
  EXPECT_EQ(build_player_info_line(a, sv), "carregando fonte 1/2 · cdn.x");
}

TEST(PlayerScreen, OverlayProgrammeTexts) {
  // The arguments are now, start and stop. The result is held between 0 and 1: at 500, a programme
  // from 100 to 200 would be at 400 / 100 = 4 and gives 1.
  EXPECT_FLOAT_EQ(programme_progress(100, 100, 100), 0) << "length 0 divides by 1";
  EXPECT_FLOAT_EQ(programme_progress(101, 100, 101), 1);
  EXPECT_FLOAT_EQ(programme_progress(500, 100, 200), 1);
  // With 1799 seconds left, 1799 / 60 is just under 30 and the line says 29: minutes are rounded
  // down.
  epg::ProgrammeNow p{{"Jornal", "", "", kNow - 600, kNow + 1799},
                      epg::ProgrammeEntry{"Novela", "", "", kNow + 1800, kNow + 3600}};
  EXPECT_EQ(overlay_time_line(p, kNow), epg::format_clock_utc_minus3(kNow - 600) + " – " +
                                            epg::format_clock_utc_minus3(kNow + 1799) +
                                            " · faltam 29 min   ·   A seguir: Novela (" +
                                            epg::format_clock_utc_minus3(kNow + 1800) + ")");
  p.next.reset();
  // Five seconds past the end the remaining time is held at 0 instead of going negative.
  p.current.stop = kNow - 5;
  EXPECT_NE(overlay_time_line(p, kNow).find("faltam 0 min"), std::string::npos);
}

TEST(PlayerScreen, TwoScreenClickOnTheOtherHalfSwaps) {
  TestApp t;
  t.app->live.channel_lists.channels = thirty();
  t.app->playback.main_player = apoio::fake_player();
  t.app->live.live_playback = LivePlayback{{}, 3};
  // The second screen has a player but no channel, so the swap has an empty side to carry over.
  t.app->live.second_screen = SecondScreen{std::nullopt, apoio::fake_player()};
  ScreenServices sv;
  LiveScreensState st;
  tela::Harness h;
  h.draw = [&] { draw_player_screen(*t.app, st, sv, {400, 0}, {1280, 720}, {0, 0}, {1280, 720}); };
  h.frame();
  EXPECT_TRUE(h.drew("multi-tela-outra"));
  // The screen area runs from x 400 to 1280 with its middle at 840, so x 1000 lands in the right
  // half, the one without the sound.
  h.click({1000, 300});
  EXPECT_EQ(t.app->live.audio_focus, 1);
  EXPECT_FALSE(t.app->live.live_playback) << "the second screen had no channel";
  // The swap goes both ways: row 3 moved to the second screen as the empty entry came to the main
  // one.
  EXPECT_EQ(t.app->live.second_screen->live->channel_row, 3u);
}

// ---- guide ----

TEST(Guide, RowsStatesAndTexts) {
  std::vector<epg::ProgrammeEntry> list{
      {"Acabou", "", "", kNow - 100, kNow},
      {"Agora", "descrição", "Jornalismo", kNow, kNow + 60},
      {"Sem duração", "", "", kNow + 10, kNow + 10},
      {"Depois", "", "", kNow + 60, kNow + 120},
  };
  auto rows = guide_rows(list, kNow);
  // "Acabou" stops exactly at now and is left out: a programme's stop is not part of it. The one
  // without duration stays, as it lies ahead.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].entry->title, "Agora");
  EXPECT_TRUE(rows[0].on_air) << "a start equal to now is on air";
  // Only a programme on air with a description gets the tall row; the others here, and this one
  // once its description is cleared, are 74 high.
  EXPECT_EQ(rows[0].height, 132);
  EXPECT_FALSE(rows[1].on_air) << "stop not after start is never on air";
  EXPECT_EQ(rows[2].height, 74);
  list[1].description.clear();
  EXPECT_EQ(guide_rows(list, kNow)[0].height, 74);

  EXPECT_EQ(guide_coverage_text(37, 120), "37 de 120 canais com guia");
  // The empty text depends on two counts, the channel's programmes and then the channels that have
  // a guide. No guide at all means it is still being built; a guide without this channel means
  // nothing was published for it.
  EXPECT_EQ(guide_empty_text(0, 0), "Montando o guia…");
  EXPECT_EQ(guide_empty_text(0, 3), "Este canal não tem programação publicada.");
  EXPECT_FALSE(guide_empty_text(1, 0)) << "only ended programmes: the list is not empty";
  EXPECT_FLOAT_EQ(guide_split(0, 500), 320);
  EXPECT_FLOAT_EQ(guide_split(0, 2000), 520);
  // A width of 1000 gives 420 after the left edge at 10. The two cases above hit the limits
  // instead, 320 for a narrow window and 520 for a wide one.
  EXPECT_FLOAT_EQ(guide_split(10, 1010), 430);
  EXPECT_EQ(format_time_range(kNow, kNow + 5400),
            epg::format_clock_utc_minus3(kNow) + " – " + epg::format_clock_utc_minus3(kNow + 5400));
}

TEST(Guide, PlaceholderTitlesAreLeftOutAndChoicesTuneIn) {
  ClockScope clock(kNow);
  epg::GuideMap map;
  // The guide is looked up by channel name; this one is row 1, the row selected below.
  map["TV Aberta 2"] = {{"sem informação", "", "", kNow - 10, kNow + 600},
                        {"Filme", "", "", kNow + 600, kNow + 7200}};
  epg::guide_store().install(map);
  EXPECT_EQ(guide_programmes("TV Aberta 2").size(), 1u);

  TestApp t;
  t.app->live.channel_lists.channels = thirty();
  t.app->ui.guide_open = true;
  t.app->live.channel_lists.selected_row = 1;
  t.take_trace();
  LiveScreensState st;
  tela::Harness h;
  h.draw = [&] { draw_guide_window(*t.app, st, {0, 0}, {1280, 720}); };
  h.frame();
  EXPECT_TRUE(h.drew("guia-canais") || h.drew("canal-0"));
  // A single click highlights; a double click tunes in and closes.
  h.click({200, 80 + 68 * 3 + 34});
  EXPECT_EQ(t.app->live.channel_lists.selected_row, 3u);
  EXPECT_TRUE(t.app->ui.guide_open);
  EXPECT_EQ(opens(t.trace), 0u);
  // Rows here start at y 80 with no headings between them, so 80 + 68 × 5 + 34 = 454 is the middle
  // of row 5.
  h.double_click({200, 80 + 68 * 5 + 34});
  EXPECT_FALSE(t.app->ui.guide_open);
  EXPECT_TRUE(traced(t.trace, "playback.open_live_channel 5 0 probe"));

  // A click on a programme row tunes in to the highlighted channel.
  t.app->ui.guide_open = true;
  // The double click left row 5 selected, and only row 1 has programmes to click on.
  t.app->live.channel_lists.selected_row = 1;
  // Empties the trace, so the open of row 5 can't be taken for the one expected next.
  t.take_trace();
  h.frame();
  // Right of the split, 30 into the first programme row. The placeholder title is left out, so
  // that row is "Filme", which has not begun; it still tunes in to the channel.
  h.click({900, 134 + 30});
  EXPECT_FALSE(t.app->ui.guide_open);
  EXPECT_TRUE(traced(t.trace, "playback.open_live_channel 1 0 probe"));
  // The store is shared by the whole process, so the guide installed here would otherwise reach
  // later tests.
  epg::guide_store().clear();
}

// ---- menus ----

TEST(Menus, LabelsAndSourceChoice) {
  EXPECT_EQ(subtitle_delay_label(0), "Sincronia original");
  // One decimal with a comma, and the sign shown for positive delays too; only zero has words
  // instead.
  EXPECT_EQ(subtitle_delay_label(-1.0), "-1,0 s");
  EXPECT_EQ(subtitle_delay_label(1.5), "+1,5 s");

  TestApp t;
  App& a = *t.app;
  a.live.channel_lists.channels = {channel("Um", "TV Aberta", 1), channel("Dois", "TV Aberta", 3)};
  a.live.live_playback = LivePlayback{{}, 0};
  EXPECT_FALSE(source_choice(a)) << "one source: no menu";
  a.live.live_playback->channel_row = 1;
  a.live.live_playback->source_index = 2;
  auto c = source_choice(a);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 3u);
  EXPECT_EQ(c->current, 2u);
  apoio::edit_channels(a.live.channel_lists.channels, [](auto& l) {
    // This text stands for an unknown quality and is left out of the label, while "HD" is shown
    // between name and host.
    l[1].sources[0].set_quality("Qualidade não informada");
    l[1].sources[1].set_quality("HD");
    l[1].sources[1].set_name("Reserva");
  });
  EXPECT_EQ(source_entry_label(a, 0), "Fonte 1 · host0.tv");
  EXPECT_EQ(source_entry_label(a, 1), "Reserva · HD · host1.tv");
  // An index past the last source gives just its number, 7 + 1 = 8, with no source read.
  EXPECT_EQ(source_entry_label(a, 7), "Fonte 8");
  a.live.live_playback->channel_row = 9;
  EXPECT_FALSE(source_choice(a));
  a.live.live_playback.reset();
  a.playback.current_vod = CurrentVod{"Filme", {"a", "b", "c"}, 1};
  EXPECT_EQ(source_choice(a)->current, 1u);
  // For a title the entry is only its number; the address adds nothing here.
  EXPECT_EQ(source_entry_label(a, 2), "Fonte 3");
}

namespace {
// A player with one video track, one audio track and no subtitles. The count is set apart from
// these lists, so a test can signal a change without altering them.
struct FakeTracks : ScreenServices {
  uint64_t count = 3;
  int selects = 0;
  uint64_t track_count(const App&) override { return count; }
  std::vector<TrackItem> list_tracks(const App&, std::string_view kind) override {
    if (kind == "video") return {{"1", "1080p", true}};
    if (kind == "audio") return {{"1", "Português", true}};
    return {};
  }
  void select_track(App&, std::string_view, const std::optional<std::string>&) override {
    ++selects;
  }
};
// Reads ImGui's own stack of open popups, where a popup opened from within another would count as
// a second one.
int open_popups() {
  return ImGui::GetCurrentContext()->OpenPopupStack.Size;
}
}  // namespace

TEST(Menus, TrackListsAreReadOncePerFile) {
  TestApp t;
  t.app->playback.main_player = apoio::fake_player();
  t.app->live.channel_lists.channels = thirty();
  t.app->live.live_playback = LivePlayback{{}, 0};
  FakeTracks sv;
  TrackListCache cache;
  // Stands for fifty frames with the menu open: the lists are read again only when the track count
  // or the file playing changes.
  for (int i = 0; i < 50; ++i) cache.get(*t.app, sv);
  EXPECT_EQ(cache.reads(), 1);
  sv.count = 4;
  cache.get(*t.app, sv);
  EXPECT_EQ(cache.reads(), 2) << "the track count changed";
  // Same channel and same count, but another source is another file, so its tracks must be read
  // anew.
  t.app->live.live_playback->source_index = 1;
  cache.get(*t.app, sv);
  EXPECT_EQ(cache.reads(), 3) << "another file";
  // An empty subtitle list is a valid result.
  EXPECT_TRUE(cache.get(*t.app, sv).sub.empty());
}

TEST(Menus, SourcesMenuClosesOnAnyClickTracksMenuOnlyOutside) {
  ClockScope clock(kNow);
  TestApp t;
  t.app->playback.main_player = apoio::fake_player();
  t.app->live.channel_lists.channels = {channel("Um", "TV Aberta", 3)};
  t.app->live.live_playback = LivePlayback{{}, 0};
  // Keeps the overlay, and with it the bar holding the two buttons, on screen for the whole test.
  t.app->ui.overlay_until = plataforma::monotonic_now() + 1h;
  t.take_trace();
  FakeTracks sv;
  LiveScreensState st;
  tela::Harness h;
  h.draw = [&] { draw_player_screen(*t.app, st, sv, {400, 0}, {1280, 720}, {0, 0}, {1280, 720}); };
  h.frame();
  // Live bar from x0 = 420: five buttons of 46 every 54, then sources 690..736 and tracks
  // 744..790, centred on 678.
  const ImVec2 sources{713, 678}, tracks{767, 678};
  // The sources button starts at 420 + 5 × 54 = 690 and is 46 wide, so its middle is 713; the
  // tracks button, 54 further on, has its middle at 767.
  h.click(sources);
  h.frame();
  // A popup that sizes itself to its content has its final size only after a first drawn frame,
  // and the position checks below depend on it.
  h.frame();
  ASSERT_EQ(open_popups(), 1);
  ImGuiWindow* menu = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
  ASSERT_TRUE(menu);
  EXPECT_LT(menu->Pos.y + menu->Size.y, 660) << "opens above the button";
  EXPECT_GT(menu->Size.y, 40);
  // Five pixels from the right edge is the menu's margin: inside the window but on no entry, so
  // closing can't be the effect of choosing a source.
  h.click({menu->Pos.x + menu->Size.x - 5, menu->Pos.y + menu->Size.y / 2});
  EXPECT_EQ(open_popups(), 0) << "a click inside closes the sources menu";
  EXPECT_EQ(opens(t.trace), 0u) << "not on an entry";
  h.click(sources);
  // The press on the button also falls outside the menu. It must end closed, not be closed by the
  // press and opened again by the button.
  h.click(sources);
  EXPECT_EQ(open_popups(), 0) << "the button closes what it opened";

  h.click(tracks);
  h.frame();
  h.frame();
  ASSERT_EQ(open_popups(), 1);
  // This popup is another window, so the pointer taken for the sources menu no longer applies.
  menu = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
  EXPECT_LT(menu->Size.y, 300);
  // On the menu's margin, beside the entries.
  h.move_to({menu->Pos.x + menu->Size.x - 5, menu->Pos.y + menu->Size.y / 2});
  h.click({menu->Pos.x + menu->Size.x - 5, menu->Pos.y + menu->Size.y / 2});
  EXPECT_EQ(open_popups(), 1) << "a click inside the tracks menu keeps it";
  // No track was chosen, which shows the click fell beside the entries and the menu did not stay
  // open because of a choice.
  EXPECT_EQ(sv.selects, 0);
  h.click({900, 200});
  EXPECT_EQ(open_popups(), 0);
  // Through all these frames the track count and the file stayed the same, so one read served them
  // all.
  EXPECT_EQ(st.tracks.reads(), 1);
}
