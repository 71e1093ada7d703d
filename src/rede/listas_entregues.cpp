/*
 * Keeps fetched lists in one process-wide store, behind a single mutex, until a request claims
 * them. A list goes in under its partition with two addresses: a lookup by the one first asked
 * gives the one the fetch ended at, and a take by the latter moves the list out, so it serves
 * once. These three calls first drop what has expired at the caller's `now`; withdrawing goes by
 * the body alone.
 */
#include "rede/listas_entregues.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace rede {
namespace {

// The player's and the second screen's: more would only hold memory.
constexpr size_t kHandedLists = 2;

struct Handed {
  std::string partition;
  std::string fetched;
  HandedList list;
  std::chrono::steady_clock::time_point until{};
};

// Never destroyed: the guard's connection threads may still ask while the process exits.
struct HandedStore {
  std::mutex mutex;
  std::vector<Handed> lists;  // oldest first; guarded by mutex
};
HandedStore& store() {
  static auto* s = new HandedStore;
  return *s;
}

void drop_expired(std::vector<Handed>& lists, std::chrono::steady_clock::time_point now) {
  // The end is exclusive: a list handed over at second 0 with a life of 30 is still there at 29
  // and gone at 30.
  std::erase_if(lists, [&](const Handed& h) { return now >= h.until; });
}

}  // namespace

void hand_over_list(std::string_view partition, std::string_view fetched, HandedList list,
                    std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(store().mutex);
  auto& lists = store().lists;
  drop_expired(lists, now);
  // One address in common is enough to replace, so within a partition neither address can match
  // two waiting lists.
  std::erase_if(lists, [&](const Handed& h) {
    return h.partition == partition && (h.fetched == fetched || h.list.asked == list.asked);
  });
  // Entries are only appended, so the front is the oldest; it goes after the expired and replaced
  // ones, which may already have left room.
  if (lists.size() >= kHandedLists) lists.erase(lists.begin());
  lists.push_back(
      Handed{std::string(partition), std::string(fetched), std::move(list), now + kHandedListLife});
}

std::optional<std::string> handed_list_address(std::string_view partition, std::string_view asked,
                                               std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(store().mutex);
  drop_expired(store().lists, now);
  for (const auto& h : store().lists)
    if (h.partition == partition && h.list.asked == asked) return h.fetched;
  return std::nullopt;
}

std::optional<HandedList> take_handed_list(std::string_view partition, std::string_view fetched,
                                           std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(store().mutex);
  auto& lists = store().lists;
  drop_expired(lists, now);
  const auto it = std::find_if(lists.begin(), lists.end(), [&](const Handed& h) {
    return h.partition == partition && h.fetched == fetched;
  });
  if (it == lists.end()) return std::nullopt;
  HandedList out = std::move(it->list);
  lists.erase(it);
  return out;
}

void withdraw_handed_list(const std::shared_ptr<const std::string>& body) {
  std::lock_guard lock(store().mutex);
  // Compares pointers, not text: another fetch's list with equal bytes stays.
  std::erase_if(store().lists, [&](const Handed& h) { return h.list.body == body; });
}

}  // namespace rede
