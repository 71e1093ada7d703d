#pragma once
// The owner's opening for a new device. When the owner chooses "Parear novo aparelho" at the
// TV, for two minutes the next new device's permission request (a phone's hello, a browser's
// "/permissao") raises its window at once, whatever the shared window limiter and the servers'
// cooldowns hold, so one stranger's unanswered request can't hold pairing hostage. The opening
// goes to one window at a time: allowed, it ends; refused, withdrawn or unanswered, the next
// device may take it while time is left, but not from the address turned away (choosing the
// row again forgets those), so one stranger can't hold it by asking again and again. Beside it, a
// few connection places per server kept for newcomers (addresses the server holds nothing of),
// which a flood holding connections from its own addresses can't take. Outside the two minutes
// nothing here grants anything. Thread-safe; any thread.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

  // A kept place for `peer` while open; `newcomer`: the server holds nothing of that address
  // (the caller knows its pools). False when closed, not a newcomer, or the places are spent.
  bool take_place(KeptPlace where, const Address& peer, bool newcomer,
                  PairingClock::time_point now);
  // Gives back a place `take_place` handed out (also after the opening closed).
  void give_place(KeptPlace where, const Address& peer);

 private:
  mutable std::mutex mutex_;
  PairingClock::time_point open_until_{};
  uint64_t holder_ = 0;  // the window holding the opening; 0: none
  Address holder_peer_{};
  std::vector<Address> turned_away_;  // in this opening
  std::array<size_t, 2> places_{};
  std::map<std::pair<KeptPlace, Address>, size_t> per_address_;
};

// The process's one, shared by both servers and the settings page.
std::shared_ptr<PairingOpening> shared_pairing_opening();

}  // namespace base
