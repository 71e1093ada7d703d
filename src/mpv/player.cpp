#include "mpv/player.h"

#include <dlfcn.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/configuracao.h"
#include "base/devolucao.h"
#include "base/falhas.h"
#include "base/interruptores.h"
#include "base/servidor_local.h"
#include "base/texto.h"
#include "mpv/carga_guardada.h"
#include "mpv/entradas.h"
#include "mpv/internos.h"
#include "mpv/opcoes.h"
#include "mpv/saida_som.h"
#include "plataforma/ambiente.h"
#include "plataforma/pastas.h"
#include "rede/busca_guardada.h"
#include "rede/formas_guardadas.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_guardado.h"

namespace mpv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryFile = "libmpv.so.2";
// Bounds how long the event thread may miss a stop request if a wake-up were lost. An
// endless wait was tried for a quieter idle: with it, a film's state stopped reaching the
// phone some 15 s into playback (e2e test_tempo_real), so the thread still wakes each second.
constexpr double kEventWaitSeconds = 1.0;

std::atomic<uint64_t> next_player_id{1};

// Players whose last reference went off the GUI thread wait here for a frame.
std::mutex pending_mutex;
std::vector<std::unique_ptr<MpvPlayer::Core>> pending_cores;

std::string loader_error() {
  const char* e = dlerror();
  return e ? e : "erro desconhecido";
}

// The "on_load" hook: libmpv is about to open a file, a load of ours or an entry of a list
// it expanded by itself; an entry is given the road of the load it came from.
void steer_entry(const MpvLibrary& lib, mpv_handle* h, RoadBox& box) {
  char* raw_name = lib.get_property_string(h, "stream-open-filename");
  if (!raw_name) return;
  const std::string name = raw_name;
  lib.free(raw_name);
  std::optional<EntryPlan> plan;
  {
    std::lock_guard lock(box.mutex);
    plan = plan_entry(box.road, name);
  }
  if (!plan) return;
  log_debug("entrada de lista: " + plan->open_as);
  auto set = [&](const char* property, const std::string& value) {
    const int rc = lib.set_property_string(h, property, value.c_str());
    if (rc < 0)
      log_debug(std::string("propriedade recusada ") + property + " (" + std::to_string(rc) + ")");
    return rc >= 0;
  };
  const bool limited =
      set("file-local-options/stream-lavf-o", "protocol_whitelist=[" + plan->protocols + "]");
  if (plan->http_proxy) set("file-local-options/http-proxy", *plan->http_proxy);
  // An entry whose limits could not be set opens nothing.
  const std::string target = limited ? plan->open_as : std::string(kRefusedEntry);
  if (target != name) (void)set("stream-open-filename", target);
}

// The first picture of each file is shown as soon as it is decoded (the library's latency
// shortcuts, on for that file only); from the first playback start on, late pictures are
// timed from the decoded ones and dropped, which a slow computer needs (`fixed_options`).
void set_fast_first_picture(const MpvLibrary& lib, mpv_handle* h, bool on) {
  const int rc =
      lib.set_property_string(h, "file-local-options/video-latency-hacks", on ? "yes" : "no");
  if (rc < 0) log_debug("video-latency-hacks recusada (" + std::to_string(rc) + ")");
}

