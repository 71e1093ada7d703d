#pragma once
// The environment switches: every QUORV_/QUORVEX_ variable the program reads, in one table,
// read once at start-up (`load_switches`, at the start of main) into `Switches`. A variable
// counts as set when it is defined with a valid UTF-8 value; an empty value counts as set.
// Read from any thread after start-up; only tests reload, while no other thread reads.
#include <optional>
#include <string>
#include <string_view>

namespace base {

// One field per row of `kSwitchTable`, where each is named and explained.
struct Switches {
  bool no_opening = false;
  bool no_telemetry = false;
  bool no_gamepad_mapper = false;
  bool no_phone_link = false;
  bool demo = false;
  bool debug = false;
  bool media_noise = false;
  bool exit_after_first_frame = false;
  std::optional<std::string> config_file;
  std::optional<std::string> libmpv_file;
  std::optional<std::string> start_page;
  std::optional<std::string> photo_file;
  std::optional<std::string> photo_screen;
  std::optional<std::string> photo_before;
  std::optional<std::string> photo_wait;
  std::optional<std::string> photo_step;
  std::optional<std::string> photo_search;
  std::optional<std::string> photo_title;
  std::optional<std::string> photo_film;
  bool photo_episodes = false;
  std::optional<std::string> web_remote_port;
  std::optional<std::string> web_remote_address;
  std::optional<std::string> phone_link_port;
  std::optional<std::string> phone_link_address;

  bool operator==(const Switches&) const = default;
};

// One row per variable: a flag is on when the variable is set (whatever its value); a text
// keeps the value when set.
struct SwitchRow {
  std::string_view name;
  bool Switches::*flag = nullptr;
  std::optional<std::string> Switches::*text = nullptr;
  std::string_view meaning;

  constexpr SwitchRow(std::string_view n, bool Switches::*f, std::string_view m)
      : name(n), flag(f), meaning(m) {}
  constexpr SwitchRow(std::string_view n, std::optional<std::string> Switches::*t,
                      std::string_view m)
      : name(n), text(t), meaning(m) {}
};

inline constexpr SwitchRow kSwitchTable[] = {
    {"QUORV_SEM_ABERTURA", &Switches::no_opening, "no opening video at start-up"},
    {"QUORV_SEM_TELEMETRIA", &Switches::no_telemetry, "telemetry off for the whole run"},
    {"QUORV_SEM_CONTROLE", &Switches::no_gamepad_mapper,
     "the gamepad mapper beside the executable is not started"},
    {"QUORVEX_SEM_CONNECT", &Switches::no_phone_link, "the phone link server is not started"},
    {"QUORV_DEMO", &Switches::demo, "the demo channel counts as playing while nothing plays"},
    {"QUORV_DEBUG", &Switches::debug,
     "options, properties and commands libmpv refused, printed on stderr"},
    {"QUORV_RUIDO_MIDIA", &Switches::media_noise,
     "the media libraries' own messages on stderr (libmpv's warnings, ALSA's and PipeWire's "
     "errors), kept out of the terminal otherwise"},
    {"QUORV_SAIR_NO_PRIMEIRO_QUADRO", &Switches::exit_after_first_frame,
     "the window closes once its first frame is on screen (the start-up benchmark)"},
    {"QUORV_CONFIG", &Switches::config_file,
     "the configuration file in place of the default one (ignored when empty)"},
    {"QUORV_MPV", &Switches::libmpv_file, "the libmpv file to load, in place of the search"},
    {"QUORV_ABA", &Switches::start_page, "the start page, by its word (\"filmes\", \"series\"...)"},
    {"QUORV_FOTO", &Switches::photo_file,
     "screenshot mode: the picture file to write (no opening video, window opened unfocused)"},
    {"QUORV_FOTO_TELA", &Switches::photo_screen,
     "screenshot mode: the screen to stage, or several separated by commas (one picture each)"},
    {"QUORV_FOTO_ANTES", &Switches::photo_before,
     "screenshot mode: seconds before the screen is staged (default 3)"},
    {"QUORV_FOTO_ESPERA", &Switches::photo_wait,
     "screenshot mode: seconds before the picture is taken (default 18)"},
    {"QUORV_FOTO_PASSO", &Switches::photo_step,
     "screenshot mode: seconds from staging each later screen of a list to its picture "
     "(default: ESPERA less ANTES)"},
    {"QUORV_FOTO_BUSCA", &Switches::photo_search,
     "screenshot mode: the search text of the \"buscar\" screen (default \"amor\")"},
    {"QUORV_FOTO_TITULO", &Switches::photo_title,
     "screenshot mode: the title of the \"serie\" and \"ficha\" screens (default \"Ted Lasso\")"},
    {"QUORV_FOTO_FILME", &Switches::photo_film,
     "screenshot mode: when set, \"ficha\" shows a film, otherwise a series"},
    {"QUORV_FOTO_EPISODIOS", &Switches::photo_episodes,
     "screenshot mode: the \"player\" screen opens its episodes panel"},
    {"QUORV_REMOTO_PORTA", &Switches::web_remote_port,
     "the web remote's port in place of 8899 (digits only; anything else: no web remote)"},
    {"QUORV_REMOTO_ENDERECO", &Switches::web_remote_address,
     "the address the web remote listens on in place of all interfaces (tests: 127.0.0.1)"},
    {"QUORVEX_CONNECT_PORTA", &Switches::phone_link_port,
     "the phone link's port in place of 8999 (optional \"+\" and digits; anything else: 8999)"},
    {"QUORVEX_CONNECT_ENDERECO", &Switches::phone_link_address,
     "the address the phone link listens on in place of all interfaces (tests: 127.0.0.1)"},
};

// Reads every variable of the table; called once by main before anything reads a switch.
// A variable counts as set when it is defined with a valid UTF-8 value (an empty value
// counts): its value, else nothing.
std::optional<std::string> env_text(const char* name);

void load_switches();
// The switches read at start-up (read on first use when `load_switches` has not run).
const Switches& switches();
// Tests: read the environment again after changing it.
void reload_switches_for_tests();

}  // namespace base
