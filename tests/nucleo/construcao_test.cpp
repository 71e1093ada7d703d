// Building the App: the start-up order, the settings files, the opening video, the start
// page and the initial values.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "nucleo/abertura.h"
#include "nucleo/troca_tela.h"
#include "plataforma/pastas.h"

using namespace nucleo;
using apoio::EnvScope;
using apoio::TestApp;
namespace fs = std::filesystem;

namespace {

// A playback engine whose players can be made, recording what the core asks of them.
class WorkingPlayback : public PlaybackPort {
 public:
  // on_create runs inside create_player, before the call is recorded, which lets a test look at
  // the state of the disk at the very moment a player is made.
  explicit WorkingPlayback(CallTrace* t, std::function<void()> on_create = {})
      : t_(t), on_create_(on_create) {}
  std::string resolve_libmpv_path() override { return "libmpv.so.2"; }
  tl::expected<PlayerRef, std::string> create_player(const std::string&, UpscalingMode m,
                                                     bool pt) override {
    if (on_create_) on_create_();
    // The mode is written as its enum number; in the lists expected below, 0 stands for Off and 1
    // for Hd.
    t_->push_back("create_player " + std::to_string(int(m)) + (pt ? " pass-through" : ""));
    return apoio::fake_player();
  }
  void set_property_string(const PlayerRef&, const std::string& n, const std::string& v) override {
    t_->push_back(n + "=" + v);
  }
  void loadfile(const PlayerRef&, const std::string& p) override { t_->push_back("loadfile " + p); }
  // From here on the calls leave no trace, so the expected lists name just player creations,
  // properties and loaded files.
  void run_command(const PlayerRef&, const std::vector<std::string>&) override {}
  void set_sub_delay(const PlayerRef&, double) override {}
  void start_disabled_server_poller(WorkerSender) override {}
  void open_live_channel(App&, uint64_t, uint64_t, bool) override {}
  void take_best_source_answer(App&, const BestSourceChosen&) override {}
  void autoplay_last_channel(App&) override {}
  void toggle_pause(App&) override {}
  bool player_events_and_watchdogs(App&) override { return false; }
  void paint_video(App&) override {}

 private:
  // Borrowed: the test's list has to outlive the App that owns this engine, so it is declared
  // first.
  CallTrace* t_;
  std::function<void()> on_create_;
};

// Refuses to start and says it is not running; the other methods give empty answers, just enough
// for an App to be built around it.
class FailingPhoneLink : public PhoneLinkPort {
 public:
  tl::expected<void, std::pair<uint16_t, std::string>> start_phone_link(
      PhoneEvents, std::function<void()>) override {
    return tl::unexpected(std::pair<uint16_t, std::string>{8999, "Address already in use"});
  }
  bool running() override { return false; }
  void answer_pairing_request(uint64_t, bool) override {}
  std::vector<connect::PhoneAudioChoice> phone_audio_choices() override { return {}; }
  void set_playing_players(std::vector<connect::PlayingPlayer>) override {}
  void offer_text_request(std::optional<connect::TextRequest>) override {}
  void push_phone_state(bool) override {}
  bool any_phone_approved() override { return false; }
  reproducao::PhoneLinkHooks& hooks() override { return no_link_; }

 private:
  reproducao::NoPhoneLink no_link_;
};

}  // namespace