void event_loop(std::shared_ptr<MpvLibrary> library, std::shared_ptr<MpvHandle> handle,
                std::weak_ptr<StatusChannel> channel, std::function<void()> wake,
                std::shared_ptr<RoadBox> road, std::shared_ptr<WatchedValues> watched) {
  std::optional<int64_t> current_entry;
  bool first_picture_pending = false;
  for (;;) {
    mpv_event* event = library->wait_event(handle->raw, kEventWaitSeconds);
    if (handle->stop_requested.load()) return;
    if (!event) continue;
    std::optional<PlayerEvent> code;
    int64_t entry = current_entry.value_or(0);
    switch (event->event_id) {
      case MPV_EVENT_SHUTDOWN:
        // The instance is going away; waiting again would return SHUTDOWN at once forever.
        return;
      case MPV_EVENT_START_FILE:
        if (event->data)
          current_entry = static_cast<mpv_event_start_file*>(event->data)->playlist_entry_id;
        break;
      case MPV_EVENT_HOOK:
        // libmpv waits for the answer: every hook is continued, whatever happened.
        if (const auto* hook = static_cast<mpv_event_hook*>(event->data)) {
          steer_entry(*library, handle->raw, *road);
          set_fast_first_picture(*library, handle->raw, true);
          first_picture_pending = true;
          if (const int rc = library->hook_continue(handle->raw, hook->id); rc < 0)
            log_debug("mpv_hook_continue falhou (" + std::to_string(rc) + ")");
        }
        break;
      case MPV_EVENT_PROPERTY_CHANGE:
        if (event->data)
          note_watched_change(*watched, event->reply_userdata,
                              *static_cast<mpv_event_property*>(event->data));
        break;
      case MPV_EVENT_LOG_MESSAGE:
        // Asked for only under the media-noise switch. The library names the addresses it
        // opens, those of the user's own road with the run's key in them.
        if (const auto* m = static_cast<mpv_event_log_message*>(event->data)) {
          const std::string line =
              rede::hide_users_key(std::string("[mpv/") + (m->prefix ? m->prefix : "") + "] " +
                                   (m->text ? m->text : ""));
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        if (first_picture_pending) {
          set_fast_first_picture(*library, handle->raw, false);
          first_picture_pending = false;
        }
        code = PlayerEvent::Started;
        break;
      case MPV_EVENT_FILE_LOADED:
        code = PlayerEvent::Started;
        break;
      case MPV_EVENT_END_FILE: {
        if (!event->data) break;
        auto* end = static_cast<mpv_event_end_file*>(event->data);
        // The end of a file that a newer load replaced says nothing about the new one.
        if (current_entry && *current_entry != end->playlist_entry_id) break;
        entry = end->playlist_entry_id;
        // Without a sound output libmpv plays the picture alone and still ends the file
        // with an error.
        if (ended_without_sound(*end))
          code = PlayerEvent::EndedWithoutSound;
        else if (end->reason == MPV_END_FILE_REASON_ERROR)
          code = PlayerEvent::Failed;
        else if (end->reason == MPV_END_FILE_REASON_EOF)
          code = PlayerEvent::Ended;
        break;
      }
      default:
        break;
    }
    if (code) {
      auto ch = channel.lock();
      if (!ch) return;  // nobody reads any more
      // "loaded" and "restart" belong to the entry of the last START_FILE: the GUI side
      // drops them once a newer load has replaced it.
      ch->send(*code, entry);
      if (wake) wake();
    }
  }
}

void set_option_logged(const MpvLibrary& lib, mpv_handle* h, const OptionPair& pair) {
  if (clears_shader_list(pair)) return;  // empty before the start
  int rc = lib.set_option_string(h, pair.first.c_str(), pair.second.c_str());
  if (rc < 0)
    log_debug("opção recusada " + pair.first + "=" + pair.second + " (" + std::to_string(rc) + ")");
}

void set_property_checked(MpvPlayer& player, const char* name, const std::string& value) {
  auto& c = player.core();
  int rc = c.library->set_property_string(c.handle->raw, name, value.c_str());
  if (rc < 0)
    log_debug(std::string("propriedade recusada ") + name + " (" + std::to_string(rc) + ")");
}

// After a "loadfile … replace" the playlist holds only the new entry: its id marks every
// code of an older entry as stale. Without an id (an older libmpv) nothing is filtered.
void note_loaded_entry(MpvPlayer& player) {
  if (auto id = parse_double(get_property_string(player, "playlist/0/id")); id && *id >= 1)
    player.set_current_entry(static_cast<int64_t>(*id));
}

// On the GUI thread (a GL context is current) the render context must exist before a load.
void make_render_context_early(MpvPlayer& player) {
  if (SDL_GL_GetCurrentContext()) (void)ensure_render_context(player);
}

}  // namespace

