#pragma once
// The owner's opening for a new device. When the owner chooses "Parear novo aparelho" at the
// TV, for two minutes the next new device's permission request (a phone's hello, a browser's
// "/permissao") raises its window at once, whatever the shared window limiter and the servers'
// cooldowns hold, so one stranger's unanswered request can't hold pairing hostage. The opening
// goes to one window at a time: allowed, it ends; refused, withdrawn or unanswered, the next
// device may take it while time is left, but not from the address turned away (choosing the
// row again forgets those), so one stranger can't hold it by asking again and again. A window
// already on screen when the owner opens the way gives way to it (`outdated`). "Permitir"
// whose answer never reached its device gives back what was left (`give_back`). Beside it, a
// few connection places per server kept for newcomers (addresses the server holds nothing of),
// which a flood holding connections from its own addresses can't take, and places for the
// phone link's sessions on trial, which a silent or trickling trial holds only until a newcomer
// needs its place, and each address gets only two trials in an opening: a flood of mute
// connections keeps them full only while it has fresh tries, about a second for every
// sixteen of its addresses.
// Outside the two minutes nothing here grants anything. Thread-safe; any thread.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace base {

using PairingClock = std::chrono::steady_clock;

// Where a kept place is used: the web remote's connections, the phone link's connections.
enum class KeptPlace : uint8_t { WebConnection, PhoneConnection };

class PairingOpening {
 public:
  static constexpr auto kOpenFor = std::chrono::minutes(2);
  // A browser loads the page, then asks; a phone may retry while its first try is closing.
  static constexpr size_t kPlaces = 4;
  static constexpr size_t kPlacesPerAddress = 2;

  using Address = std::array<uint8_t, 16>;

  // The owner chose the row: open for `kOpenFor` from `now` (again from now when open), for
  // every address.
  void open(PairingClock::time_point now);
  // Shut before its time (the process's one is shared: tests leave it as they found it).
  void shut();
  // Time left; zero once closed.
  PairingClock::duration left(PairingClock::time_point now) const;
  // Open, no window holds the opening now and `peer` was not turned away in it: its next
  // window may go up whatever the limits say.
  bool free(PairingClock::time_point now, const Address& peer) const;
  // The window `ticket` of `peer` takes the opening; false when it is closed, held, or
  // `peer` was turned away in it.
  bool take_window(uint64_t ticket, const Address& peer, PairingClock::time_point now);
  // The window `ticket` closed; when it held the opening, allowed ends it, otherwise the
  // opening is free again for every other address.
  void window_closed(uint64_t ticket, bool allowed);
  bool held_by(uint64_t ticket) const;
  // The window `ticket`, allowed and so ending the opening, never got its answer to its
  // device (the browser left before its cookie was written): what was left of the opening
  // comes back. Any other ticket is ignored.
  void give_back(uint64_t ticket);
  // A window that went up at `shown_since` and doesn't hold the opening was on screen when
  // the owner opened the way (it is open now): it should go, so the new device's shows.
  bool outdated(uint64_t ticket, PairingClock::time_point shown_since,
                PairingClock::time_point now) const;
  // `peer` may not take this opening (its window gave way to it).
  void turn_away(const Address& peer);

  // A kept place for `peer` while open; `newcomer`: the server holds nothing of that address
  // (the caller knows its pools). False when closed, not a newcomer, or the places are spent.
  bool take_place(KeptPlace where, const Address& peer, bool newcomer,
                  PairingClock::time_point now);
  // Gives back a place `take_place` handed out (also after the opening closed).
  void give_place(KeptPlace where, const Address& peer);

  // Sessions on trial past a full strangers' pool (the phone link's): a trial has one thing
  // to do, say its hello at once. A phone on the network says it within milliseconds, so a
  // trial that hasn't after `kTrialFair` gives its place to the next newcomer that needs one.
  static constexpr size_t kTrialPlaces = 16;
  // A phone may retry once while its first try is closing; a third try from one address in
  // one opening is a flood's (choosing the row again forgets the count).
  static constexpr size_t kTrialsPerAddress = 2;
  static constexpr auto kTrialFair = std::chrono::milliseconds(500);
  // A trial place for `peer` while open (`newcomer`: as for `take_place`): its number, or 0.
  // When all are taken, the trial that has waited longest for its hello, if it waited
  // `kTrialFair`, loses its place: its `evict` is called (under this object's lock: it must
  // only shut its socket down) and it counts as ended. Trials that raised a window
  // (`trial_spoke`) don't count against their address.
  uint64_t take_trial(const Address& peer, bool newcomer, PairingClock::time_point now,
                      std::function<void()> evict);
  // The trial's hello raised its window: its place is free and its address keeps its tries.
  void trial_spoke(uint64_t trial);
  // The trial's session ended (or it spoke): its place is free. Unknown numbers are ignored.
  void end_trial(uint64_t trial);

 private:
  void turn_away_locked(const Address& peer);
  struct Trial {
    uint64_t id = 0;
    Address peer{};
    PairingClock::time_point since{};
    std::function<void()> evict;
  };

  mutable std::mutex mutex_;
  PairingClock::time_point opened_at_{};
  PairingClock::time_point open_until_{};
  uint64_t holder_ = 0;  // the window holding the opening; 0: none
  Address holder_peer_{};
  uint64_t ended_by_ = 0;  // the allowed window that ended it, until another opening
  PairingClock::time_point ended_until_{};
  std::vector<Address> turned_away_;        // in this opening
  std::map<Address, size_t> trials_taken_;  // in this opening, per address
  std::vector<Trial> trials_;               // on trial now
  uint64_t next_trial_ = 1;
  std::array<size_t, 2> places_{};
  std::map<std::pair<KeptPlace, Address>, size_t> per_address_;
};

// The process's one, shared by both servers and the settings page.
std::shared_ptr<PairingOpening> shared_pairing_opening();

}  // namespace base