// Compares the whole trace, so an added, missing or moved call fails the test. The switches are
// cleared because one inherited from the shell would drop steps, and QUORV_ABA asks for the radios
// page, which accounts for the set_screen call at the end.
TEST(Construction, RunsItsStepsInOrder) {
  EnvScope env{{"QUORV_SEM_ABERTURA", std::nullopt},
               {"QUORV_FOTO", std::nullopt},
               {"QUORVEX_SEM_CONNECT", std::nullopt},
               {"QUORV_SEM_TELEMETRIA", std::nullopt},
               {"QUORV_ABA", "radios"}};
  reset_telemetry_for_tests();  // telemetry starts once per process
  TestApp t;
  auto& trace = t.trace;
  // Steps 7 and 8 (device id, marker) show up as files between step 6 and step 9.
  EXPECT_TRUE(fs::exists(t.data.data_folder() / "aparelho.txt"));
  EXPECT_TRUE(fs::exists(t.data.data_folder() / "app-rodando.flag"));
  // The placeholder engine makes no player, yet the steps after it still run and the opening tries
  // for a player of its own. A change in the start-up order has to be repeated here.
  std::vector<std::string> expected = {
      "remote.start_web_remote_server_once",  // right after the worker channel
      "gui.install_fonts_and_theme",
      "playback.resolve_libmpv_path",
      "playback.create_player",
      "catalogue.load_catalogue_file catalogo.txt",
      "catalogue.load_catalogue_file restritos.txt",
      "catalogue.start_catalogue_refresh catalogo.txt",
      "catalogue.start_catalogue_refresh restritos.txt",
      "catalogue.start_catalogue_refresh catalogo-extra.txt",
      "catalogue.start_custom_m3u",
      "core.start_background_update_check",
      "playback.start_disabled_server_poller",
      "catalogue.start_vod_index",
      "catalogue.load_catalogue_file catalogo-extra.txt",
      "playback.resolve_libmpv_path",  // the opening's own player
      "playback.create_player",
      "phone.start_phone_link",
      "catalogue.start_image_loaders",
      "catalogue.rebuild_channel_list",
      "core.set_screen 10",
  };
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(t.app->ui.current_page, Page::Radios);
}

TEST(Construction, TelemetryAndTheMarkerComeAfterThePlayerAndBeforeTheLists) {
  // The opening is switched off so that only one player is made. Its own player comes after both
  // files are written, so a second run of the callback would set the flags back to true and fail
  // the test.
  EnvScope env{{"QUORV_SEM_TELEMETRIA", std::nullopt}, {"QUORV_SEM_ABERTURA", "1"}};
  reset_telemetry_for_tests();
  // Both start as true, so the checks also fail if no player is ever made and the callback never
  // runs.
  bool device_id_before_player = true, marker_before_player = true;
  TestApp t([&](Services& s) {
    // This runs while t is still under construction, and works only as long as TestApp builds its
    // trace before the App.
    s.playback = std::make_unique<WorkingPlayback>(&t.trace, [&] {
      device_id_before_player = fs::exists(plataforma::data_folder() / "aparelho.txt");
      marker_before_player = fs::exists(plataforma::data_folder() / "app-rodando.flag");
    });
  });
  EXPECT_FALSE(device_id_before_player);
  EXPECT_FALSE(marker_before_player);
  EXPECT_TRUE(fs::exists(t.data.data_folder() / "aparelho.txt"));
  EXPECT_EQ(apoio::read_all(t.data.data_folder() / "app-rodando.flag"), "1");
  // Telemetry state belongs to the process and not to the App, so it is read under its own mutex.
  std::lock_guard lock(telemetry_mutex());
  EXPECT_TRUE(telemetry_state().device_id);
}