void log_debug(const std::string& line) {
  static const bool on = base::switches().debug;
  // Lines name the entries of lists, in the user's road form among others.
  if (on) std::fprintf(stderr, "[mpv] %s\n", rede::hide_users_key(line).c_str());
}

MpvLibrary::~MpvLibrary() {
  if (module) dlclose(module);
}

tl::expected<std::shared_ptr<MpvLibrary>, std::string> load_mpv_library(const fs::path& path) {
  // RTLD_NODELETE: libmpv and the codec libraries it pulls in keep process-wide state
  // (threads, atexit handlers) that must not be unmapped under them. RTLD_LAZY: binding
  // every symbol of the codec libraries up front costs start-up time for functions never
  // called; libraries built to bind at once still do.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (!module)
    return tl::unexpected("não achei o mpv (" + path_text(path) + "): " + loader_error());
  auto lib = std::make_shared<MpvLibrary>();
  lib->module = module;
  bool ok = true;
  std::string error;
  auto look_up = [&](auto& slot, const char* name) {
    if (!ok) return;
    dlerror();
    void* sym = dlsym(module, name);
    if (!sym) {
      ok = false;
      error = std::string("mpv sem ") + name + ": " + loader_error();
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
  };
  look_up(lib->create, "mpv_create");
  look_up(lib->initialize, "mpv_initialize");
  look_up(lib->set_option_string, "mpv_set_option_string");
  look_up(lib->set_property_string, "mpv_set_property_string");
  look_up(lib->get_property_string, "mpv_get_property_string");
  look_up(lib->free, "mpv_free");
  look_up(lib->command, "mpv_command");
  look_up(lib->wait_event, "mpv_wait_event");
  look_up(lib->wakeup, "mpv_wakeup");
  look_up(lib->terminate_destroy, "mpv_terminate_destroy");
  look_up(lib->render_context_create, "mpv_render_context_create");
  look_up(lib->render_context_render, "mpv_render_context_render");
  look_up(lib->render_context_free, "mpv_render_context_free");
  look_up(lib->render_context_set_update_callback, "mpv_render_context_set_update_callback");
  look_up(lib->render_context_update, "mpv_render_context_update");
  if (!ok) return tl::unexpected(error);  // the module goes with `lib`
  lib->render_context_get_info = reinterpret_cast<decltype(lib->render_context_get_info)>(
      dlsym(module, "mpv_render_context_get_info"));
  lib->get_time_us = reinterpret_cast<decltype(lib->get_time_us)>(dlsym(module, "mpv_get_time_us"));
  lib->request_log_messages = reinterpret_cast<decltype(lib->request_log_messages)>(
      dlsym(module, "mpv_request_log_messages"));
  lib->hook_add = reinterpret_cast<decltype(lib->hook_add)>(dlsym(module, "mpv_hook_add"));
  lib->hook_continue =
      reinterpret_cast<decltype(lib->hook_continue)>(dlsym(module, "mpv_hook_continue"));
  lib->observe_property =
      reinterpret_cast<decltype(lib->observe_property)>(dlsym(module, "mpv_observe_property"));
  return lib;
}

fs::path resolve_libmpv_path() {
  if (const auto& v = base::switches().libmpv_file) return fs::path(*v);
  fs::path dir = plataforma::exe_directory();
  if (!dir.empty()) {
    std::error_code ec;
    fs::path beside = dir / kLibraryFile;
    if (fs::exists(beside, ec)) return beside;
  }
  return fs::path(kLibraryFile);
}

tl::expected<PlayerRef, std::string> create_mpv_player(const fs::path& path,
                                                       UpscalingMode upscaling_mode,
                                                       bool pass_through,
                                                       std::function<void()> wake) {
  auto library = load_mpv_library(path);
  if (!library) return tl::unexpected(library.error());
  auto lib = *library;

  mpv_handle* raw = lib->create();
  if (!raw) return tl::unexpected(std::string("mpv_create falhou"));

  std::optional<fs::path> shader;
  if (normalise_mode(upscaling_mode) != UpscalingMode::Off) {
    if (auto s = write_cas_shader(upscaling_mode))
      shader = *s;
    else
      log_debug(s.error());
  }
  const auto& cfg = base::config();
  const std::string renderer = current_gl_renderer();
  const std::string hwdec = hwdec_choice(cfg.hwdec, renderer);
  for (const auto& p : player_options(hwdec, cfg.stream_tls_verify, pass_through,
                                      ao_choice(sound_output()), upscaling_mode, shader))
    set_option_logged(*lib, raw, p);
  for (const auto& p : renderer_options(renderer)) set_option_logged(*lib, raw, p);
  // Read when the render context is created, later.
  if (auto interop = hwdec_interop_choice(cfg.hwdec, renderer))
    set_option_logged(*lib, raw, {"gpu-hwdec-interop", *interop});

  if (lib->initialize(raw) < 0) {
    lib->terminate_destroy(raw);
    return tl::unexpected(std::string("mpv_initialize falhou"));
  }

  // libmpv's terminal output stays off (it would also take SIGTERM from the window); its
  // warnings reach stderr through the event thread when the media-noise switch asks.
  if (base::switches().media_noise && lib->request_log_messages)
    lib->request_log_messages(raw, "warn");

  auto core = std::make_unique<MpvPlayer::Core>();
  core->library = lib;
  core->handle = std::make_shared<MpvHandle>();
  core->handle->raw = raw;
  if (char* list = lib->get_property_string(raw, "command-list")) {
    core->loadfile_takes_index = loadfile_has_index_argument(list);
    lib->free(list);
  }
  if (!watch_properties(*lib, raw)) log_debug("mpv_observe_property indisponível");
  // Before any file: every open, entries of expanded lists included, passes the hook.
  if (lib->hook_add && lib->hook_continue) {
    if (const int rc = lib->hook_add(raw, 0, "on_load", 0); rc < 0)
      log_debug("mpv_hook_add falhou (" + std::to_string(rc) + ")");
  }
  auto status = std::make_shared<StatusChannel>();
  core->wake = wake;
  core->event_thread = base::start_worker(
      "mpv-eventos", [lib, handle = core->handle, weak = std::weak_ptr<StatusChannel>(status), wake,
                      road = core->road, watched = core->watched] {
        event_loop(lib, handle, weak, wake, road, watched);
      });
  const uint64_t id = next_player_id.fetch_add(1);
  auto player = std::shared_ptr<MpvPlayer>(new MpvPlayer(std::move(core), std::move(status), id));

  // libmpv ends a file loaded before the render context exists, so on the GUI thread the
  // context is made right away. Its failure is kept as the player's render error.
  make_render_context_early(*player);
  return player;
}

MpvPlayer::MpvPlayer(std::unique_ptr<Core> core, std::shared_ptr<StatusChannel> status, uint64_t id)
    : status_(std::move(status)), core_(std::move(core)), player_id_(id) {}

MpvPlayer::~MpvPlayer() {
  if (!core_) return;
  bool off_gl_thread = false;
  {
    std::lock_guard lock(core_->render_mutex);
    off_gl_thread = core_->render && core_->render_thread != std::this_thread::get_id();
  }
  if (off_gl_thread) {
    // The render context can only be freed with the GUI's GL context current, and it must
    // go before the core: the whole tear-down waits for the next frame.
    auto wake = core_->wake;
    {
      std::lock_guard lock(pending_mutex);
      pending_cores.push_back(std::move(core_));
    }
    if (wake) wake();
    return;
  }
  tear_down(*core_);
}

void tear_down(MpvPlayer::Core& core) {
  // Stopped first: a file that ends because its video output went away has its buffered
  // sound played out before libmpv lets go, which held the caller for seconds.
  if (core.handle->raw) {
    const char* stop[] = {"stop", nullptr};
    core.library->command(core.handle->raw, stop);
  }
  {
    std::lock_guard lock(core.render_mutex);
    if (core.render) {
      core.library->render_context_free(core.render);
      core.render = nullptr;
    }
  }
  core.handle->stop_requested.store(true);
  core.library->wakeup(core.handle->raw);
  if (core.event_thread.joinable()) core.event_thread.join();
  core.library->terminate_destroy(core.handle->raw);
  core.handle->raw = nullptr;
}

void release_pending_players() {
  std::vector<std::unique_ptr<MpvPlayer::Core>> cores;
  {
    std::lock_guard lock(pending_mutex);
    cores.swap(pending_cores);
  }
  for (auto& c : cores) tear_down(*c);
}

std::optional<std::string> MpvPlayer::last_render_error() const {
  std::lock_guard lock(core_->error_mutex);
  return core_->last_render_error;
}

// --- wrappers --------------------------------------------------------------------------

void set_property_string(MpvPlayer& player, std::string_view name, std::string_view value) {
  if (has_nul(name) || has_nul(value)) return;
  auto& c = player.core();
  c.library->set_property_string(c.handle->raw, std::string(name).c_str(),
                                 std::string(value).c_str());
}

std::optional<std::string> get_property_string(const MpvPlayer& player, std::string_view name) {
  if (has_nul(name)) return std::nullopt;
  const auto& c = player.core();
  char* v = c.library->get_property_string(c.handle->raw, std::string(name).c_str());
  if (!v) return std::nullopt;
  std::string out = base::utf8_sanitize(v);
  c.library->free(v);
  return out;
}

void run_command(MpvPlayer& player, const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& a : arguments)
    if (!has_nul(a)) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  auto& c = player.core();
  int rc = c.library->command(c.handle->raw, argv.data());
  if (rc < 0 && !arguments.empty())
    log_debug("comando recusado " + arguments.front() + " (" + std::to_string(rc) + ")");
  // The stream that was playing goes, with its buffers and decoder threads: once it is gone
  // the allocator's free pages go back to the system.
  if (rc >= 0 && !arguments.empty() &&
      (arguments.front() == "loadfile" || arguments.front() == "stop"))
    base::ask_memory_return();
}

