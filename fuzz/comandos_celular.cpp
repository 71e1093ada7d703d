// A paired phone's commands, as the session parses them, run on an App with a small
// catalogue: no command faults; every address a play request hands to playback is an
// http(s) one from the catalogue or the phone; a play request never outlives its 25 s;
// the television state that follows dumps as valid UTF-8. The input is one message or an
// array of messages, run in order.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/texto.h"
#include "comum.h"
#include "connect/ligacao.h"
#include "controle/comandos_celular.h"
#include "controle/digitacao.h"
#include "controle/estado_tv.h"
#include "controle/pedido_remoto.h"
#include "controle/teclas_acao.h"
#include "nucleo/app.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "reproducao/resolvedor.h"

namespace {

using nucleo::App;

// Ends the run through fuzz::check when the address fails the test. The OnDemand overrides below
// call it on the lists they are handed, so a command that passes on a bad address stops the run at
// the moment of the hand-over, before any later step can hide it.
void check_address(const std::string& url) {
  fuzz::check(reproducao::is_outside_stream_address(url), "a played address that is not http(s)");
}

// The ports the commands reach, doing nothing beyond what the App's own records need.
class Gui final : public nucleo::GuiPort {
 public:
  // Returns a callable that does nothing rather than an empty std::function, because calling an
  // empty one throws std::bad_function_call.
  std::function<void()> waker() override {
    return [] {};
  }
  void request_repaint_after(std::chrono::milliseconds) override {}
  void install_fonts_and_theme() override {}
  nucleo::TextureHandle upload_texture(const std::string&, const nucleo::DecodedImage&) override {
    return {};
  }
  void inject_key(nucleo::Key) override {}
  void inject_text(const std::string&) override {}
  bool text_field_focused() override { return false; }
  void clear_focus() override {}
  float pixels_per_point() override { return 1; }
  float screen_width_points() override { return 1280; }
  float native_pixels_per_point() override { return 1; }
  float zoom() override { return 1; }
  void set_zoom(float) override {}
  void set_window_drag(bool) override {}
  void hide_pointer_this_frame() override {}
};

class Playback final : public nucleo::PlaybackPort {
 public:
  std::string resolve_libmpv_path() override { return {}; }
  // Every attempt fails with an error value, so no player exists during a run and code that asks
  // for one has to take its error branch.
  tl::expected<nucleo::PlayerRef, std::string> create_player(const std::string&,
                                                             nucleo::UpscalingMode, bool) override {
    return tl::unexpected(std::string("no player"));
  }
  void set_property_string(const nucleo::PlayerRef&, const std::string&,
                           const std::string&) override {}
  void loadfile(const nucleo::PlayerRef&, const std::string&) override {}
  void run_command(const nucleo::PlayerRef&, const std::vector<std::string>&) override {}
  void set_sub_delay(const nucleo::PlayerRef&, double) override {}
  void start_disabled_server_poller(nucleo::WorkerSender) override {}
  void open_live_channel(App& app, uint64_t row, uint64_t source, bool) override {
    // The row has to be checked before the source: the next line indexes the channel list with it,
    // and fuzz::check aborts before a bad row gets there. With the list from make_app, row 1 holds
    // three sources, so source 2 passes and source 3 stops the run.
    fuzz::check(row < app.live.channels().size(), "a channel row outside the list");
    fuzz::check(source < app.live.channels()[row].sources.size(), "a source outside the channel");
  }
  void take_best_source_answer(App&, const nucleo::BestSourceChosen&) override {}
  void autoplay_last_channel(App&) override {}
  void toggle_pause(App&) override {}
  bool player_events_and_watchdogs(App&) override { return false; }
  void paint_video(App&) override {}
};

class OnDemand final : public nucleo::OnDemandPort {
 public:
  void play_pending_vod_request(App&) override {}
  void play_vod_source(App&, const std::string&, std::vector<std::string> sources, size_t index,
                       bool) override {
    // This also rejects an empty list, since no index is below a size of 0.
    fuzz::check(index < sources.size(), "a source index outside the list");
    for (const auto& s : sources) check_address(s);
  }
  void start_resolved_film(App&, const std::string&, std::vector<std::string>) override {}
  void play_series_episode(App&, const std::string&, const nucleo::SeasonEpisodeEntry&,
                           const std::vector<nucleo::SeasonEpisodeEntry>&,
                           std::vector<std::string>) override {}
  void report_vod_sources_exhausted(App&, const std::string&, size_t) override {}
  void start_subtitle_download(App&, const nucleo::SubtitleOffer&) override {}
  void play_film(App&, const std::string&, std::vector<std::string> sources) override {
    // The count is tied to make_app, where the one film with addresses has exactly three. Give
    // that film another number of addresses and this check must change with it. A film without
    // addresses, such as "Vazio", must not be handed over here at all.
    fuzz::check(sources.size() == 3, "a film lost or gained addresses");
    for (const auto& s : sources) check_address(s);
  }
  void play_episode_with_preferred_source(App&, const std::string&,
                                          const nucleo::SeasonEpisodeEntry& entry,
                                          std::vector<nucleo::SeasonEpisodeEntry>) override {
    // No count is checked here because the episodes differ: in make_app, Naruto's first has one
    // address and its second has two. An empty list passes.
    for (const auto& s : entry.urls) check_address(s);
  }
  void play_selected_episode(App&) override {}
  bool play_next_episode(App&) override { return false; }
  void open_saved_title(App&, const nucleo::SavedTitleRef&) override {}
  void player_event(App&, nucleo::PlayerEvent) override {}
  bool start_watchdog(App&, nucleo::Instant) override { return false; }
  bool position_step(App&) override { return false; }
};

class Remote final : public nucleo::RemotePort {
 public:
  void typeahead_push_char(App& app, char c) override {
    // The step through unsigned char matters where char is signed: byte 0xE9 would otherwise be
    // negative and widen to 0xFFFFFFE9 instead of 0xE9.
    controle::typeahead_push_char(app, static_cast<char32_t>(static_cast<unsigned char>(c)));
  }
  void handle_key_action(App& app, nucleo::Key k, uint8_t m) override {
    controle::handle_key_action(app, k, m);
  }
  void start_web_remote_server_once(nucleo::WorkerSender) override {}
};

// Only the screen change is real, so a command that moves between pages leaves the App as it would
// in use; the other steps do nothing.
class Core final : public nucleo::CoreStepsPort {
 public:
  void set_screen(App& app, nucleo::Page page) override { nucleo::set_screen(app, page); }
  void channel_number_commit(App&) override {}
  void screenshot_step(App&) override {}
  void draw_status_line(App&) override {}
  void draw_shortcuts_window(App&) override {}
  void draw_update_notice(App&) override {}
  void draw_phone_permission_window(App&) override {}
};

// Builds a channel whose source addresses differ only by their index: channel("Bravo", 3) gives
// addresses ending in Bravo0.m3u8, Bravo1.m3u8 and Bravo2.m3u8. The name goes in unescaped, so
// "Canal É" puts a space and non-ASCII bytes in its addresses.
catalogo::ChannelEntry channel(std::string name, int sources) {
  catalogo::ChannelEntry c;
  c.set_name(name);
  for (int i = 0; i < sources; ++i) {
    catalogo::ChannelSource source;
    source.url = "http://tv.test/" + std::string(c.name()) + std::to_string(i) + ".m3u8";
    c.sources.push_back(std::move(source));
  }
  return c;
}

// Called afresh for each input, so one input's App state does not reach the next. The library
// mixes the cases a play request can meet: a film with addresses, a film with none, a title
// present only in the search list, and a series with episodes.
std::unique_ptr<App> make_app() {
  auto app = std::make_unique<App>();
  auto& s = app->services;
  s.gui = std::make_unique<Gui>();
  s.playback = std::make_unique<Playback>();
  s.on_demand = std::make_unique<OnDemand>();
  s.remote = std::make_unique<Remote>();
  s.core = std::make_unique<Core>();
  app->live.channel_lists.channels = {channel("Alfa", 1), channel("Bravo", 3),
                                      channel("Canal É", 2)};
  auto& lib = app->library;
  lib.vod_index = {{"A", 2}, {"B", 1}};
  lib.search_list = {{"Matrix", "B", "1999", false},
                     {"Dark", "A", "2017", true},
                     {"Cidade (2002)", "A", "", false},
                     {"Naruto", "A", "", true}};
  const std::vector<std::string> urls = {"http://a.test/1", "https://a.test/2", "http://a.test/3"};
  lib.films = {{"Cidade (2002)", {{"HD", urls}}}, {"Vazio", {}}};
  lib.series_list = {{"Dark", "", 1, 2}};
  // The section lists are keyed by the page's numeric value, hence the cast.
  lib.section_lists[static_cast<uint8_t>(nucleo::Page::Animes)] = {
      {{"Naruto", "", 0, 2}, {{1, 1, "", {urls[0]}}, {1, 2, "", {urls[1], urls[2]}}}}};
  return app;
}

// Built once per process, through a static in the entry point, and before the first App, so the
// folder and the clock are in place when the App is made.
struct Setup {
  Setup() {
    // Anything a command saves goes to a private folder, never the user's.
    static const std::string folder = [] {
      // mkdtemp replaces the six X characters in place, so the template must be a writable string
      // and must end with them.
      std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-celular-XXXXXX").string();
      return std::string(::mkdtemp(tmpl.data()));
    }();
    ::setenv("APPDATA", folder.c_str(), 1);
    // Time starts from a fixed value instead of the machine's clock. It is set once, and the entry
    // point moves it forward on each input that gets that far, so later inputs begin at a later
    // time.
    plataforma::set_test_clock(1'800'000'000ull * 1'000'000'000ull);
  }
};

void run(App& app, const nlohmann::json& message) {
  if (!message.is_object()) return;
  auto t = message.find("t");
  // The type is tested before it is read, because get<std::string>() throws on another JSON type.
  // A message such as {"t": 5} or one with no "t" still runs, with an empty type.
  const std::string type = t != message.end() && t->is_string() ? t->get<std::string>() : "";
  controle::execute_phone_command(app, type, message);
  // Done after each message, so a play request is looked at before the next message in an array
  // can change the state it depends on.
  controle::resolve_pending_remote_play(app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Setup setup;
  auto value = connect::parse_phone_json(base::utf8_sanitize(fuzz::text(data, size)));
  if (!value) return 0;
  auto app = make_app();
  // An array's messages share one App, so each meets the state left by those before it. A nested
  // array or a bare value is skipped by run, yet the closing checks still apply.
  if (value->is_array())
    for (const auto& m : *value) run(*app, m);
  else
    run(*app, *value);
  // A request still waiting gives up within 25 s, through the fallback.
  plataforma::advance_test_clock(std::chrono::milliseconds(25'001));
  // The clock now stands 1 ms past the limit, but moving it does not drop the request by itself;
  // this call has to notice the expiry before the check.
  controle::resolve_pending_remote_play(*app);
  fuzz::check(!app->phone.remote_play_request, "a play request outlived its wait");
  // The callback has no value to give for any player, in keeping with Playback, which never
  // creates one.
  auto state = controle::build_tv_state(*app, [](const mpv::PlayerRef&) { return std::nullopt; });
  fuzz::check(base::is_valid_utf8(connect::json_text(state)), "the state is not UTF-8");
  return 0;
}
