// A phone's play requests on placeholders with a pinned clock: how the message becomes a
// request, the look-ups, the waits and the fallback, and the start seek.
#include "controle/pedido_remoto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../nucleo/app_apoio.h"
#include "controle/comandos_celular.h"
#include "nucleo/celular.h"

namespace {

using nlohmann::json;
using nucleo::App;
using nucleo::Page;

// Commands the scripted player was given, joined by "|".
std::vector<std::string>& player_commands() {
  // Shared by the whole process, because the player's library is static and its hook captures
  // nothing. The fixture clears it so that commands from an earlier test are not counted.
  static std::vector<std::string> commands;
  return commands;
}

nucleo::PlayerRef recording_player() {
  // Built on the first call by the lambda run in place, then used by all players made here.
  static const auto library = [] {
    auto l = apoio::quiet_mpv_library();
    l->command = [](mpv_handle*, const char** args) {
      std::string joined;
      // args ends with a null pointer, as mpv's command arrays do. The arguments seek, 90 and
      // absolute are stored as "seek|90|absolute".
      for (; *args; ++args) joined += (joined.empty() ? "" : "|") + std::string(*args);
      player_commands().push_back(joined);
      // Zero is mpv's code for success.
      return 0;
    };
    return l;
  }();
  return apoio::player_over(library, 3000);
}

catalogo::FilmEntry film(std::string name, std::vector<std::string> urls) {
  return {std::move(name), {{"HD", std::move(urls)}}};
}

catalogo::EpisodeEntry episode(uint32_t s, uint32_t e) {
  return {s, e, "", {"http://ep/" + std::to_string(s) + "x" + std::to_string(e)}};
}

// The catalogue has two bases, with A open and nothing loading, so a request for something in A
// can be settled at once. Each search_list row holds a title, its base, its year and whether it is
// a series. Matrix is the one title in B, so asking for it forces a switch of base.
struct Fixture {
  apoio::ClockScope clock;
  apoio::TestApp t;
  App& a = *t.app;
  Fixture() {
    auto& lib = a.library;
    lib.vod_index = {{"A", 10}, {"B", 10}};
    lib.vod_base_key = "A";
    lib.search_list = {{"Matrix", "B", "1999", false},
                       {"Dark", "A", "2017", true},
                       {"Cidade de Deus (2002)", "A", "2002", false},
                       {"Ponte", "A", "", true},
                       {"Nada Aqui", "A", "", false}};
    lib.films = {film("Cidade de Deus (2002)", {"http://a/1", "http://a/2", "http://a/3"}),
                 {"Sem Versões", {}}};
    lib.series_list = {{"Dark", "", 1, 3}};
    lib.loading_flags.vod_list_loading = false;
    a.ui.current_page = Page::Home;
    // Drops what building the app traced, so plays() reports only what the request caused.
    t.take_trace();
    player_commands().clear();
  }
  // Goes through the same entry as a phone's message, so reading the fields, the look-ups and a
  // first attempt to play all happen in this call.
  void send(const json& m) { controle::execute_phone_command(a, "playVod", m); }
  const std::optional<connect::RemotePlayRequest>& waiting() const {
    return a.phone.remote_play_request;
  }
  std::string status() const { return a.ui.status_line ? a.ui.status_line->text : ""; }
  // Taking the trace empties it. Each call therefore reports the plays since the one before, and
  // the other lines are thrown away.
  std::vector<std::string> plays() {
    std::vector<std::string> out;
    for (auto& line : t.take_trace())
      if (line.starts_with("playback.play")) out.push_back(line);
    return out;
  }
};

// How the message names the title, read off the stored request (it waits: its base
// names a list that is loading).
TEST(RemotePlay, TheMessageBecomesARequest) {
  struct Case {
    const char* name;
    json message;
    std::string look_up, letter, title;
    bool is_series;
  };
  // The key's pieces are kind, base, title and year after the prefix, with s for a series and f
  // for a film. The name found in the catalogue is used for the look-up, while a title in the
  // message is kept for display. Where neither key nor letter gives a usable base, the one listed
  // for the title is taken: the numeric letter 7 is ignored and Dark gives A.
  const std::vector<Case> cases = {
      {"a composite series key without the flag",
       {{"key", "quorvex|s|A|Dark|2017"}},
       "Dark",
       "A",
       "Dark",
       true},
      {"the catalogue's spelling through folding",
       {{"key", "quorvex|f|B|MATRÍX|"}, {"title", "Meu Matrix"}},
       "Matrix",
       "B",
       "Meu Matrix",
       false},
      {"the year as a third pass",
       {{"key", "quorvex|f|A|cidade de deus|2002"}},
       "Cidade de Deus (2002)",
       "A",
       "Cidade de Deus (2002)",
       false},
      {"a plain key is the title", {{"key", "Matrix"}}, "Matrix", "B", "Matrix", false},
      {"a base of the index from the key",
       {{"key", "quorvex|s|B|Outro"}},
       "Outro",
       "B",
       "Outro",
       true},
      {"the letter field when the key names none",
       {{"title", "Outro"}, {"letter", " B "}, {"isSeries", true}},
       "Outro",
       "B",
       "Outro",
       true},
      {"a season alone makes a series",
       {{"title", "Dark"}, {"temporada", 2}, {"letter", 7}},
       "Dark",
       "A",
       "Dark",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The lists are emptied and marked as loading so that nothing can be found or given up yet;
    // otherwise the request could be gone before its fields are read.
    f.a.library.films.clear();
    f.a.library.series_list.clear();
    f.a.library.loading_flags.vod_list_loading = true;
    f.send(c.message);
    ASSERT_TRUE(f.waiting());
    EXPECT_EQ(f.waiting()->name, c.look_up);
    EXPECT_EQ(f.waiting()->letter, c.letter);
    EXPECT_EQ(f.waiting()->title, c.title);
    EXPECT_EQ(f.waiting()->is_series, c.is_series);
    EXPECT_EQ(f.a.library.vod_base_key, c.letter);  // switched when it differed
  }
}

// Requests that end at once through the fallback, with the line or the playback it gives.
TEST(RemotePlay, WhatEndsAtOnce) {
  struct Case {
    const char* name;
    json message;
    std::string status;
    std::vector<std::string> plays;
  };
  // Each row ends within the call, leaving a status line, a playback or neither. Keys are split
  // before they are decoded, so AC%7CDC stays one title. A base missing from the index is dropped,
  // and a request with no title at all is called "Vídeo" in the message.
  const std::vector<Case> cases = {
      {"the flag overrides the kind; a series-only title is no film",
       {{"key", "quorvex|s|A|Ponte|"}, {"isSeries", false}},
       "Ponte não foi encontrado no acervo",
       {}},
      {"only the prefix and the kind",
       {{"key", "quorvex|f"}},
       "Vídeo não foi encontrado no acervo",
       {}},
      {"nothing named", json::object(), "Vídeo não foi encontrado no acervo", {}},
      {"an encoded bar stays in its piece",
       {{"key", "quorvex|f||AC%7CDC|"}},
       "AC|DC não foi encontrado no acervo",
       {}},
      {"an unknown base is ignored",
       {{"key", "quorvex|f|../x|Zorro"}},
       "Zorro não foi encontrado no acervo",
       {}},
      {"the phone's address plays under the title",
       {{"title", "Zorro"}, {"url", "https://cdn.example/z.m3u8"}},
       "",
       {"playback.play_vod_source Zorro 1 0"}},
      {"an address that only looks like http is not one",
       {{"title", "Zorro"}, {"url", "httpx/../x"}},
       "Zorro não foi encontrado no acervo",
       {}},
      {"a film without versions ends silently", {{"title", "Sem Versões"}}, "", {}},
      {"an episode missing from the list",
       {{"title", "Dark"}, {"temporada", 9}, {"episodio", 9}},
       "Dark: T9 E9 não está no acervo",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Puts the title in the search list under base A, so that it is found without changing base
    // and ends for lack of versions.
    f.a.library.search_list.push_back({"Sem Versões", "A", "", false});
    // The series is already open with its episodes loaded, so season 9, episode 9 counts as
    // missing instead of being waited for.
    f.a.library.open_series_key = catalogo::SeriesPage{"Dark", 0, {"Dark"}};
    f.a.library.season_episodes = {episode(1, 1)};
    f.send(c.message);
    EXPECT_FALSE(f.waiting());
    EXPECT_EQ(f.status(), c.status);
    EXPECT_EQ(f.plays(), c.plays);
    // None of these requests may switch the base, not even the one that names an unknown base.
    EXPECT_EQ(f.a.library.vod_base_key, "A");
  }
}

TEST(RemotePlay, SourceRotationAndStartTime) {
  struct Case {
    json fonte;
    const char* order;
  };
  // fonte is the index of the source to try first, and the rest follow in a circle: 2 of three
  // gives the third, the first, the second. 1.9 is cut to 1. A negative number, one equal to the
  // count and a string all leave the order unchanged.
  const std::vector<Case> cases = {
      {2, "http://a/3,http://a/1,http://a/2"},   {3, "http://a/1,http://a/2,http://a/3"},
      {0, "http://a/1,http://a/2,http://a/3"},   {-4, "http://a/1,http://a/2,http://a/3"},
      {1.9, "http://a/2,http://a/3,http://a/1"}, {"2", "http://a/1,http://a/2,http://a/3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fonte.dump());
    Fixture f;
    f.send({{"title", "Cidade de Deus (2002)"}, {"fonte", c.fonte}, {"startTime", 0}});
    EXPECT_EQ(f.plays(), std::vector<std::string>{std::string("playback.play_film "
                                                              "Cidade de Deus (2002) ") +
                                                  c.order});
    // A startTime of 0 means the beginning, so no seek is stored.
    EXPECT_FALSE(f.a.playback.remote_start_position);
  }
}

// A film whose base is being switched waits for its list: 25.000 s is not yet a time-out.
TEST(RemotePlay, ABaseSwitchWaitsTwentyFiveSeconds) {
  Fixture f;
  // Base A is open, so naming B starts a switch. The film is looked for in the new list first, and
  // the address is kept for the fallback.
  f.send({{"key", "quorvex|f|B|Matrix|1999"}, {"url", "http://cdn/m.mp4"}});
  EXPECT_EQ(f.a.library.vod_base_key, "B");
  ASSERT_TRUE(f.waiting());
  f.clock.advance(std::chrono::milliseconds(25000));
  controle::resolve_pending_remote_play(f.a);
  // At exactly 25000 ms the request still waits; the millisecond added below takes it past the
  // limit.
  EXPECT_TRUE(f.waiting());
  EXPECT_EQ(f.plays(), std::vector<std::string>{});
  f.clock.advance(std::chrono::milliseconds(1));
  controle::resolve_pending_remote_play(f.a);
  EXPECT_FALSE(f.waiting());
  EXPECT_EQ(f.plays(), std::vector<std::string>{"playback.play_vod_source Matrix 1 0"});
  // What the phone gave is marked so: it opens only through the guarded proxy.
  EXPECT_EQ(f.a.playback.phone_address, "http://cdn/m.mp4");

  // The same request finds its film when the list arrives in time.
  Fixture g;
  g.send({{"key", "quorvex|f|B|Matrix|1999"}, {"url", "http://cdn/m.mp4"}});
  // Stands for the list of base B arriving. The catalogue's own source then wins over the phone's
  // address, which is left unused.
  g.a.library.films = {film("Matrix", {"http://b/m"})};
  controle::resolve_pending_remote_play(g.a);
  EXPECT_FALSE(g.waiting());
  EXPECT_EQ(g.plays(), std::vector<std::string>{"playback.play_film Matrix http://b/m"});
  EXPECT_FALSE(g.a.playback.phone_address);
}

// Without a base, a title no list holds falls back in the first frame nothing loads.
TEST(RemotePlay, WithoutABaseTheFallbackWaitsOnlyForLoading) {
  Fixture f;
  // With no entry for the title there is no base to switch to, so the loading flag is all that
  // holds the request back.
  f.a.library.search_list.clear();
  f.a.library.loading_flags.vod_list_loading = true;
  f.send({{"title", "Zorro"}});
  EXPECT_TRUE(f.waiting());
  controle::resolve_pending_remote_play(f.a);
  EXPECT_TRUE(f.waiting());
  f.a.library.loading_flags.vod_list_loading = false;
  // The clock has not moved: the end of loading is enough, with no time-out involved.
  controle::resolve_pending_remote_play(f.a);
  EXPECT_FALSE(f.waiting());
  EXPECT_EQ(f.status(), "Zorro não foi encontrado no acervo");
}

TEST(RemotePlay, SeriesOpenTheirEpisodesThenPlay) {
  Fixture f;
  f.send({{"title", "Dark"}, {"temporada", 1}, {"episodio", 2}, {"startTime", 90}});
  // The series is opened to load its episodes; the request waits for them.
  ASSERT_TRUE(f.a.library.open_series_key);
  EXPECT_EQ(f.a.library.open_series_key->key, "Dark");
  ASSERT_TRUE(f.waiting());
  // Stands for the load finishing. The episode list was empty until now, which is why the request
  // was kept.
  f.a.library.season_episodes = {episode(1, 1), episode(1, 2)};
  controle::resolve_pending_remote_play(f.a);
  EXPECT_FALSE(f.waiting());
  EXPECT_EQ(f.plays(),
            std::vector<std::string>{"playback.play_episode_with_preferred_source Dark"});
  ASSERT_TRUE(f.a.playback.remote_start_position);
  // The trace line names only the series, so the stored title is what shows that season 1, episode
  // 2 was chosen. The start time is tied to that title and waits for it to play.
  EXPECT_EQ(f.a.playback.remote_start_position->first, "Dark · T1 E2");

  // A section's series carries its episodes; without an episode number it opens the page.
  Fixture g;
  // Section lists are indexed by page and hold each series together with its episodes, so there is
  // nothing to load and the request is settled in the same call.
  g.a.library.section_lists[static_cast<uint8_t>(Page::Animes)] = {
      {{"Naruto", "", 0, 1}, {episode(1, 1)}}};
  g.send({{"title", "Naruto"}, {"isSeries", true}, {"temporada", 1}});
  EXPECT_FALSE(g.waiting());
  // A season without an episode does not pick one to play; the series page is opened instead.
  EXPECT_EQ(g.a.ui.current_page, Page::Series);
  ASSERT_TRUE(g.a.library.open_series_key);
  EXPECT_EQ(g.a.library.open_series_key->key, "Naruto");
  EXPECT_EQ(g.plays(), std::vector<std::string>{});
}

TEST(RemotePlay, TheStartSeekWaitsForItsTitle) {
  Fixture f;
  f.a.playback.main_player = recording_player();
  // Zorro is not in the catalogue, so the phone's address is played and 90 seconds are stored
  // under that title.
  f.send({{"title", "Zorro"}, {"url", "http://cdn/z.mp4"}, {"startTime", 90}});
  // The placeholder does not play: the title is put on screen by hand.
  nucleo::CurrentVod vod;
  // The seek is applied only to the title it was stored for, so the key has to be the same.
  vod.key = "Zorro";
  f.a.playback.current_vod = vod;
  controle::resolve_pending_remote_play(f.a);
  EXPECT_TRUE(f.a.playback.remote_start_position);  // not started yet
  EXPECT_TRUE(player_commands().empty());
  // Seeking waits for playback to have started; this is the change that lets the next step
  // through.
  f.a.playback.current_vod->started = true;
  controle::resolve_pending_remote_play(f.a);
  EXPECT_FALSE(f.a.playback.remote_start_position);
  EXPECT_EQ(player_commands(), std::vector<std::string>{"seek|90|absolute"});
  ASSERT_TRUE(f.a.playback.current_vod->resume_seek);  // the progress tick waits for it

  // Forgotten when another title comes first, and kept while addresses are resolved.
  f.a.playback.remote_start_position = std::make_pair(std::string("Zorro"), 90.0);
  f.a.playback.current_vod.reset();
  // While a key is being resolved there is no current title, and the stored position must survive
  // that gap.
  f.a.playback.pending_resolution_key = "filme:Zorro";
  controle::resolve_pending_remote_play(f.a);
  EXPECT_TRUE(f.a.playback.remote_start_position);
  f.a.playback.pending_resolution_key.reset();
  vod.key = "Outro";
  // Another title has started, so the position is dropped; otherwise it could be applied to the
  // wrong video.
  vod.started = true;
  f.a.playback.current_vod = vod;
  controle::resolve_pending_remote_play(f.a);
  EXPECT_FALSE(f.a.playback.remote_start_position);
  // Still the one seek from before: dropping the position sends nothing to the player.
  EXPECT_EQ(player_commands().size(), 1u);
}

// The frame's phone step: a message executes, and the request it leaves advances in later
// frames, also while the link is off.
TEST(RemotePlay, TheFrameStepCarriesTheRequest) {
  // Passes the two phone calls to the real code and leaves the rest empty, so the frame step can
  // be run without a web server or key handling.
  struct Remote final : nucleo::RemotePort {
    void typeahead_push_char(App&, char) override {}
    void handle_key_action(App&, nucleo::Key, uint8_t) override {}
    void start_web_remote_server_once(nucleo::WorkerSender) override {}
    void execute_phone_command(App& a, const std::string& t, const json& m) override {
      controle::execute_phone_command(a, t, m);
    }
    void resolve_pending_remote_play(App& a) override { controle::resolve_pending_remote_play(a); }
  };
  apoio::ClockScope clock;
  apoio::TestApp t([](nucleo::Services& s) { s.remote = std::make_unique<Remote>(); });
  App& a = *t.app;
  a.library.vod_index = {{"A", 1}, {"B", 1}};
  a.library.search_list = {{"Matrix", "B", "", false}};
  // Queued like a message from the link; the next frame step takes it from there and executes it.
  a.phone.phone_events.push(
      connect::PhoneMessage{"playMedia", {{"t", "playMedia"}, {"title", "Matrix"}}});
  nucleo::process_remote_commands(a);
  ASSERT_TRUE(a.phone.remote_play_request);
  // The film list arrives between two frames. No new message is queued, so the second step can
  // only be advancing the stored request.
  a.library.films = {film("Matrix", {"http://b/m"})};
  t.take_trace();
  nucleo::process_remote_commands(a);
  EXPECT_FALSE(a.phone.remote_play_request);
  std::vector<std::string> plays;
  for (auto& line : t.take_trace())
    if (line.starts_with("playback.play")) plays.push_back(line);
  EXPECT_EQ(plays, std::vector<std::string>{"playback.play_film Matrix http://b/m"});
}

TEST(RemotePlay, SplitAndDecode) {
  using V = std::vector<std::string>;
  // Splitting comes before decoding, so an encoded bar stays inside its piece. Empty pieces at the
  // end are kept, which keeps the positions in a key fixed.
  EXPECT_EQ(controle::split_and_decode("a|b%7Cc||", '|'), (V{"a", "b|c", "", ""}));
  // Empty text gives one empty piece rather than none, so the first piece can be read without
  // checking the size.
  EXPECT_EQ(controle::split_and_decode("", '|'), V{""});
  EXPECT_EQ(controle::split_and_decode("%", '|'), V{"%"});
}

}  // namespace