TEST(Construction, ASoftwareRendererStartsWithoutUpscalingUnlessTheUserChose) {
  const struct {
    std::optional<std::string> file;
    std::string_view renderer;
    UpscalingMode level;
    bool reason;
    bool deband_off;  // the renderer alone decides: no saved choice brings it back
  } cases[] = {
      {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", UpscalingMode::Off, true, true},
      {"medio", "softpipe", UpscalingMode::Off, true, true},
      {std::nullopt, "SwiftShader Device (LLVM 10.0.0)", UpscalingMode::Off, true, true},
      {"hd", "llvmpipe (LLVM 15.0.6, 256 bits)", UpscalingMode::Hd, false, true},  // saved: wins
      {"4k", "llvmpipe", UpscalingMode::Ultra, false, true},
      {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", UpscalingMode::Hd, false, false},
      {std::nullopt, "", UpscalingMode::Hd, false, false},  // unknown
  };
  for (const auto& c : cases) {
    // The reason is set only when the renderer, and not the user, decided the level. On softpipe
    // the saved "medio" is no known level and counts as no choice, which gives Off with a reason;
    // on llvmpipe the saved "hd" is kept and gives Hd without one.
    auto [level, reason] = starting_upscaling(c.file, c.renderer);
    EXPECT_EQ(level, c.level) << c.renderer;
    EXPECT_EQ(reason.has_value(), c.reason) << c.renderer;
    if (reason) {
      // The reason has to contain the renderer's name up to the first " (": "llvmpipe (LLVM
      // 15.0.6, 256 bits)" is looked for as "llvmpipe". For a name without that part, such as
      // "softpipe", find gives npos and substr keeps it whole.
      EXPECT_NE(reason->find(c.renderer.substr(0, c.renderer.find(" ("))), std::string::npos)
          << *reason;
    }
    const auto deband = deband_off_reason(c.renderer);
    EXPECT_EQ(deband.has_value(), c.deband_off) << c.renderer;
    if (deband) {
      // Here the full sentence is compared, so a change of wording in deband_off_reason has to be
      // made in this test too.
      EXPECT_EQ(*deband, "Desligado: sem GPU (" +
                             std::string(c.renderer.substr(0, c.renderer.find(" ("))) +
                             "), para o vídeo não atrasar");
    }
  }
}

// Level words are matched in lower case after the white space around them is cut: " ultra \n"
// gives Ultra just as "4k" does, while "4K" and "Off" are unknown and fall back to Hd. An unknown
// word is therefore never an error.
TEST(Construction, SettingsFilesGiveTheLevelAndPassThrough) {
  const struct {
    std::optional<std::string> file;
    UpscalingMode level;
  } levels[] = {
      {std::nullopt, UpscalingMode::Hd}, {"", UpscalingMode::Hd},
      {"off", UpscalingMode::Off},       {"hd", UpscalingMode::Hd},
      {"4k", UpscalingMode::Ultra},      {" ultra \n", UpscalingMode::Ultra},
      {"4K", UpscalingMode::Hd},         {"Off", UpscalingMode::Hd},
      {"medio", UpscalingMode::Hd},
  };
  for (const auto& c : levels)
    EXPECT_EQ(upscaling_from_setting(c.file), c.level) << c.file.value_or("(missing)");
  // Pass-through has to be asked for: "on", with or without a line end, turns it on, and "ON"
  // leaves it off like a missing file.
  const struct {
    std::optional<std::string> file;
    bool on;
  } pass[] = {{std::nullopt, false}, {"on", true},   {"on\n", true},
              {"ON", false},         {"off", false}, {"", false}};
  for (const auto& c : pass)
    EXPECT_EQ(pass_through_from_setting(c.file), c.on) << c.file.value_or("(missing)");

  // Read from the data folder when the App is built, invalid UTF-8 giving the default.
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  // The list and the data folder are declared before the App, so they are still there while the
  // App is destroyed at the end of the test.
  CallTrace created;
  apoio::DataFolderScope data;
  apoio::write_all(plataforma::data_folder() / "super-resolucao.txt", "off");
  apoio::write_all(plataforma::data_folder() / "audio-pass-through.txt", "on\r\n");
  auto s = placeholder_services(std::make_unique<HeadlessGui>());
  s.playback = std::make_unique<WorkingPlayback>(&created);
  auto app = create_app_state(std::move(s));
  EXPECT_EQ(app->playback.upscaling_mode, UpscalingMode::Off);
  EXPECT_TRUE(app->playback.audio_pass_through);
  // One entry proves two things: both files were read before the player was made, and both values
  // reached it, 0 for Off and the pass-through mark.
  EXPECT_EQ(created, std::vector<std::string>{"create_player 0 pass-through"});
  EXPECT_TRUE(app->playback.main_player);
  EXPECT_FALSE(app->playback.player_error);

  // The bytes 0xff and 0xfe never occur in valid UTF-8, so the file is dropped as a whole and the
  // readable "off" behind them doesn't count. The second escape ends at the "o", which is no hex
  // digit.
  apoio::write_all(plataforma::data_folder() / "super-resolucao.txt", "\xff\xfeoff");
  EXPECT_EQ(upscaling_from_setting(std::nullopt), UpscalingMode::Hd);
  auto app2 = create_app_state(placeholder_services(std::make_unique<HeadlessGui>()));
  EXPECT_EQ(app2->playback.upscaling_mode, UpscalingMode::Hd);
}

// A failed player is not fatal: the App keeps the message in player_error, skips the opening and
// still has its worker channel.
TEST(Construction, WithoutAPlayerTheAppStillStarts) {
  EnvScope env{{"QUORV_SEM_ABERTURA", std::nullopt}, {"QUORV_FOTO", std::nullopt}};
  TestApp t;
  EXPECT_FALSE(t.app->playback.main_player);
  ASSERT_TRUE(t.app->playback.player_error);
  EXPECT_FALSE(t.app->playback.player_error->empty());
  EXPECT_EQ(t.app->opening_video.phase, kOpeningNone);
  EXPECT_TRUE(t.app->worker_sender);
}

TEST(Construction, OpeningVideoStartsMutedFromTheTemporaryClip) {
  EnvScope env{{"QUORV_SEM_ABERTURA", std::nullopt}, {"QUORV_FOTO", std::nullopt}};
  apoio::ClockScope clock;
  CallTrace player_calls;
  TestApp t([&](Services& s) { s.playback = std::make_unique<WorkingPlayback>(&player_calls); });
  fs::path clip = t.data.root() / "quorvex-abertura.mp4";
  // The first creation is the main player at the default Hd, the second the opening's own, made
  // without upscaling. Its properties are set before loadfile, so the clip is already muted and
  // without an audio track when it starts.
  std::vector<std::string> expected = {
      "create_player 1", "create_player 0",          "mute=yes", "aid=no", "panscan=1.0",
      "keep-open=yes",   "loadfile " + clip.string()};
  EXPECT_EQ(player_calls, expected);
  EXPECT_EQ(fs::file_size(clip), opening_clip().size());
  const auto& o = t.app->opening_video;
  EXPECT_EQ(o.phase, kOpeningPlaying);
  EXPECT_FALSE(o.position_seen);
  // Exact equality works because the test clock stands still between the building of the App and
  // this line.
  EXPECT_EQ(o.phase_time, plataforma::monotonic_now());
  EXPECT_TRUE(o.player);
}

// Size is the only thing compared for a file of the user's own: one filled with "x" is kept as
// long as its length matches, and a shorter one is written anew.
TEST(Construction, OpeningClipIsRewrittenOnlyWhenItsSizeDiffers) {
  apoio::TempDir dir;
  fs::path clip = dir.path() / "quorvex-abertura.mp4";
  std::string same_size(opening_clip().size(), 'x');
  apoio::write_all(clip, same_size);
  ASSERT_TRUE(ensure_opening_clip(clip));
  EXPECT_EQ(apoio::read_all(clip), same_size) << "a file of the clip's size is used as it is";
  apoio::write_all(clip, "short");
  ASSERT_TRUE(ensure_opening_clip(clip));
  auto bytes = apoio::read_all(clip);
  ASSERT_EQ(bytes.size(), opening_clip().size());
  // An MP4 file begins with a box whose first four bytes are its length and the next four its
  // type, hence the offset of 4.
  EXPECT_EQ(bytes.substr(4, 4), "ftyp") << "an MP4 file";
  // The missing folder is not created; the failure is returned to the caller.
  EXPECT_FALSE(ensure_opening_clip(dir.path() / "missing-folder" / "x.mp4"));
}

TEST(Construction, OpeningClipOfTheRightSizeIsTakenOnlyWhenItIsOurOwnFile) {
  // The temporary folder is shared with other users: a file of the clip's size that
  // anyone else could have put there, or can still change, is replaced.
  apoio::TempDir dir;
  const std::string same_size(opening_clip().size(), 'x');
  // Size alone can't tell the clip from the filler, which is made equally long on purpose; the
  // type at offset 4 can, since the filler has "xxxx" there.
  auto is_clip = [](const fs::path& p) {
    const auto bytes = apoio::read_all(p);
    return bytes.size() == opening_clip().size() && bytes.substr(4, 4) == "ftyp";
  };

  // The target has the right size and belongs to the test's user, so the link itself is what must
  // lead to the replacement. Writing through it would destroy a file elsewhere, which is why the
  // target is read again at the end.
  const fs::path elsewhere = dir.path() / "alheio.bin";
  apoio::write_all(elsewhere, same_size);
  const fs::path link = dir.path() / "link.mp4";
  fs::create_symlink(elsewhere, link);
  ASSERT_TRUE(ensure_opening_clip(link));
  EXPECT_FALSE(fs::is_symlink(link)) << "a link is replaced, not followed";
  EXPECT_TRUE(is_clip(link));
  EXPECT_EQ(apoio::read_all(elsewhere), same_size) << "the link's target is left alone";

  // Again the right size and the user's own file; the write permission added for group and others
  // is what rules it out.
  const fs::path open_to_all = dir.path() / "aberto.mp4";
  apoio::write_all(open_to_all, same_size);
  fs::permissions(open_to_all, fs::perms::others_write | fs::perms::group_write,
                  fs::perm_options::add);
  ASSERT_TRUE(ensure_opening_clip(open_to_all));
  EXPECT_TRUE(is_clip(open_to_all));

  if (::geteuid() == 0) {  // only root can hand a file to another user
    const fs::path foreign = dir.path() / "outro.mp4";
    apoio::write_all(foreign, same_size);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(ensure_opening_clip(foreign));
    EXPECT_TRUE(is_clip(foreign));
  }
}

TEST(Construction, NoOpeningVideoInScreenshotModeOrWhenSwitchedOff) {
  for (const char* var : {"QUORV_SEM_ABERTURA", "QUORV_FOTO"}) {
    // Both variables are cleared first and the last entry sets the one under test, so each round
    // shows that a single switch is enough.
    EnvScope env{{"QUORV_SEM_ABERTURA", std::nullopt}, {"QUORV_FOTO", std::nullopt}, {var, ""}};
    CallTrace player_calls;
    TestApp t([&](Services& s) { s.playback = std::make_unique<WorkingPlayback>(&player_calls); });
    // The main player is still made; what must be absent is the second creation, the opening's.
    EXPECT_EQ(player_calls, std::vector<std::string>{"create_player 1"}) << var;
    EXPECT_EQ(t.app->opening_video.phase, kOpeningNone) << var;
  }
}

// Unlike the upscaling setting, the word is neither trimmed nor matched loosely: " filmes" and
// "filmes\n" give no page. Live and favourites can't be asked for by "aovivo" or "favoritos"
// either.
TEST(Construction, StartPageWordsAreExact) {
  const struct {
    const char* word;
    std::optional<Page> page;
  } cases[] = {
      {"inicio", Page::Home},    {"filmes", Page::Films},      {"series", Page::Series},
      {"eventos", Page::Events}, {"ondemand", Page::OnDemand}, {"radios", Page::Radios},
      {"buscar", Page::Search},  {"ajustes", Page::Settings},  {"Filmes", std::nullopt},
      {" filmes", std::nullopt}, {"filmes\n", std::nullopt},   {"", std::nullopt},
      {"aovivo", std::nullopt},  {"favoritos", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(start_page_from(c.word), c.page) << '"' << c.word << '"';

  EnvScope env{{"QUORV_ABA", "Filmes"}, {"QUORV_SEM_ABERTURA", "1"}};
  TestApp t;
  // An unknown word leaves the App on the live page without an error.
  EXPECT_EQ(t.app->ui.current_page, Page::Live);
  // Searching backwards from position 0 can match only at the start of the string, so this turns
  // down a set_screen call with any page number.
  for (const auto& call : t.trace) EXPECT_EQ(call.rfind("core.set_screen", 0), std::string::npos);
}

TEST(Construction, PhoneLinkFailureIsReportedAndSwitchingItOffSkipsIt) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"},
               {"QUORV_SEM_TELEMETRIA", std::nullopt},
               {"QUORVEX_SEM_CONNECT", std::nullopt}};
  // The count below has to be exactly 1, so errors noted by earlier tests in the same process must
  // be gone first.
  reset_telemetry_for_tests();
  {
    TestApp t([](Services& s) { s.phone = std::make_unique<FailingPhoneLink>(); });
    // Declared after t, so it is released before the App is destroyed at the end of the block.
    std::lock_guard lock(telemetry_mutex());
    EXPECT_EQ(telemetry_state().error_count, 1u);
  }
  // Laid over the first scope, which had cleared this variable, for the rest of the test.
  EnvScope off{{"QUORVEX_SEM_CONNECT", ""}};
  TestApp t;
  for (const auto& call : t.trace) EXPECT_NE(call, "phone.start_phone_link");
  // Leaving the step out must not queue an event for the frame either.
  EXPECT_FALSE(t.app->phone.phone_events.try_pop());
}

TEST(Construction, FieldsStartAtTheirValues) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  // Holds the time still, so the moments stamped during the build can be compared exactly with a
  // now read afterwards; on a running clock they would differ by the time the build took.
  apoio::ClockScope clock;
  TestApp t;
  const App& a = *t.app;
  auto now = plataforma::monotonic_now();
  EXPECT_EQ(a.ui.overlay_until, now + std::chrono::seconds(6));
  EXPECT_EQ(a.last_update_check, now);
  EXPECT_EQ(a.last_progress_save, now);
  EXPECT_EQ(a.phone.last_phone_state_push, now);
  EXPECT_EQ(a.live.typeahead.at, now);
  EXPECT_EQ(a.playback.volume_percent, 100);
  EXPECT_EQ(a.playback.playback_speed, 1.0f);
  EXPECT_EQ(a.library.vod_base_key, "A");
  EXPECT_EQ(a.ui.grid_columns, 5u);
  EXPECT_TRUE(a.ui.channel_list_shown);
  EXPECT_EQ(a.ui.current_page, Page::Live);
  EXPECT_EQ(a.data_generation, 0u);
  EXPECT_TRUE(a.library.images.queue);
  EXPECT_FALSE(a.sports.loading);
}

TEST(Construction, CachedListsAndRadiosAreRead) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::DataFolderScope data;
  // The blank line in the middle gives no empty favourite, and the last name counts without a line
  // end after it.
  apoio::write_all(plataforma::data_folder() / "favoritos.txt", "Canal A\n\nCanal B");
  apoio::write_all(plataforma::data_folder() / "favoritos-vod.txt", "Filme X");
  apoio::write_all(plataforma::data_folder() / "radios.txt", "Rádio|http://r|http://l.png");
  CallTrace trace;
  auto app = create_app_state(placeholder_services(std::make_unique<HeadlessGui>(), &trace));
  EXPECT_EQ(app->live.channel_lists.favourites, (std::vector<std::string>{"Canal A", "Canal B"}));
  EXPECT_EQ(app->library.favourite_titles, std::vector<std::string>{"Filme X"});
  // The radio entries are gathered by the catalogue service, so the test looks for the call,
  // wherever it comes in the trace, and not for the entries.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "catalogue.collect_radio_entries"), trace.end());
}

