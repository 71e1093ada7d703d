#include "mpv/saida_som.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/falhas.h"
#include "base/interruptores.h"
#include "mpv/internos.h"
#include "mpv/opcoes.h"
#include "plataforma/ambiente.h"

namespace mpv {
namespace {

// A silent source that needs no file and no network: libavdevice's filter input.
constexpr const char* kSilentSource = "av://lavfi:anullsrc=r=48000:cl=stereo";
// How often the probe looks at its stop flag while libmpv is quiet.
constexpr double kProbeWaitSeconds = 0.1;

std::mutex output_mutex;
SoundOutput output_value;  // guarded by output_mutex

std::mutex probe_mutex;
SoundOutputProbe* run_probe = nullptr;  // guarded by probe_mutex

// alsa-lib's error handler type: it prints every configuration failure of a missing card
// (a dozen lines per open) unless a handler takes them.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa() {
  // The same library object libmpv and SDL load later: the handler is process-wide.
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!alsa) return;
  using SetHandler = int (*)(AlsaErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
    set(&ignore_alsa_error);
  dlclose(alsa);
}

std::string current_output(const MpvLibrary& lib, mpv_handle* h) {
  char* v = lib.get_property_string(h, "current-ao");
  if (!v) return {};
  std::string name = v;
  lib.free(v);
  return name;
}

}  // namespace

SoundOutput sound_output() {
  std::lock_guard lock(output_mutex);
  return output_value;
}

void set_sound_output(SoundOutput output) {
  std::lock_guard lock(output_mutex);
  output_value = std::move(output);
}

std::string ao_choice(const SoundOutput& output) {
  switch (output.state) {
    case SoundOutput::State::Opened:
      return output.name;
    case SoundOutput::State::None:
      return "null";
    case SoundOutput::State::Unknown:
      break;
  }
  return std::string(kSoundOutputCandidates);
}

void quiet_audio_libraries() {
  if (base::switches().media_noise) return;
  // libpipewire prints "can't load default config client.conf" at error level on every
  // connection where its configuration files are missing; 0 silences its log.
  plataforma::set_env_default("PIPEWIRE_DEBUG", "0");
  quiet_alsa();
}

SoundOutput probe_sound_output(const MpvLibrary& lib, const std::atomic<bool>& stop) {
  mpv_handle* h = lib.create();
  if (!h) return {};
  std::vector<OptionPair> options = {
      {"vo", "null"}, {"vid", "no"}, {"idle", "yes"}, {"ao", std::string(kSoundOutputCandidates)}};
  for (auto& p : no_library_extras_options()) options.push_back(std::move(p));
  for (const auto& [name, value] : options) lib.set_option_string(h, name.c_str(), value.c_str());
  SoundOutput found;
  if (lib.initialize(h) >= 0) {
    const char* load[] = {"loadfile", kSilentSource, nullptr};
    lib.command(h, load);
    const auto deadline = std::chrono::steady_clock::now() + kSoundOutputProbeLimit;
    bool done = false;
    while (!done && !stop.load() && std::chrono::steady_clock::now() < deadline) {
      mpv_event* e = lib.wait_event(h, kProbeWaitSeconds);
      switch (e->event_id) {
        case MPV_EVENT_AUDIO_RECONFIG:
        case MPV_EVENT_PLAYBACK_RESTART:
          if (auto name = current_output(lib, h); !name.empty()) {
            found = {SoundOutput::State::Opened, std::move(name)};
            done = true;
          }
          break;
        case MPV_EVENT_END_FILE: {
          // Any other end (the silent source itself missing) says nothing about the outputs.
          const auto* end = static_cast<mpv_event_end_file*>(e->data);
          if (end && ended_without_sound(*end)) found = {SoundOutput::State::None, {}};
          done = true;
          break;
        }
        case MPV_EVENT_SHUTDOWN:
          done = true;
          break;
        default:
          break;
      }
    }
  }
  lib.terminate_destroy(h);
  return found;
}

SoundOutputProbe::SoundOutputProbe(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(probe_mutex);
  run_probe = this;
}

void SoundOutputProbe::start() {
  if (thread_.joinable()) return;
  thread_ = base::start_worker("sonda-som", [this] {
    auto library = load_mpv_library(path_);
    if (!library) return;  // the players report it
    SoundOutput found = probe_sound_output(**library, stop_);
    if (stop_.load()) return;
    set_sound_output(found);
    if (found.state == SoundOutput::State::None)
      std::fprintf(stderr,
                   "Sem saída de som: PipeWire, PulseAudio e ALSA não abriram; os vídeos tocam "
                   "sem som e as rádios não tocam\n");
  });
}

SoundOutputProbe::~SoundOutputProbe() {
  {
    std::lock_guard lock(probe_mutex);
    if (run_probe == this) run_probe = nullptr;
  }
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void start_sound_output_probe() {
  std::lock_guard lock(probe_mutex);
  if (run_probe) run_probe->start();
}

}  // namespace mpv