namespace {

void set_road(MpvPlayer& player, LoadRoad road) {
  auto& box = *player.core().road;
  std::lock_guard lock(box.mutex);
  box.road = std::move(road);
}

// A refused address: nothing plays, and the refusal itself is what the player reports.
void refuse_load(MpvPlayer& player) {
  log_debug("endereço recusado");
  run_command(player, {"stop"});
  // Nothing that was loaded before counts any more.
  player.set_current_entry(std::numeric_limits<int64_t>::max());
  player.status_channel().send(PlayerEvent::Failed);
  if (player.core().wake) player.core().wake();
}

// The channel's own request headers, or the program's defaults for what it doesn't set.
void set_request_headers(MpvPlayer& player, const std::optional<std::string>& referrer,
                         const std::optional<std::string>& user_agent) {
  auto clean = [](const std::optional<std::string>& v) {
    return v && is_clean_header_value(*v) && !has_nul(*v) ? v : std::nullopt;
  };
  const auto ref = clean(referrer);
  const auto ua = clean(user_agent);
  set_property_checked(player, "referrer", ref ? *ref : std::string());
  set_property_checked(player, "user-agent", ua ? *ua : std::string(kBrowserUserAgent));
}

// The user's own http(s) streams go through the guard too, on the user's road: every HLS
// and DASH list reaches libmpv rewritten into the guard's form, whatever its origin, so a
// list in a shape that would crash the media library's reader never gets there. The guard
// is also the proxy for whatever a list names outside its form. Nothing when the address
// can't take the form (user information in it): it is loaded directly. The form names the
// cookie partition of `chosen`, the address the user chose (`url` may be the link's relay of
// it): whatever this load fetches keeps that channel's cookies alone, and its partition is
// the one played last.
std::optional<LoadRoad> users_road(const StreamAddress& url, std::string_view chosen) {
  // Each address is read once: `chosen` apart only when it isn't the text loaded.
  const auto loaded = rede::read_web_address(url.text);
  const auto other = chosen == url.text ? std::nullopt : rede::read_web_address(chosen);
  const auto& chosen_read = chosen == url.text ? loaded : other;
  const std::string partition = chosen_read ? rede::cookie_partition_of(*chosen_read) : "";
  const auto users = rede::users_guard_in_partition(partition);
  if (!users) return std::nullopt;
  rede::users_cookie_partitions().play(partition);
  auto form = loaded ? rede::guarded_form(*users, *loaded) : std::nullopt;
  if (!form) return std::nullopt;
  LoadRoad road;
  road.guard = rede::guarded_proxy_address();
  road.guard_form = *users;
  road.loaded = std::move(*form);
  road.loaded_scheme = "http";  // the guard's own form
  return road;
}

// The road a load takes to libmpv: through the guard (the phone's road, or the user's for
// http(s)), or directly; `options` gains the guard as proxy on the user's road.
LoadRoad road_of(const StreamAddress& url, std::string_view chosen, bool guarded,
                 std::optional<std::string>& options) {
  LoadRoad road;
  road.loaded = url.text;
  road.loaded_scheme = url.network_scheme;
  if (guarded) {
    road.guard = rede::guarded_proxy_address();
    road.guard_form = road.guard.value_or("");
  } else if (url.web) {
    if (auto users = users_road(url, chosen)) {
      road = std::move(*users);
      guarded = true;
      const std::string proxy = "http-proxy=http://" + road.guard.value_or("");
      options = options ? *options + "," + proxy : proxy;
    }
  }
  // The media library reads only the lower-case name, for both schemes.
  static const bool proxy_in_environment = plataforma::env_bytes("http_proxy").has_value();
  // Unguarded, what is loaded is `url` itself.
  road.protocols = protocol_whitelist(url, guarded, proxy_in_environment);
  return road;
}

void load_checked(MpvPlayer& player, std::string_view url, std::string_view inspected_url,
                  const std::optional<std::string>& referrer,
                  const std::optional<std::string>& user_agent,
                  const std::optional<fs::path>& subtitle_path,
                  const std::optional<std::string>& extra_option, bool guarded) {
  // Addresses from outside lists never reach local files or libmpv's internal protocols.
  const StreamAddress address = read_stream_address(url);
  if (!address.network_scheme || has_nul(url)) return refuse_load(player);
  // What a player opens may be fetched again by the relays on behalf of phones.
  rede::handed_out_registry().hand_out(inspected_url);
  // A file loaded before the render context exists ends with an error.
  make_render_context_early(player);
  // The first stream is when the run's sound output starts to matter.
  start_sound_output_probe();
  set_request_headers(player, referrer, user_agent);
  set_property_checked(player, "sub-delay", "0");
  std::optional<std::string> options = extra_option;
  LoadRoad road = road_of(address, inspected_url, guarded, options);
  const std::vector<std::string> command =
      build_loadfile_command(road.loaded, inspected_url, subtitle_path, options,
                             player.core().loadfile_takes_index, road.protocols);
  set_road(player, std::move(road));
  run_command(player, command);
  note_loaded_entry(player);
}

}  // namespace

