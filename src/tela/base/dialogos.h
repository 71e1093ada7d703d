#pragma once
// The centred windows over the whole application, each behind the modal veil: the update
// notice, the keyboard shortcuts, the phone-link and web remote permissions; and the status
// notice's text. Drawing takes plain values and returns the answer; the answer rules that decide
// what happens next (which address may be opened, the countdown) are pure functions.
// GUI thread only for drawing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tela/base/icones.h"

namespace tela {

// ---- update notice ----

// Answers: 2 none (this frame), 1 download now, 0 later.
constexpr uint8_t kNoAnswer = 2;

struct UpdateNoticeView {
  std::string versao;                    // the new version
  std::string notas;                     // release notes (may be empty)
  std::optional<uint64_t> janela_resta;  // seconds left in the update window
};
// "Restam N minuto(s) desta janela de atualização!" below an hour, else the hours text.
std::string update_window_text(uint64_t seconds);
// The first 900 characters (code points) of the notes.
std::string notes_excerpt(std::string_view notas);
// Veil, window "atualizacao" and its content; returns the answer.
uint8_t show_update_notice(const UpdateNoticeView& view);
// The content alone (inside an open window).
uint8_t draw_update_notice(const UpdateNoticeView& view);

// The download address is opened only when it parses to the data service's scheme, host
// and port, has no user part, holds no control character, white space or backslash, and
// its path lies under the data service's path.
bool download_address_allowed(std::string_view url, std::string_view data_service);

// Opens an address in the browser; tests fake it.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  virtual bool open(const std::string& url) = 0;
};
// The system's: `xdg-open` with an argument vector, never a shell; not waited for.
BrowserLauncher& system_launcher();

// What the App does with the notice's answer.
struct UpdateAnswerEffect {
  bool dismiss = false;  // keep versao as dismissed and clear the update information
  bool opened = false;   // the address went to the browser
  std::optional<std::string> status_line;
};
constexpr std::string_view kUpdateExpiredText =
    "A janela desta atualização encerrou. Aguarde a próxima build — os canais e o VOD desta versão "
    "podem estar desatualizados.";
// Expired information dismisses at once (no window); 1 opens an allowed address, then
// dismisses; 0 dismisses; 2 keeps the window.
UpdateAnswerEffect apply_update_answer(uint8_t answer, bool expirada, const std::string& url,
                                       const std::optional<std::string>& data_service,
                                       BrowserLauncher& launcher);

// ---- keyboard shortcuts ----

struct Shortcut {
  std::string key;
  std::string description;
};
// The 22 shortcuts in display order.
const std::vector<Shortcut>& shortcut_table();
// Veil, window "atalhos" and content; true when the window asks to close.
bool show_shortcuts_window(const std::vector<Shortcut>& pairs);
bool draw_shortcuts_window(const std::vector<Shortcut>& pairs);

// ---- permission windows ----

// Whole seconds of the 60-s wait left after `elapsed_ms` (0 once 60 s have passed).
uint32_t pairing_seconds_left(uint64_t elapsed_ms);

// What a permission window shows: a phone asking to pair, or a browser on another device
// asking to steer. `window` names the window (one per kind) and with `request` says which
// request an answer is for.
struct PermissionRequestView {
  std::string window;
  uint64_t request = 0;
  Icon icon = Icon::Cast;
  std::string heading;       // beside the icon
  std::string title;         // bold, white
  std::string address_line;  // below the title in the accent colour; empty: none
  std::string text;
  uint32_t seconds_left = 0;  // the countdown
};
// Window "aprovacao-connect": the phone's chosen name and the address it asks from (empty:
// not shown).
PermissionRequestView phone_permission_view(std::string_view phone_name, std::string_view address,
                                            uint32_t seconds_left, uint64_t request = 0);
// Window "aprovacao-controle-web": the browser's device by its address.
PermissionRequestView web_remote_permission_view(std::string_view address, uint32_t seconds_left,
                                                 uint64_t request = 0);
// The answer of a permission window's third button: not this device, but the owner's own new
// one is waiting, so the way opens for it (as the Ajustes row "Parear novo aparelho" does).
inline constexpr uint8_t kAnswerPairNew = 3;
// Veil, window and content; 1 allow, 0 refuse, `kAnswerPairNew`, 2 none. Until `armed` the
// buttons are dimmed; until `clickable` they answer nothing.
uint8_t show_permission_window(const PermissionRequestView& v, bool armed, bool clickable);
uint8_t draw_permission_window(const PermissionRequestView& v, bool armed, bool clickable);
inline uint8_t show_permission_window(const PermissionRequestView& v, bool armed) {
  return show_permission_window(v, armed, armed);
}

// A request must be on screen this long before a click answers it, so a device can't slip
// its request under a click meant for another (a double click, or a click as the window
// changes).
inline constexpr auto kPermissionArmDelay = std::chrono::milliseconds(1000);
struct PermissionAnswer {
  uint8_t answer = kNoAnswer;  // 1 allow, 0 refuse, `kAnswerPairNew`, 2 none
  uint64_t request = 0;        // the request drawn, which the answer is for
};
// The one permission window on screen, whichever server asks: it arms a request once that
// request has been drawn for `kPermissionArmDelay`, and answers the request it drew. On a
// busy computer a frame can take the input of a press made while the window still showed
// something else, so a press counts only when it was made (`pressed_at`, the time the
// window system took it) a full delay after the request was first drawn, and in a frame
// after one that showed the buttons armed. GUI thread only; one per screen.
class PermissionWindow {
 public:
  PermissionAnswer show(const PermissionRequestView& v, std::chrono::steady_clock::time_point now,
                        std::optional<std::chrono::steady_clock::time_point> pressed_at = {});
  // The last request drawn is shown armed (its buttons undimmed).
  bool armed() const { return armed_; }
  // ...and answers clicks.
  bool clickable() const { return clickable_; }

 private:
  std::string window_;
  uint64_t request_ = 0;
  std::chrono::steady_clock::time_point since_{};
  int drawn_frame_ = -2;  // ImGui's frame count when it was last drawn
  bool clickable_ = false;
  bool armed_ = false;
};

// ---- status notice ----

// The status line's text, bold 15, white, as one label.
void draw_status_notice_text(std::string_view text);

}  // namespace tela
