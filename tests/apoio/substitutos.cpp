/*
 * Stands in for the App's services so that it can run without playback, network or screen. Each
 * placeholder answers with a fixed or empty result, and a few make the small change to the App's
 * state that later steps read, such as the merged channel list or the current page. Most calls
 * also add a line to one trace shared by the placeholders, so a test can check what was called and
 * in which order across services. The headless GUI writes to its own trace pointer and keeps
 * wakes, repaint requests and injected input in members for the test to read.
 */
#include "apoio/substitutos.h"

#include <atomic>

#include "nucleo/app.h"

namespace nucleo {
namespace {

// Base for the placeholders: records "<port>.<call>" when a trace is given.
class Recorder {
 protected:
  // Both pointers are kept as given: the port name must be a literal or live as long, and the
  // trace must outlive the services. A null trace turns recording off.
  Recorder(const char* port, CallTrace* trace) : port_(port), trace_(trace) {}
  // With port "playback", a call "loadfile" without an argument becomes "playback.loadfile", and
  // "set_property_string" with "pause=yes" becomes "playback.set_property_string pause=yes". An
  // empty argument leaves no trailing space. The append takes no lock, so traced calls must not
  // overlap.
  void note(std::string_view call, std::string_view arg = {}) const {
    if (!trace_) return;
    std::string s = std::string(port_) + "." + std::string(call);
    if (!arg.empty()) s += " " + std::string(arg);
    trace_->push_back(std::move(s));
  }