void loadfile_with_options(MpvPlayer& player, std::string_view url, std::string_view inspected_url,
                           const std::optional<std::string>& referrer,
                           const std::optional<std::string>& user_agent,
                           const std::optional<fs::path>& subtitle_path,
                           const std::optional<std::string>& extra_option) {
  load_checked(player, url, inspected_url, referrer, user_agent, subtitle_path, extra_option,
               false);
}

void load_guarded_address(MpvPlayer& player, std::string_view guarded_url,
                          std::string_view phone_url, const std::optional<fs::path>& subtitle_path,
                          const std::optional<std::string>& extra_option) {
  load_checked(player, guarded_url, phone_url, std::nullopt, std::nullopt, subtitle_path,
               extra_option, true);
}

void load_trusted_file(MpvPlayer& player, const fs::path& file) {
  make_render_context_early(player);
  LoadRoad road;
  road.loaded = path_text(file);
  road.trusted = true;
  set_road(player, std::move(road));
  run_command(player, {"loadfile", path_text(file), "replace"});
  note_loaded_entry(player);
}

void seek_absolute(MpvPlayer& player, double seconds) {
  run_command(player, {"seek", format_fixed(std::round(seconds), 0), "absolute"});
}

std::optional<std::string> watched_property(const MpvPlayer& player, std::string_view name) {
  bool known = false;
  auto v = kept_value(*player.core().watched, name, known);
  return known ? v : get_property_string(player, name);
}

