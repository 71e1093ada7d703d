/*
 * Decides which browsers may steer and how many connections they may hold. A connection first
 * takes a slot, then `trusted` checks its cookie; a browser without a known token blocks in
 * `wait_for_permission` until the GUI thread calls `answer`. An Allowed verdict carries a new
 * token, which enters the list only through `delivered`. `mutex_` guards the list, the book and
 * the budget, while `file_mutex_` orders file changes and is taken first when both are held.
 */
#include "controle/controle_web/acesso.h"

#include <algorithm>

#include "base/servidor_local.h"
#include "plataforma/arquivo.h"

namespace controle {
namespace {

// The server's own clock: waits are real time, never a test's pinned clock.
Instant now() {
  return std::chrono::steady_clock::now();
}

}  // namespace

WebRemoteAccess::WebRemoteAccess(std::optional<std::filesystem::path> browsers_file,
                                 BudgetLimits limits,
                                 std::shared_ptr<base::PermissionWindows> windows)
    : file_(std::move(browsers_file)),
      book_(windows),
      budget_(limits),
      opening_(windows ? windows->opening() : nullptr) {
  // A missing or unreadable file simply leaves the list empty.
  if (file_)
    if (auto text = plataforma::read_file(*file_))
      browsers_ = ApprovedBrowsers(parse_approved_browsers(*text));
}

std::optional<BudgetSlot> WebRemoteAccess::admit_connection(const plataforma::IpAddress& peer) {
  std::lock_guard lock(mutex_);
  const PeerClass pool = base::is_loopback(peer)         ? PeerClass::Loopback
                         : browsers_.known_address(peer) ? PeerClass::Approved
                                                         : PeerClass::Unapproved;
  if (auto slot = budget_.take(pool, peer)) return slot;
  // Only unapproved peers can fall back on a kept place, and only if permission windows were given
  // to the constructor.
  if (pool != PeerClass::Unapproved || !opening_) return std::nullopt;
  // The owner may be pairing a new browser: an address the pools hold nothing of gets a kept
  // place, which the addresses holding the pool full can't take.
  if (!opening_->take_place(base::KeptPlace::WebConnection, peer.bytes, budget_.held_by(peer) == 0,
                            now()))
    return std::nullopt;
  BudgetSlot kept{pool, peer, true};
  // This slot was never counted in `budget_`, so the mark must stay on it: `request_read` and
  // `release_connection` use it to leave the budget's counts alone.
  kept.kept_for_pairing = true;
  return kept;
}

void WebRemoteAccess::request_read(BudgetSlot& slot) {
  std::lock_guard lock(mutex_);
  if (slot.kept_for_pairing)
    slot.reading = false;
  else
    budget_.request_read(slot);
}

void WebRemoteAccess::release_connection(const BudgetSlot& slot) {
  // Gives back the place taken in `admit_connection`, under the same kind and address. `opening_`
  // can't be null here, since only a non-null one yields such a slot.
  if (slot.kept_for_pairing) {
    opening_->give_place(base::KeptPlace::WebConnection, slot.peer.bytes);
    return;
  }
  std::lock_guard lock(mutex_);
  budget_.give(slot);
}

bool WebRemoteAccess::trusted(const plataforma::IpAddress& peer,
                              std::optional<std::string_view> cookie_header) {
  if (base::is_loopback(peer)) return true;
  if (!cookie_header) return false;
  const auto values = remote_cookie_values(*cookie_header);
  if (values.empty()) return false;
  // Declared outside the block so that `save` runs after `mutex_` is released. `save` locks
  // `mutex_` itself, and a std::mutex must not be locked twice by one thread.
  ApprovedBrowsers::Admission admission;
  {
    std::lock_guard lock(mutex_);
    admission = browsers_.admit_from(values, peer);
  }
  // The file is written only when the address changed, so ordinary commands cost no disk write.
  if (admission.moved) save();
  return admission.admitted;
}

PermissionVerdict WebRemoteAccess::wait_for_permission(const plataforma::IpAddress& peer,
                                                       const std::function<bool()>& left) {
  using Kind = PermissionVerdict::Kind;
  using State = PermissionBook::State;
  std::unique_lock lock(mutex_);
  if (stopping_) return {Kind::TimedOut, {}};
  const auto ask = book_.ask(peer, now());
  if (ask.outcome == PermissionBook::Outcome::CoolingDown) return {Kind::CoolingDown, {}};
  if (ask.outcome == PermissionBook::Outcome::Busy) return {Kind::Busy, {}, ask.retry_after};
  State state = book_.state(ask.id, now());
  while (state == State::Open && !stopping_) {
    // Wakes at the deadline or after half a second, whichever is sooner: with 200 ms left it waits
    // 200 ms. The state is read again after each wake, so a spurious one does no harm.
    answered_.wait_until(lock, std::min(ask.deadline, now() + kLeaveCheck));
    state = book_.state(ask.id, now());
    if (state != State::Open || !left) continue;
    // `left` runs unlocked so that a slow check doesn't hold up the GUI thread or other
    // connections. An answer that comes in meanwhile is seen at the next wake, within
    // `kLeaveCheck`.
    lock.unlock();
    const bool gone = left();
    lock.lock();
    // Nobody is left to hand a cookie to: the window goes, counted as unanswered.
    if (gone && book_.withdraw(ask.id, now())) state = State::TimedOut;
  }
  // Read before `leave`, which ends this waiter's part in the request.
  const uint64_t window = book_.window_of(ask.id);
  book_.leave(ask.id);
  if (stopping_ && state == State::Open) return {Kind::TimedOut, {}};
  if (state == State::Refused) return {Kind::Refused, {}};
  if (state != State::Allowed) return {Kind::TimedOut, {}};
  // The one browser whose request the window showed gets the token; it steers once its
  // reply was written (`delivered`).
  return {Kind::Allowed, new_token(), {}, window};
}

void WebRemoteAccess::undelivered(const PermissionVerdict& verdict) {
  if (verdict.kind == PermissionVerdict::Kind::Allowed && opening_)
    opening_->give_back(verdict.window);
}

void WebRemoteAccess::delivered(std::string_view token, const plataforma::IpAddress& peer) {
  {
    std::lock_guard lock(mutex_);
    browsers_.add(token, peer);
  }
  save();
}

std::optional<WebPermissionPrompt> WebRemoteAccess::prompt() {
  std::lock_guard lock(mutex_);
  // One reading of the clock serves both the lookup and the elapsed time, so the two agree.
  const Instant t = now();
  auto shown = book_.shown(t);
  if (!shown) return std::nullopt;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(t - shown->first_asked);
  return WebPermissionPrompt{shown->id, plataforma::ip_text(shown->address),
                             static_cast<uint64_t>(std::max<int64_t>(elapsed.count(), 0))};
}

void WebRemoteAccess::answer(uint64_t id, bool allow) {
  {
    std::lock_guard lock(mutex_);
    // An answer the book doesn't accept wakes nobody.
    if (!book_.answer(id, allow, now())) return;
  }
  // All waiters share one condition variable, so each must wake and look up its own request.
  answered_.notify_all();
}

void WebRemoteAccess::forget_all() {
  // Held across both steps. A `save` that came first has its file removed, and one that comes
  // later finds the list empty and writes nothing.
  std::lock_guard file_lock(file_mutex_);
  {
    std::lock_guard lock(mutex_);
    browsers_.clear();
  }
  if (file_) {
    // With an error code, a failed removal doesn't throw.
    std::error_code ec;
    std::filesystem::remove(*file_, ec);
  }
}

size_t WebRemoteAccess::approved_count() {
  std::lock_guard lock(mutex_);
  return browsers_.size();
}

void WebRemoteAccess::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a waiter can't test the flag, miss the wake-up and then go to sleep.
    stopping_ = true;
    book_.close_all(now());
  }
  answered_.notify_all();
}

void WebRemoteAccess::save() {
  if (!file_) return;
  // Held from the snapshot to the end of the write, so an older list can't overwrite a newer one.
  // `mutex_` is held only while the text is built, which keeps the disk from delaying other
  // threads.
  std::lock_guard file_lock(file_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Forgotten meanwhile: writing would bring the approvals back.
    if (browsers_.size() == 0) return;
    text = approved_browsers_text(browsers_.browsers());
  }
  (void)plataforma::write_file_atomic(*file_, text);
}

}  // namespace controle
