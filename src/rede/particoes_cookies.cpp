/*
 * Names a cookie partition by a keyed hash of an address's origin and keeps one jar for each name.
 * The store pairs a map from name to jar with a list in eviction order, each map entry holding its
 * place in that list, so the two must change together under the mutex. Asking for a jar creates a
 * missing one but leaves an existing one's place alone; only playing moves it to the newest end.
 */
#include "rede/particoes_cookies.h"

#include <sodium.h>

#include <stdexcept>

#include "base/texto.h"

namespace rede {

namespace {

// The run's secret key of the partitions' hash, from the system's generator.
struct HashKey {
  unsigned char bytes[crypto_shorthash_KEYBYTES];
};
const HashKey& hash_key() {
  static const HashKey key = [] {
    // Only a negative result is a failure: libsodium returns 1 when it was already initialised.
    if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
    HashKey out{};
    randombytes_buf(out.bytes, sizeof out.bytes);
    return out;
  }();
  return key;
}

}  // namespace

std::string cookie_partition_of(std::string_view address) {
  const auto read = read_web_address(address);
  return read ? cookie_partition_of(*read) : std::string();
}

std::string cookie_partition_of(const WebAddress& address) {
  if (!address.scheme || !address.host || !address.port || address.host->empty()) return {};
  // Scheme and host are lower-cased before hashing, so spellings that differ only in case share a
  // partition; another port makes another one.
  const std::string origin = base::ascii_lower(*address.scheme) + "://" +
                             base::ascii_lower(*address.host) + ":" + *address.port;
  static_assert(crypto_shorthash_BYTES * 2 == kCookiePartitionDigits);
  unsigned char hash[crypto_shorthash_BYTES];
  crypto_shorthash(hash, reinterpret_cast<const unsigned char*>(origin.data()), origin.size(),
                   hash_key().bytes);
  // One more than the 16 digits, for the NUL that `sodium_bin2hex` writes.
  char hex[kCookiePartitionDigits + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string(hex, kCookiePartitionDigits);
}

bool is_cookie_partition(std::string_view text) {
  if (text.size() != kCookiePartitionDigits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// At least 1: with 0, the loop in `make_room` would go on after the list had emptied.
CookiePartitions::CookiePartitions(size_t limit) : limit_(limit < 1 ? 1 : limit) {}

std::shared_ptr<CookieJar> CookiePartitions::jar(std::string_view partition) {
  std::lock_guard lock(mutex_);
  const std::string name(partition);
  if (const auto found = partitions_.find(name); found != partitions_.end())
    return found->second.jar;
  // A partition fetched again after it was pushed out starts afresh, as the newest.
  make_room();
  const auto at = order_.insert(order_.end(), name);
  return partitions_.emplace(name, Partition{std::make_shared<CookieJar>(), at}).first->second.jar;
}

void CookiePartitions::play(std::string_view partition) {
  std::lock_guard lock(mutex_);
  // Set before `make_room`, so the channel played until now loses its protection and may itself be
  // pushed out.
  playing_ = std::string(partition);
  any_played_ = true;
  if (const auto found = partitions_.find(playing_); found != partitions_.end()) {
    // Splicing moves the node itself, so the iterator kept in `at` stays valid.
    order_.splice(order_.end(), order_, found->second.at);
    return;
  }
  make_room();
  const auto at = order_.insert(order_.end(), playing_);
  partitions_.emplace(playing_, Partition{std::make_shared<CookieJar>(), at});
}

// Called with the mutex held. `any_played_` is needed because the empty name is a partition too,
// so an empty `playing_` alone can't mean that nothing was played. With a limit of 1 and only the
// playing partition held, nothing can go and the store grows to two.
void CookiePartitions::make_room() {
  while (partitions_.size() >= limit_) {
    auto victim = order_.begin();
    if (any_played_ && *victim == playing_) ++victim;
    if (victim == order_.end()) return;
    // The map entry goes first, as its key is read from the list node.
    partitions_.erase(*victim);
    order_.erase(victim);
  }
}

size_t CookiePartitions::size() const {
  std::lock_guard lock(mutex_);
  return partitions_.size();
}

// Never destroyed: the guard's connection threads may still keep or send cookies while the
// process exits.
CookiePartitions& users_cookie_partitions() {
  static auto* partitions = new CookiePartitions;
  return *partitions;
}

std::shared_ptr<CookieJar> users_cookie_jar(std::string_view partition) {
  return users_cookie_partitions().jar(partition);
}

}  // namespace rede
