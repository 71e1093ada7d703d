#pragma once
// The user's road's cookies kept apart per channel: one jar (`cookies_caminho.h`) per origin
// (scheme, host, port) of an address the user chose to play, so what one channel's servers
// set never reaches, pushes out or overwrites another channel's. The guarded addresses the
// player builds name their partition; a list's entries and redirects take the partition of the
// load that named them. Any thread; the store locks itself.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rede/cookies_caminho.h"
#include "rede/endereco_web.h"

namespace rede {

// Partitions kept at once: past it, the least recently played goes, never the one played last.
// Each is bounded as one jar is (`kMaxCookies`).
inline constexpr size_t kMaxCookiePartitions = 16;
// Hex digits of a partition's name.
inline constexpr size_t kCookiePartitionDigits = 16;

// The partition of the origin of `address` (an http(s) address): a hash keyed with a secret made
// once per run, so no server can pick a name whose partition is another's. Empty for an address
// without an origin.
std::string cookie_partition_of(std::string_view address);
// The same for an address already read.
std::string cookie_partition_of(const WebAddress& address);
// Whether `text` is shaped as a partition's name (lower-case hex, `kCookiePartitionDigits`).
bool is_cookie_partition(std::string_view text);

class CookiePartitions {
 public:
  explicit CookiePartitions(size_t limit = kMaxCookiePartitions);
  CookiePartitions(const CookiePartitions&) = delete;
  CookiePartitions& operator=(const CookiePartitions&) = delete;

  // The jar of `partition`, made when missing (the empty name is a partition too: addresses in
  // the road's own form without one). A fetch holds it while it runs, should it be pushed out.
  std::shared_ptr<CookieJar> jar(std::string_view partition);
  // The user plays a channel of `partition`: it becomes the most recently played, never pushed
  // out until another is played.
  void play(std::string_view partition);
  size_t size() const;

 private:
  struct Partition {
    std::shared_ptr<CookieJar> jar;
    std::list<std::string>::iterator at;  // in `order_`
  };
  // Makes room for one more; the one played last stays.
  void make_room();
  const size_t limit_;
  mutable std::mutex mutex_;
  std::list<std::string> order_;  // least recently played first; guarded by mutex_
  std::unordered_map<std::string, Partition> partitions_;  // guarded by mutex_
  std::string playing_;                                    // guarded by mutex_
  bool any_played_ = false;                                // guarded by mutex_
};

// The user's road's partitions, for the whole run.
CookiePartitions& users_cookie_partitions();
// The jar of one of them.
std::shared_ptr<CookieJar> users_cookie_jar(std::string_view partition);

}  // namespace rede
