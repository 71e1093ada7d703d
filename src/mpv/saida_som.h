#pragma once
// The sound output of the run. Which of libmpv's outputs opens on this computer (PipeWire,
// PulseAudio, ALSA, tried in that order) is probed once, when the first stream is loaded, by
// a throw-away player on a silent source, on a thread of its own; every player made
// afterwards is given that output, or the null output when none opened (one line on
// standard error says so), so no load tries the missing outputs again. Before the probe
// answers, players try the same three. A run that plays nothing never pays for the probe.
// Also keeps the audio libraries' own messages (ALSA's, PipeWire's) off the terminal unless
// the media-noise switch asks for them.
// Threads: `quiet_audio_libraries` runs in main before any other thread starts (it sets the
// environment); a `SoundOutputProbe` is made and destroyed on one thread and probes on its
// own once `start_sound_output_probe` (any thread) asks; `sound_output` may be read from any
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace mpv {

struct MpvLibrary;

// libmpv's outputs worth a try, in order; the others (JACK, SDL, OSS...) only fill the
// terminal on a computer where these three fail.
inline constexpr std::string_view kSoundOutputCandidates = "pipewire,pulse,alsa";
// A probe that has not answered by then leaves the choice open (players keep the list).
inline constexpr std::chrono::seconds kSoundOutputProbeLimit{15};

struct SoundOutput {
  enum class State : uint8_t {
    Unknown,  // not probed yet, or the probe could not tell
    Opened,   // `name` opened
    None,     // none of the candidates opened
  };
  State state = State::Unknown;
  std::string name;  // libmpv's name of the output that opened ("pipewire", "pulse", "alsa")

  bool operator==(const SoundOutput&) const = default;
};

// The probe's answer so far.
SoundOutput sound_output();
// Sets the answer (the probe; tests).
void set_sound_output(SoundOutput output);
// True once the probe found that no output opens.
inline bool no_sound_output() {
  return sound_output().state == SoundOutput::State::None;
}

// libmpv's "ao" for a new player: the output that opened, "null" when none did, the
// candidates while nothing is known.
std::string ao_choice(const SoundOutput& output);

// Unless the media-noise switch is set: PipeWire's log level to silent (when the user has
// not set one) and ALSA's error messages to nowhere.
void quiet_audio_libraries();

// Plays a silent source with the candidates as "ao" on a throw-away player of `library`
// and reports which output opened. `stop` ends the wait early (the answer is then Unknown).
SoundOutput probe_sound_output(const MpvLibrary& library, const std::atomic<bool>& stop);

// The run's probe, with the libmpv file at `path`: once started it runs
// `probe_sound_output` on its own thread, publishes the answer and prints the one line when
// there is no output. One at a time; destroying it stops the probe and waits for it.
class SoundOutputProbe {
 public:
  explicit SoundOutputProbe(std::filesystem::path path);
  ~SoundOutputProbe();
  SoundOutputProbe(const SoundOutputProbe&) = delete;
  SoundOutputProbe& operator=(const SoundOutputProbe&) = delete;

 private:
  friend void start_sound_output_probe();
  void start();

  std::filesystem::path path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // started at most once, under the registry's lock
};

// Starts the run's probe unless it has started already (the first load calls it: the
// throw-away player's cost is paid beside a stream that opens anyway, never at start-up).
// Does nothing without a probe.
void start_sound_output_probe();

}  // namespace mpv
