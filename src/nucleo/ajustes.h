#pragma once
// The settings page's logic: the rows with their live state, the actions the rows report
// (applied in the frame that reported them), the editor of the user's M3U address, and
// clearing the cache. The page draws what `settings_page` gives and hands back a
// `SettingsAnswer`; everything here runs on the GUI thread, the pure helpers anywhere.
// The M3U address may carry a provider's credentials: it is shown masked and never goes
// to the status line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/mensagem.h"
#include "nucleo/portas.h"

namespace nucleo {

struct App;

// What a row reports when clicked; values above 12 do nothing.
enum class SettingsAction : uint8_t {
  FillScreen = 0,
  Speed = 1,
  Mute = 2,
  SubtitleLanguage = 3,
  UpdateCheck = 4,
  Shortcuts = 5,
  FullScreen = 6,
  WebRemote = 7,
  ForgetPhones = 8,
  Upscaling = 9,
  ClearCache = 10,
  PassThrough = 11,
  PairNewDevice = 12,
};

// The page's own icons; the drawing maps them to the widget kit's.
enum class SettingsIcon : uint8_t {
  Fill,
  Hd,
  Speed,
  Sound,
  Muted,
  Subtitles,
  Cast,
  Close,
  Download,
  Keyboard,
  FullScreen,
};

struct SettingsRow {
  std::string title;
  std::string subtitle;
  std::string hover;  // the tool tip; empty: none
  SettingsIcon icon = SettingsIcon::Keyboard;
  std::optional<SettingsAction> action;  // none: a click does nothing
  bool m3u = false;                      // the M3U row: a click opens the editor instead
};

struct SettingsSection {
  std::string heading;
  std::vector<SettingsRow> rows;
};

// Everything the page shows, read for one frame.
struct SettingsPage {
  std::vector<SettingsSection> sections;
  bool m3u_editor_open = false;
  std::string data_folder;  // the about column's path
};

// The page's values, as plain inputs of `settings_sections`.
struct SettingsInputs {
  bool fill_screen = false;
  UpscalingMode upscaling = UpscalingMode::Hd;
  std::optional<std::string> upscaling_off_reason;  // the row's text instead of the level's
  std::optional<std::string> deband_off_reason;     // noted in the upscaling row when set
  float speed = 1.0f;
  bool muted = false;
  uint32_t volume = 100;
  bool pass_through = false;
  std::string subtitle_language;
  std::optional<PhoneLinkSummary> phone;  // nothing while the link is not running
  uint16_t configured_phone_port = 0;
  size_t paired_in_file = 0;  // lines of the paired-phones file (the link off)
  std::string saved_m3u;
  std::optional<std::string> web_remote_address;
  std::optional<uint16_t> web_remote_unavailable_port;
  std::string web_remote_unavailable_reason;  // empty: another program holds the port
  size_t web_remote_browsers = 0;             // approved browsers, forgotten with the phones
  std::chrono::seconds pairing_left{0};       // the owner's opening for a new device; 0: shut
};

// What the page reports for the frame.
enum class M3uEditorEnd : uint8_t { Save, Cancel };
struct SettingsAnswer {
  std::optional<SettingsAction> action;
  bool open_m3u_editor = false;
  std::optional<M3uEditorEnd> m3u_editor_end;
};

// ---- pure helpers ----

// 1 → 1.25 → 1.5 → 2 → 0.75 → 1 by exact equality; any other speed goes to 1.25.
float next_playback_speed(float speed);
// "" → pob → por → eng → spa → ""; a code outside the cycle goes to pob.
std::string next_subtitle_language(std::string_view code);
// The shown name; empty or unknown codes read "Desligadas".
std::string_view subtitle_language_name(std::string_view code);
UpscalingMode next_upscaling_mode(UpscalingMode mode);
// "off", "hd", "4k": the word kept in "super-resolucao.txt".
std::string_view upscaling_word(UpscalingMode mode);
// The row's text, which is also the status after a change.
std::string_view upscaling_text(UpscalingMode mode);
// The phone-link row: running with or without a local address, or not running (any
// reason) on the configured port.
std::string phone_link_status_text(const std::optional<PhoneLinkSummary>& phone,
                                   uint16_t configured_port);
// The row that forgets phones and approved browsers: "1 celular e 2 navegadores autorizados
// · clique para esquecer"; a kind with none is left out, and with neither "Nenhum celular
// autorizado".
std::string paired_phones_text(size_t phones, size_t browsers);
// The "Parear novo aparelho" row: how to open it, or how long it stays open ("1:05").
std::string pairing_row_text(std::chrono::seconds left);
// Scheme, "•••@" for a user part, host and port, then "/…" when more follows; cut to at
// most `kM3uShownBytes` bytes on a character boundary.
inline constexpr size_t kM3uShownBytes = 60;
std::string masked_m3u_address(std::string_view address);
std::string m3u_row_subtitle(std::string_view saved);
std::vector<SettingsSection> settings_sections(const SettingsInputs& in);

// ---- files of the data folder (any thread) ----

// Saves the trimmed text as the custom list address (atomic, mode 0600), deletes the file
// when it is empty, or leaves it alone when it is not http(s). Returns the status text.
std::string save_custom_m3u(const std::filesystem::path& data_folder, std::string_view typed);
// Deletes the four cached lists and everything inside "vod" without following links out of
// the data folder; returns how many entries went (failures ignored, counted as found).
size_t clear_cache(const std::filesystem::path& data_folder);

// ---- on the App (GUI thread) ----

// The page's content now, with the web remote's state.
SettingsPage settings_page(App& app, WebRemoteSummary web_remote);
// Applies the page's answer: the editor's end, its opening, then the row's action.
void apply_settings_answer(App& app, const SettingsAnswer& answer);
void apply_settings_action(App& app, SettingsAction action);
// "Parear novo aparelho": the way opens for a new device for two minutes (the Ajustes row,
// and the permission window's own button while somebody else's request stands).
void open_pairing_for_new_device(App& app);

}  // namespace nucleo
