#pragma once
// The centred windows over the whole application, each behind the modal veil: the update
// notice, the keyboard shortcuts, the phone-link and web remote permissions; and the status
// notice's text. Drawing takes plain values and returns the answer; the answer rules that decide
// what happens next (which address may be opened, the countdown) are pure functions.
// GUI thread only for drawing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- phone-link permission ----

// Whole seconds of the 60-s wait left after `elapsed_ms` (0 once 60 s have passed).
uint32_t pairing_seconds_left(uint64_t elapsed_ms);
// Veil, window "aprovacao-connect" and content; 1 allow, 0 refuse, 2 none.
// The phone's chosen name with the address it asks from (empty: not shown); until `armed`
// the buttons answer nothing.
uint8_t show_phone_permission_window(std::string_view phone_name, uint32_t seconds_left,
                                     std::string_view address = {}, bool armed = true);
uint8_t draw_phone_permission_window(std::string_view phone_name, uint32_t seconds_left,
                                     std::string_view address = {}, bool armed = true);

// ---- web remote permission ----

// Veil, window "aprovacao-controle-web" and content, for a browser at `address` (the same
// 60-s countdown as the phone's); 1 allow, 0 refuse, 2 none.
uint8_t show_web_remote_permission_window(std::string_view address, uint32_t seconds_left);
uint8_t draw_web_remote_permission_window(std::string_view address, uint32_t seconds_left);

// ---- status notice ----

// The status line's text, bold 15, white, as one label.
void draw_status_notice_text(std::string_view text);

}  // namespace tela