// A title favourite marked in one run is there in the next; marking it again removes it.
TEST(Construction, TitleFavouritesSurviveARestart) {
  EnvScope env{{"QUORV_SEM_ABERTURA", "1"}};
  apoio::DataFolderScope data;
  {
    // This App is gone before the second one is built, so the second can have the titles only from
    // the data folder, which both share.
    auto app = create_app_state(placeholder_services(std::make_unique<HeadlessGui>()));
    save_vod_favourites(*app, "Filme A");
    save_vod_favourites(*app, "Série B");
    // The second mark of the same title takes it out. The list goes from A to A, B, then to B
    // alone, and new titles join at the end, giving B, C.
    save_vod_favourites(*app, "Filme A");
    save_vod_favourites(*app, "Filme C");
    EXPECT_EQ(app->library.favourite_titles, (std::vector<std::string>{"Série B", "Filme C"}));
  }
  // One title per line in the order of the list, with no line end after the last.
  EXPECT_EQ(apoio::read_all(plataforma::data_folder() / "favoritos-vod.txt"), "Série B\nFilme C");
  auto next = create_app_state(placeholder_services(std::make_unique<HeadlessGui>()));
  EXPECT_EQ(next->library.favourite_titles, (std::vector<std::string>{"Série B", "Filme C"}));
}