 private:
  const char* port_;
  CallTrace* trace_;
};

// No playback engine yet: no player can be made, so the App runs with the "no player"
// panel and no opening video.
class PlaybackPortPlaceholder final : public PlaybackPort, Recorder {
 public:
  explicit PlaybackPortPlaceholder(CallTrace* t) : Recorder("playback", t) {}
  std::string resolve_libmpv_path() override {
    note("resolve_libmpv_path");
    // A fixed name; nothing here looks for the library or loads it.
    return "libmpv.so.2";
  }
  tl::expected<PlayerRef, std::string> create_player(const std::string&, UpscalingMode,
                                                     bool) override {
    note("create_player");
    return tl::unexpected(std::string("reprodução indisponível nesta versão"));
  }
  void set_property_string(const PlayerRef&, const std::string& n, const std::string& v) override {
    note("set_property_string", n + "=" + v);
  }
  void loadfile(const PlayerRef&, const std::string&) override { note("loadfile"); }
  void run_command(const PlayerRef&, const std::vector<std::string>& args) override {
    std::string joined;
    // The arguments a, b and c are recorded as "a|b|c", which keeps an argument with spaces in one
    // piece.
    for (const auto& x : args) joined += (joined.empty() ? "" : "|") + x;
    note("run_command", joined);
  }
  void set_sub_delay(const PlayerRef&, double) override { note("set_sub_delay"); }
  void start_disabled_server_poller(WorkerSender) override { note("start_disabled_server_poller"); }
  void open_live_channel(App&, uint64_t row, uint64_t src, bool probe) override {
    // Row 3, source 1 with a probe gives "playback.open_live_channel 3 1 probe"; without a probe
    // the last word is left out.
    note("open_live_channel",
         std::to_string(row) + " " + std::to_string(src) + (probe ? " probe" : ""));
  }
  // Matching the answer to the awaited channel is the engine's; the fake only records it.
  void take_best_source_answer(App&, const BestSourceChosen& m) override {
    note("take_best_source_answer",
         std::to_string(m.row) + " " + m.channel_name + " " + std::to_string(m.source_index));
  }
  void autoplay_last_channel(App&) override { note("autoplay_last_channel"); }
  void toggle_pause(App&) override { note("toggle_pause"); }
  bool player_events_and_watchdogs(App&) override {
    note("player_events_and_watchdogs");
    return false;
  }
  void paint_video(App&) override { note("paint_video"); }
};

class OnDemandPortPlaceholder final : public OnDemandPort, Recorder {
 public:
  // Shares the "playback" prefix with the live port, so a test looks for "playback.play_film" and
  // can compare the order of live and on-demand calls by one name.
  explicit OnDemandPortPlaceholder(CallTrace* t) : Recorder("playback", t) {}
  void play_pending_vod_request(App&) override { note("play_pending_vod_request"); }
  void play_vod_source(App&, const std::string& key, std::vector<std::string> s, size_t i,
                       bool) override {
    // Only the number of sources is recorded, not the sources: key "k" with three of them,
    // starting at the first, gives "k 3 0".
    note("play_vod_source", key + " " + std::to_string(s.size()) + " " + std::to_string(i));
  }
  void start_resolved_film(App&, const std::string& name, std::vector<std::string> a) override {
    std::string joined;
    for (auto& x : a) joined += (joined.empty() ? "" : ",") + x;
    // Here the sources themselves are recorded, joined by commas: "name a,b". With no sources the
    // line still ends in the space after the name, which matters to an exact comparison.
    note("start_resolved_film", name + " " + joined);
  }
  // The episode and the season's list are not recorded, so a trace can't tell two episodes of one
  // series apart unless their sources differ.
  void play_series_episode(App&, const std::string& series, const SeasonEpisodeEntry&,
                           const std::vector<SeasonEpisodeEntry>&,
                           std::vector<std::string> a) override {
    std::string joined;
    for (auto& x : a) joined += (joined.empty() ? "" : ",") + x;
    note("play_series_episode", series + " " + joined);
  }
  void report_vod_sources_exhausted(App&, const std::string& key, size_t n) override {
    note("report_vod_sources_exhausted", key + " " + std::to_string(n));
  }
  void start_subtitle_download(App&, const SubtitleOffer& o) override {
    note("start_subtitle_download", o.id);
  }
  void play_film(App&, const std::string& name, std::vector<std::string> a) override {
    std::string joined;
    for (auto& x : a) joined += (joined.empty() ? "" : ",") + x;
    note("play_film", name + " " + joined);
  }
  void play_episode_with_preferred_source(App&, const std::string& series,
                                          const SeasonEpisodeEntry&,
                                          std::vector<SeasonEpisodeEntry>) override {
    note("play_episode_with_preferred_source", series);
  }
  void play_selected_episode(App&) override { note("play_selected_episode"); }
  bool play_next_episode(App&) override {
    note("play_next_episode");
    return false;
  }
  void open_saved_title(App&, const SavedTitleRef& ref) override {
    note("open_saved_title", ref.title);
  }
  void player_event(App&, PlayerEvent e) override {
    // Recorded as the enum's number, so reordering PlayerEvent changes the expected traces.
    note("player_event", std::to_string(static_cast<int>(e)));
  }
  // This call and the next leave no line in the trace; a test can't tell from it whether they ran.
  bool start_watchdog(App&, Instant) override { return false; }
  bool position_step(App&) override { return false; }
};

class CataloguePortPlaceholder final : public CataloguePort, Recorder {
 public:
  explicit CataloguePortPlaceholder(CallTrace* t) : Recorder("catalogue", t) {}
  // Every name gives an empty list, so channels get into the App only when a test applies them
  // itself.
  std::vector<ChannelEntry> load_catalogue_file(const std::string& name) override {
    note("load_catalogue_file", name);
    return {};
  }
  // The sender is dropped, so no result message ever follows; the trace line is the only effect.
  void start_catalogue_refresh(WorkerSender, const catalogo::CatalogueFileRow& row) override {
    note("start_catalogue_refresh", row.file);
  }
  void start_custom_m3u(WorkerSender) override { note("start_custom_m3u"); }
  std::vector<RadioEntry> collect_radio_entries(std::string_view) override {
    note("collect_radio_entries");
    return {};
  }
  // Without ordering or filtering: the catalogue followed by the extra lists.
  void rebuild_channel_list(App& app) override {
    note("rebuild_channel_list");
    auto& l = app.live.channel_lists;
    // Merged in a copy, so the three source lists stay intact and a later rebuild starts from
    // them, not from an earlier merge. A catalogue of 3, an extra list of 2 and a user list of 1
    // give 6 channels in that order; duplicates stay.
    catalogo::ChannelList all = l.catalogue;
    all.insert(all.end(), l.extra.begin(), l.extra.end());
    all.insert(all.end(), l.user_list.begin(), l.user_list.end());
    l.channels = std::move(all);
  }
  // Replaces one list whole, then rebuilds, so the trace shows this call before
  // "catalogue.rebuild_channel_list". The rebuild doesn't read the restricted list: applying one
  // stores it and leaves the merged channels as the other lists make them.
  void apply_channel_list(App& app, std::vector<ChannelEntry> channels, bool restricted) override {
    note("apply_channel_list", restricted ? "restricted" : "catalogue");
    (restricted ? app.live.channel_lists.restricted : app.live.channel_lists.catalogue) =
        std::move(channels);
    rebuild_channel_list(app);
  }
  bool apply_extra_channels(App& app, ExtraChannelsLoaded m) override {
    // An empty answer returns before the note: it leaves no trace, keeps the list already held and
    // doesn't rebuild.
    if (m.channels.empty()) return false;
    note("apply_extra_channels");
    // The origin picks the list to replace, so a new user playlist doesn't disturb the extra
    // channels, nor the other way round.
    bool user = m.origin == catalogo::ExtraListOrigin::UserPlaylist;
    (user ? app.live.channel_lists.user_list : app.live.channel_lists.extra) =
        std::move(m.channels);
    rebuild_channel_list(app);
    return true;
  }
  std::string channel_category_name(const ChannelEntry& c) override {
    const auto category = c.category();
    // A missing category and an empty one are treated alike, so the name returned is never empty.
    return category && !category->empty() ? std::string(*category) : "Variedades";
  }
  // Removes one trailing year in brackets: "Duna (2021)" gives "Duna". The space before the
  // bracket is required, so "Duna(2021)" stays whole. Trailing blanks go even when there is no
  // year.
  std::string strip_year_suffix(const std::string& name) override {
    std::string s = name;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    // The size is tested first because the indexes below are unsigned and would wrap on a shorter
    // name. Seven is the space, two brackets and four digits: in "Duna (2021)", of 11 characters,
    // they are at 4, 5 and 10, with the digits at 6 to 9.
    if (s.size() >= 7 && s[s.size() - 1] == ')' && s[s.size() - 6] == '(' &&
        s[s.size() - 7] == ' ') {
      bool digits = true;
      for (size_t i = s.size() - 5; i < s.size() - 1; ++i)
        digits = digits && s[i] >= '0' && s[i] <= '9';
      if (digits) {
        // Cuts those seven characters; the loop after it takes any further blanks that stood
        // before them.
        s.resize(s.size() - 7);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
      }
    }
    return s;
  }
  void start_image_loaders(App&, WorkerSender) override { note("start_image_loaders"); }
  // Without loaders the requests would pile up; they are simply let go.
  void flush_image_requests(App& app) override {
    // Noted only when something was waiting, so calls with an empty queue don't fill the trace.
    if (!app.library.images.frame_requests.empty()) note("flush_image_requests");
    app.library.images.frame_requests.clear();
  }
};

class LibraryPortPlaceholder final : public LibraryPort, Recorder {
 public:
  // Shares the "catalogue" prefix with the catalogue port, so both appear in a trace under one
  // name.
  explicit LibraryPortPlaceholder(CallTrace* t) : Recorder("catalogue", t) {}
  void start_vod_index(WorkerSender) override { note("start_vod_index"); }
  void build_section_title_index(App& app, std::vector<SectionRecord> records) override {
    note("build_section_title_index", std::to_string(records.size()));
    // The series list is replaced, but the episode cache is only overwritten name by name:
    // episodes of a series absent from the new records stay cached.
    app.library.series_list.clear();
    for (auto& r : records) {
      app.library.episodes_cache[r.series.name] = r.episodes;
      app.library.series_list.push_back(r.series);
    }
    // Cleared for an empty set of records too, so the list counts as loaded even when it has no
    // series.
    app.library.loading_flags.vod_list_loading = false;
  }
  std::optional<std::string> lookup_title_cover(const TitleSheetIndex& index,
                                                const std::string& name, bool is_series) override {
    // The prefix keeps a film and a series of the same name apart: "Duna" is looked up as "f|Duna"
    // or "s|Duna".
    return index.cover((is_series ? "s|" : "f|") + name);
  }
  // Answers as an empty cache would, as does the poster lookup below, and neither is traced.
  std::optional<std::string> cached_title_field(const std::string&, bool) override {
    return std::nullopt;
  }
  std::optional<std::string> cached_title_poster(const std::string&, bool) override {
    return std::nullopt;
  }
  void request_title_details(App&, const std::string& name, bool) override {
    note("request_title_details", name);
  }
  void prefetch_title_metadata(App&, const std::string& name, bool) override {
    note("prefetch_title_metadata", name);
  }
  std::shared_ptr<const std::vector<catalogo::EpisodeInfo>> request_season_episodes(
      App&, const std::string& name, uint32_t) override {
    note("request_season_episodes", name);
    // Null, not an empty list, and no load is started that could fill it later.
    return nullptr;
  }
  void start_intro_markers(App&, const std::string&, const std::string& key, uint32_t,
                           uint32_t) override {
    note("start_intro_markers", key);
  }
  std::optional<std::string> find_title_image_by_name(App& app, const std::string& name,
                                                      bool s) override {
    // Finds just what the test put into the App's cover index, under the same prefixed keys as the
    // lookup above.
    return lookup_title_cover(app.library.vod_covers, name, s);
  }
  void open_title_details(App& app, const std::string& name, bool s,
                          catalogo::DetailsOrigin origin) override {
    note("open_title_details", name);
    // The second half tells the kinds apart: 1 for a series, 0 for a film.
    app.library.details_key = std::pair<std::string, uint8_t>(name, s ? 1 : 0);
    app.library.details_context = std::move(origin);
    // The person is dropped with their titles, so a details page doesn't open with a person page
    // still set behind it.
    app.library.person_id.reset();
    app.library.person_titles.clear();
  }
  void open_person_page(App& app, uint32_t id, const std::string& name,
                        std::optional<std::string> photo) override {
    note("open_person_page", std::to_string(id) + " " + name);
    app.library.person_id = std::pair<uint32_t, std::string>(id, name);
    app.library.person_photo = std::move(photo);
    // What belonged to the previous person is cleared before the new page shows, or it would
    // appear under the new name.
    app.library.person_details.reset();
    app.library.person_titles.clear();
    // Nothing here loads the credits, so this placeholder leaves the page in its loading state.
    app.library.loading_flags.person_credits_loading = true;
  }
};

class GuidePortPlaceholder final : public GuidePort, Recorder {
 public:
  explicit GuidePortPlaceholder(CallTrace* t) : Recorder("guide", t) {}
  void refresh_programme_guide(App&) override { note("refresh_programme_guide"); }
  void start_sports_events_load(WorkerSender, std::vector<SportsAgendaInput> input) override {
    note("start_sports_events_load", std::to_string(input.size()));
  }
  std::optional<std::string> current_programme_title(const std::string&) override {
    return std::nullopt;
  }
};

class RemotePortPlaceholder final : public RemotePort, Recorder {
 public:
  explicit RemotePortPlaceholder(CallTrace* t) : Recorder("remote", t) {}
  void typeahead_push_char(App&, char c) override {
    note("typeahead_push_char", std::string(1, c));
  }
  // The number passed with the key is not recorded, so the trace shows the key's name alone.
  void handle_key_action(App&, Key k, uint8_t) override { note("handle_key_action", key_name(k)); }
  void start_web_remote_server_once(WorkerSender) override { note("start_web_remote_server_once"); }
  void forget_web_remote_browsers() override { note("forget_web_remote_browsers"); }
};

class PhoneLinkPortPlaceholder final : public PhoneLinkPort, Recorder {
 public:
  explicit PhoneLinkPortPlaceholder(CallTrace* t) : Recorder("phone", t) {}
  tl::expected<void, std::pair<uint16_t, std::string>> start_phone_link(
      PhoneEvents, std::function<void()>) override {
    note("start_phone_link");
    // An empty result means success: the start is accepted although running() stays false. The
    // event receiver and the callback are dropped and never called.
    return {};
  }
  // Never running: the frame's phone duties stay silent.
  bool running() override { return false; }
  void answer_pairing_request(uint64_t id, bool allow) override {
    note("answer_pairing_request", std::to_string(id) + (allow ? " allow" : " refuse"));
  }
  std::vector<connect::PhoneAudioChoice> phone_audio_choices() override { return {}; }
  void set_playing_players(std::vector<connect::PlayingPlayer>) override {}
  void offer_text_request(std::optional<connect::TextRequest>) override {}
  void push_phone_state(bool) override {}
  bool any_phone_approved() override { return false; }
  // Refers to a member, so the hooks are valid only while this port lives.
  reproducao::PhoneLinkHooks& hooks() override { return no_link_; }

