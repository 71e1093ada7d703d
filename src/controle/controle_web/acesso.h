#pragma once
// Who may steer the player through the web remote. This computer's browsers (loopback)
// always may; a browser on another device only once the user allowed it on the TV, after
// which it carries a random token in a cookie. This object holds the approved browsers
// and where each was last seen (kept in the data folder), the permission requests waiting
// for the user, their cooldowns and the connection budgets. Every member is thread-safe:
// connection threads ask and wait, the GUI thread reads the request on screen and answers it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "controle/controle_web/navegadores.h"
#include "controle/controle_web/orcamento.h"
#include "controle/controle_web/permissao.h"

namespace controle {

// The request on screen, as the permission window shows it.
struct WebPermissionPrompt {
  uint64_t id = 0;
  std::string address;      // the requesting device's address, dotted
  uint64_t elapsed_ms = 0;  // since its first ask
};

// How a waiting permission request ended for one browser.
struct PermissionVerdict {
  enum class Kind { Allowed, Refused, TimedOut, CoolingDown, Busy } kind = Kind::Busy;
  std::string token;                    // Allowed: the browser's new token, for its cookie only
  std::chrono::seconds retry_after{0};  // Busy: when asking again makes sense
  uint64_t window = 0;                  // Allowed: its window's ticket (see `undelivered`)
};

// How often a waiting permission request looks whether its browser is still connected.
constexpr auto kLeaveCheck = std::chrono::milliseconds(500);

class WebRemoteAccess {
 public:
  // `browsers_file`: where approvals are kept (read now); nothing keeps them in memory only.
  // `windows`: when a permission window may go up, shared with the phone link.
  explicit WebRemoteAccess(
      std::optional<std::filesystem::path> browsers_file, BudgetLimits limits = {},
      std::shared_ptr<base::PermissionWindows> windows = base::shared_permission_windows());

  // A connection slot in the peer's pool, chosen by its address: the approved pool where an
  // approved browser was last seen. When the network's pool is full, a newcomer may get a
  // place the owner's opening for a new device keeps. Nothing when none is left.
  std::optional<BudgetSlot> admit_connection(const plataforma::IpAddress& peer);
  // The connection's request came whole, or its reading ended.
  void request_read(BudgetSlot& slot);
  void release_connection(const BudgetSlot& slot);

  // True for loopback, or a Cookie header that carries an approved token; that browser's
  // last address becomes `peer` (written to the file when it changed).
  bool trusted(const plataforma::IpAddress& peer, std::optional<std::string_view> cookie_header);

  // Asks the user about this browser and blocks until the answer, the time-out of its
  // request, or `stop`; turned away at once when no window may go up now. `left` is looked at
  // every `kLeaveCheck` while the window is up: once it says the browser has gone, the
  // request is withdrawn (the window goes away and the answer is TimedOut).
  PermissionVerdict wait_for_permission(const plataforma::IpAddress& peer,
                                        const std::function<bool()>& left = {});
  // The browser's cookie with `token` reached it (the reply was written): from now on the
  // token steers. An Allowed verdict whose reply was not written is never recorded.
  void delivered(std::string_view token, const plataforma::IpAddress& peer);
  // An Allowed verdict whose reply was not written: nothing is recorded, and when its
  // "Permitir" ended the owner's opening for a new device, what was left of it comes back.
  void undelivered(const PermissionVerdict& verdict);

  // GUI thread: the request to show, and the user's answer to it.
  std::optional<WebPermissionPrompt> prompt();
  void answer(uint64_t id, bool allow);
  // Forgets every approved browser (memory and file); their next command asks again.
  void forget_all();
  size_t approved_count();
  // Wakes every waiter (they time out) and refuses new waits.
  void stop();

 private:
  void save();

  const std::optional<std::filesystem::path> file_;
  std::mutex file_mutex_;  // orders the writes of the file; taken before `mutex_`

  std::mutex mutex_;
  std::condition_variable answered_;
  ApprovedBrowsers browsers_;
  PermissionBook book_;
  ConnectionBudget budget_;
  std::shared_ptr<base::PairingOpening> opening_;  // places kept for the owner's new device
  bool stopping_ = false;
};

}  // namespace controle
