// The television state phones mirror, as whole documents for each kind of playback.
#include "controle/estado_tv.h"

#include <gtest/gtest.h>

#include <string>

#include "../nucleo/app_apoio.h"
#include "catalogo/lista_canais.h"
#include "connect/ligacao.h"

namespace {

using nucleo::App;
using nucleo::Page;

// An app on the live page with three channels, one of them adult. The clock scope comes before the
// app, so it is in force while the app is built and until it is destroyed; a refers into t and
// must follow it.
struct Fixture {
  apoio::ClockScope clock;
  apoio::TestApp t;
  App& a = *t.app;
  Fixture() {
    auto adult = apoio::channel("Noite", "Adulto");
    adult.set_logo("http://l/n.png");
    catalogo::apply_channel_list(a.live.channel_lists,
                                 {apoio::channel("Alfa"), apoio::channel("Bravo"), adult}, false,
                                 {}, nullptr);
    a.ui.current_page = Page::Live;
  }
  // A channel on the main screen (its row in the shown list).
  void play(const std::string& name, uint64_t source_index = 0) {
    // Searches the list as it is shown now. A name that is not in it leaves the row at
    // list.size(), one past the end, so any change that should show the channel must be made
    // first.
    const auto& list = a.live.channels();
    uint64_t row = 0;
    while (row < list.size() && list[row].name() != name) ++row;
    a.playback.main_player = apoio::fake_player();
    reproducao::LivePlayback live;
    live.channel_row = row;
    live.channel_name = name;
    live.source_index = source_index;
    live.started = true;
    a.live.live_playback = live;
  }
  // Without an argument the callback is empty, and the delay behind the live edge counts as
  // unknown.
  std::string state(controle::BehindLiveEdge behind = {}) {
    return controle::build_tv_state(a, behind).dump();
  }
};

// The whole document is compared as text. nlohmann::json writes object keys in alphabetical order,
// so the expected strings must list them that way too.
const std::string kIdle =
    R"({"active":0,"mode":"idle","multi":false,"mute":false,"playing":false,"screen":"live",)"
    R"("screens":[],"t":"state","volume":1.0})";

TEST(TvState, IdleAndTheVolumeLimit) {
  Fixture f;
  EXPECT_EQ(f.state(), kIdle);
  // 130 percent gives the same document as 100, since the volume sent stops at 1.0; below that it
  // is a fraction, as 55 gives 0.55.
  f.a.playback.volume_percent = 130;
  EXPECT_EQ(f.state(), kIdle);
  f.a.playback.volume_percent = 55;
  f.a.ui.guide_open = true;
  EXPECT_NE(f.state().find(R"("screen":"guide")"), std::string::npos);
  // guide_open is still set here, so the page decides first: the guide is reported only on the
  // live page.
  f.a.ui.current_page = Page::Films;
  EXPECT_NE(f.state().find(R"("screen":"home")"), std::string::npos);
  EXPECT_NE(f.state().find(R"("volume":0.55)"), std::string::npos);
}

TEST(TvState, LiveChannel) {
  Fixture f;
  f.play("Bravo", 4);  // past its single source: the index as stored, the first source
  // Bravo is in row 1 of the list and num counts from one, so it is 2. The callback's 3500 ms go
  // out unchanged as liveOffset.
  EXPECT_EQ(f.state([](const mpv::PlayerRef&) { return std::optional<int64_t>(3500); }),
            R"({"active":0,"mode":"live","multi":false,"mute":false,"playing":true,)"
            R"("screen":"live","screens":[{"channel":"Bravo","idx":0,"liveOffset":3500,"logo":"",)"
            R"("num":2,"program":"","sourceIndex":4,"sources":[{"key":null,"keyId":null,)"
            R"("referer":null,"url":"http://example.invalid/Bravo.m3u8","userAgent":null}]}],)"
            R"("t":"state","volume":1.0})");
  // Unknown delay: 12 s.
  EXPECT_NE(f.state().find(R"("liveOffset":12000)"), std::string::npos);
}

TEST(TvState, AdultHiddenWhileRestricted) {
  Fixture f;
  f.a.live.channel_lists.restricted_enabled = true;
  // Setting the flag does not change the list by itself. The rebuild brings the adult channel in,
  // and play() needs it there to find its row.
  catalogo::rebuild_channel_list(f.a.live.channel_lists, {}, nullptr);
  f.play("Noite");
  // Shows first that the channel is visible with the flag on, so the idle state below can only
  // come from switching it off.
  ASSERT_NE(f.state().find(R"("channel":"Noite")"), std::string::npos);
  // Hidden again before the list is rebuilt: left out, and the mode falls back to idle.
  f.a.live.channel_lists.restricted_enabled = false;
  // The list still holds the channel, so the state must check the restriction itself rather than
  // rely on the list being up to date.
  EXPECT_EQ(f.state(), kIdle);
  f.a.live.live_playback->channel_row = 99;  // outside the list
  // Switched on again so that only the row outside the list can be the reason for the idle state.
  f.a.live.channel_lists.restricted_enabled = true;
  EXPECT_EQ(f.state(), kIdle);
}

TEST(TvState, EpisodeFilmAndRadio) {
  Fixture f;
  nucleo::CurrentVod vod;
  vod.key = "filme:Matrix";
  vod.sources = {"http://s/a.mp4", "http://s/b.mp4"};
  vod.source_index = 1;
  // Seconds go out as whole milliseconds: 10.0625 s is 10062.5 ms and is sent as 10062, and 7200.9
  // s becomes 7200900.
  vod.position = 10.0625;
  vod.duration = 7200.9;
  vod.started = true;
  f.a.playback.current_vod = vod;
  EXPECT_EQ(f.state(),
            R"({"active":0,"mode":"vod","multi":false,"mute":false,"playing":true,)"
            R"("screen":"live","screens":[{"channel":"filme:Matrix","idx":0,"liveOffset":0,)"
            R"("logo":"","num":0,"program":"","sourceIndex":1,"sources":[{"key":null,)"
            R"("keyId":null,"referer":null,"url":"http://s/b.mp4","userAgent":null}]}],)"
            R"("t":"state","vod":{"dur":7200900,"key":"filme:Matrix","pos":10062,)"
            R"("subtitle":"","title":"filme:Matrix","url":"http://s/b.mp4"},"volume":1.0})");
  // With an episode set, the series name replaces the key as the title, and season and episode
  // fill the subtitle and the screen's program.
  f.a.playback.current_vod->episode = nucleo::EpisodeContext{"Série", "v", {}, 2, 3};
  // Only two sources exist. The stored index 9 must not read past them, so the vod's url is sent
  // empty.
  f.a.playback.current_vod->source_index = 9;
  f.a.playback.vod_paused = true;
  const std::string episode = f.state();
  EXPECT_NE(episode.find(R"("playing":false)"), std::string::npos);
  EXPECT_NE(episode.find(R"("channel":"Série")"), std::string::npos);
  EXPECT_NE(episode.find(R"("program":"Temporada 2 · Episódio 3")"), std::string::npos);
  EXPECT_NE(episode.find(R"("subtitle":"Temporada 2 · Episódio 3","title":"Série","url":"")"),
            std::string::npos);

  // The film is cleared first, leaving the radio as the only playback. It has no callback here, so
  // it gets the 12000 ms of an unknown delay.
  f.a.playback.current_vod.reset();
  f.a.live.current_radio = reproducao::RadioPlayback{"Rádio X", "http://r/x", std::nullopt};
  EXPECT_EQ(f.state(),
            R"({"active":0,"mode":"radio","multi":false,"mute":false,"playing":false,)"
            R"("screen":"live","screens":[{"channel":"Rádio X","idx":0,"liveOffset":12000,)"
            R"("logo":"","num":0,"program":"Rádio ao vivo","sourceIndex":0,"sources":[{"key":null,)"
            R"("keyId":null,"referer":null,"url":"http://r/x","userAgent":null}]}],)"
            R"("t":"state","volume":1.0})");
}

TEST(TvState, InvalidUtf8NameIsReplacedWhenSent) {
  Fixture f;
  // The lone byte E9 is not valid UTF-8. The list keeps it as it is, which lets play() find the
  // channel by the same bytes.
  catalogo::apply_channel_list(f.a.live.channel_lists, {apoio::channel("Canal\xE9")}, false, {},
                               nullptr);
  f.play("Canal\xE9");
  // The fixture's state() would throw here, because dump() rejects invalid UTF-8 by default;
  // json_text replaces the byte instead.
  const std::string text =
      connect::json_text(controle::build_tv_state(f.a, controle::BehindLiveEdge{}));
  EXPECT_NE(text.find("Canal\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