 private:
  reproducao::NoPhoneLink no_link_;
};

class MediaControlsPortPlaceholder final : public MediaControlsPort, Recorder {
 public:
  explicit MediaControlsPortPlaceholder(CallTrace* t) : Recorder("media", t) {}
  bool has_controls() override { return false; }
  std::optional<MediaKeyCommand> next_media_key() override { return std::nullopt; }
  void update(const std::optional<NowPlaying>& r, bool) override {
    // A dash stands for nothing playing, which keeps such an update apart from one with an empty
    // title.
    note("update", r ? r->title : "-");
  }
};

class ScreensPortPlaceholder final : public ScreensPort, Recorder {
 public:
  explicit ScreensPortPlaceholder(CallTrace* t) : Recorder("screens", t) {}
  void paint_app_background(App&) override { note("paint_app_background"); }
  void show_top_bar(App&, bool over_video) override {
    note("show_top_bar", over_video ? "over-video" : "");
  }
  void draw_page_content(App&) override { note("draw_page_content"); }
  void draw_guide_window(App&) override { note("draw_guide_window"); }
  void draw_channel_list_panel(App&) override { note("draw_channel_list_panel"); }
  void show_player_screen(App&) override { note("show_player_screen"); }
};

class CoreStepsPlaceholder final : public CoreStepsPort, Recorder {
 public:
  explicit CoreStepsPlaceholder(CallTrace* t) : Recorder("core", t) {}
  // Screen switching is not built: the page number changes and nothing is loaded.
  void set_screen(App& app, Page p) override {
    // The page is recorded by its enum number, before the switch, so the order of Page is part of
    // the expected traces.
    note("set_screen", std::to_string(static_cast<int>(p)));
    app.ui.current_page = p;
  }
  void channel_number_commit(App&) override { note("channel_number_commit"); }
  void screenshot_step(App&) override { note("screenshot_step"); }
  void draw_status_line(App&) override { note("draw_status_line"); }
  void draw_shortcuts_window(App&) override { note("draw_shortcuts_window"); }
  void draw_update_notice(App&) override { note("draw_update_notice"); }
  void draw_phone_permission_window(App&) override { note("draw_phone_permission_window"); }
};

class PeripheryPlaceholder final : public PeripheryPort, Recorder {
 public:
  // Shares the "core" prefix with the core steps, so frame duties of both ports line up under one
  // name.
  explicit PeripheryPlaceholder(CallTrace* t) : Recorder("core", t) {}
  void start_update_check(WorkerSender) override { note("start_update_check"); }
  void start_background_update_check(WorkerSender) override {
    note("start_background_update_check");
  }
  void stall_and_search_miss(App&) override { note("stall_and_search_miss"); }
  void save_watch_progress_tick(App&, bool) override { note("save_watch_progress_tick"); }
  // The opening's own frames are not built: an opening that got a player ends at once
  // instead of holding the frame forever.
  void opening_video_step(App& app) override {
    note("opening_video_step");
    app.opening_video = OpeningVideo{};
  }
  void paint_opening_only(App&) override { note("paint_opening_only"); }
  void draw_opening_veil(App&) override { note("draw_opening_veil"); }
};

// One count for the whole process, not for one GUI. It is atomic, so handles may be released on
// any thread.
std::atomic<int> g_live_textures{0};

}  // namespace

// The ports get the same trace pointer, so their lines interleave in call order. The GUI is moved
// in as it is and isn't handed this trace. A test can replace a single port in the returned
// Services before it builds an App.
Services placeholder_services(std::unique_ptr<GuiPort> gui, CallTrace* trace) {
  Services s;
  s.gui = std::move(gui);
  s.playback = std::make_unique<PlaybackPortPlaceholder>(trace);
  s.catalogue = std::make_unique<CataloguePortPlaceholder>(trace);
  s.guide = std::make_unique<GuidePortPlaceholder>(trace);
  s.remote = std::make_unique<RemotePortPlaceholder>(trace);
  s.on_demand = std::make_unique<OnDemandPortPlaceholder>(trace);
  s.library = std::make_unique<LibraryPortPlaceholder>(trace);
  s.periphery = std::make_unique<PeripheryPlaceholder>(trace);
  s.phone = std::make_unique<PhoneLinkPortPlaceholder>(trace);
  s.media = std::make_unique<MediaControlsPortPlaceholder>(trace);
  s.screens = std::make_unique<ScreensPortPlaceholder>(trace);
  s.core = std::make_unique<CoreStepsPlaceholder>(trace);
  return s;
}

void HeadlessGui::note(std::string s) {
  if (trace_) trace_->push_back("gui." + std::move(s));
}
std::function<void()> HeadlessGui::waker() {
  // Captures a copy of the pointer instead of `this`, so the function never touches the GUI
  // object; each call adds one to the shared count.
  return [w = wakes] { ++*w; };
}
void HeadlessGui::request_repaint_after(std::chrono::milliseconds after) {
  // The delays are kept in call order and not traced; no timer is started.
  repaints.push_back(after);
}
void HeadlessGui::install_fonts_and_theme() {
  note("install_fonts_and_theme");
}
TextureHandle HeadlessGui::upload_texture(const std::string& key, const DecodedImage& image) {
  note("upload_texture " + key);
  ++g_live_textures;
  // A texture with id 0 and the image's size: the pixels aren't kept, but layout code can still
  // read width and height.
  auto* t = new catalogo::Texture{0, image.width, image.height};
  // The deleter touches only the process-wide count and the texture, so a handle may outlive the
  // GUI that made it.
  return TextureHandle(t, [](const catalogo::Texture* p) {
    --g_live_textures;
    delete p;
  });
}
void HeadlessGui::inject_key(Key key) {
  // Only queued for the test to inspect; the key is not delivered to the App from here.
  injected_keys.push_back(key);
}
void HeadlessGui::inject_text(const std::string& text) {
  injected_text.push_back(text);
}
void HeadlessGui::clear_focus() {
  note("clear_focus");
  focused = false;
}
void HeadlessGui::set_zoom(float z) {
  // The value isn't in the trace; it is kept in zoom_.
  note("set_zoom");
  zoom_ = z;
}
void HeadlessGui::hide_pointer_this_frame() {
  note("hide_pointer");
}
int HeadlessGui::live_textures() {
  // A texture counts until the last copy of its handle goes. Other GUIs in the process count too,
  // so a leak check compares with a reading taken before.
  return g_live_textures.load();
}

}  // namespace nucleo
