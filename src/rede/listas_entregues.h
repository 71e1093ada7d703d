#pragma once
// Large lists fetched whole once and handed to the guard's next request for them on the
// user's road. The media library opens a list twice (it reads the start and, holding that
// answer, opens the list again to play), and the link's relay, finding a list too large for
// itself, sends the player on to the guard: each would fetch a day-long list (about 10 MB)
// again. A handed list serves one request of the same cookie partition (it was fetched with
// that channel's cookies); any thread.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// Lists past this are handed over: a smaller one is cheap to fetch again.
constexpr size_t kHandedListBytes = 8 * 1024 * 1024;
// How long a handed list waits for its request at most.
constexpr std::chrono::seconds kHandedListLife{30};

struct HandedList {
  std::string asked;  // the address first asked: a fetch of it ended at the list's own
  std::shared_ptr<const std::string> body;
  std::string content_type;
};

// `list` answered a fetch that ended at `fetched`, made with `partition`'s cookies: the
// guard's next request of that partition for `fetched` takes it. Replaces what was handed for
// either address.
void hand_over_list(std::string_view partition, std::string_view fetched, HandedList list,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Where the list handed over for `asked` waits.
std::optional<std::string> handed_list_address(
    std::string_view partition, std::string_view asked,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The list handed over for `fetched`, taken.
std::optional<HandedList> take_handed_list(
    std::string_view partition, std::string_view fetched,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Takes back the list of `body` if it still waits: its answer is over, and a later request
// is a new fetch (a live list's next one).
void withdraw_handed_list(const std::shared_ptr<const std::string>& body);

}  // namespace rede