std::optional<std::pair<double, double>> get_position_and_duration(const MpvPlayer& player) {
  auto pos = parse_double(watched_property(player, "time-pos"));
  if (!pos) return std::nullopt;
  auto dur = parse_double(watched_property(player, "duration"));
  return std::make_pair(*pos, dur && *dur > 0 ? *dur : 0.0);
}

void set_volume(MpvPlayer& player, int32_t percent) {
  set_property_string(player, "volume", std::to_string(percent));
}

void set_sub_delay(MpvPlayer& player, double seconds) {
  set_property_string(player, "sub-delay", format_fixed(seconds, 2));
}

void select_track(MpvPlayer& player, std::string_view kind, const std::optional<std::string>& id) {
  if (kind == "sub")
    set_property_string(player, "sid", id ? *id : "no");
  else if (kind == "video")
    set_property_string(player, "vid", id ? *id : "auto");
  else if (kind == "audio")
    set_property_string(player, "aid", id ? *id : "auto");
}

std::vector<TrackInfo> list_tracks(const MpvPlayer& player, std::string_view kind) {
  std::vector<TrackInfo> out;
  auto count_text = get_property_string(player, "track-list/count");
  size_t count =
      parse_track_count(count_text ? std::optional<std::string_view>(*count_text) : std::nullopt);
  for (size_t i = 0; i < count; ++i) {
    const std::string base = "track-list/" + std::to_string(i) + "/";
    auto type = get_property_string(player, base + "type");
    if (!type || *type != kind) continue;
    auto id = get_property_string(player, base + "id");
    if (!id) continue;
    auto lang = get_property_string(player, base + "lang").value_or("");
    auto title = get_property_string(player, base + "title").value_or("");
    auto demux_h = get_property_string(player, base + "demux-h").value_or("");
    TrackInfo t;
    t.id = *id;
    t.label = track_label(kind, *id, lang, title, demux_h);
    t.selected =
        get_property_string(player, base + "selected") == std::optional<std::string>("yes");
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace mpv

namespace mpv {

tl::expected<void, std::string> apply_upscaling_mode(MpvPlayer& player, UpscalingMode mode) {
  std::optional<std::filesystem::path> shader;
  if (normalise_mode(mode) != UpscalingMode::Off) {
    auto written = write_cas_shader(mode);
    if (!written) return tl::unexpected(written.error());
    shader = *written;
  }
  auto& c = player.core();
  for (const auto& [name, value] : build_upscaling_options(mode, shader)) {
    if (has_nul(name)) return tl::unexpected("opcao invalida: " + name);
    if (has_nul(value)) return tl::unexpected("valor invalido para " + name);
    int rc = 0;
    if (clears_shader_list({name, value})) {
      const char* clear[] = {"change-list", name.c_str(), "clr", "", nullptr};
      rc = c.library->command(c.handle->raw, clear);
    } else {
      rc = c.library->set_property_string(c.handle->raw, name.c_str(), value.c_str());
    }
    if (rc < 0) return tl::unexpected("o mpv recusou " + name + " (" + std::to_string(rc) + ")");
  }
  return {};
}

}  // namespace mpv
