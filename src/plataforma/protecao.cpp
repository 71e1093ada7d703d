/*
 * Seals and opens byte blocks with one symmetric key kept in a per-user file. Both directions
 * fetch the key through load_or_create_key on every call, so it is read from disk each time, and
 * even opening a blob creates a key when there is none. The nonce travels inside the blob, so
 * opening needs nothing but the key.
 */
#include "plataforma/protecao.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>

#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"

namespace fs = std::filesystem;

namespace plataforma {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Blob layout: 4-byte tag, nonce, secretbox (MAC + ciphertext).
constexpr std::string_view kTag = "QPB1";

// Held through the whole read-or-create, so threads of this process don't write the same temporary
// file at once.
std::mutex key_mutex;

std::optional<Key> read_key(const fs::path& p) {
  auto bytes = read_file(p);
  if (!bytes || bytes->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  Key k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

// Loads the key, creating it on first use. O_EXCL makes two processes agree on one key:
// the loser of the race reads the winner's file.
std::optional<Key> load_or_create_key() {
  std::lock_guard lock(key_mutex);
  fs::path path = protection_key_path();
  if (auto k = read_key(path)) return k;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  Key k;
  randombytes_buf(k.data(), k.size());
  fs::path tmp = path;
  tmp += ".novo";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool ok = ::write(fd, k.data(), k.size()) == static_cast<ssize_t>(k.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link() fails when the key already exists, so a key made by another process wins.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  if (!ok) return std::nullopt;
  // Reads the file back instead of returning `k`: when the link found a key already there, that
  // one counts.
  return read_key(path);
}

}  // namespace

std::string protection_key_path() {
  return (config_home() / "quorvex" / "chave-protecao.bin").string();
}

tl::expected<std::string, std::string> protect_bytes(std::string_view data, bool unprotect) {
  // The limit is 4 GiB minus one byte, for sealing and opening alike.
  if (data.size() > 0xFFFFFFFFull) return tl::unexpected(std::string("Dados grandes demais."));
  if (sodium_init() < 0) return tl::unexpected(std::string("Proteção indisponível."));
  auto key = load_or_create_key();
  if (!key) return tl::unexpected(std::string("Chave de proteção indisponível."));

  const size_t header = kTag.size() + crypto_secretbox_NONCEBYTES;
  if (!unprotect) {
    // Tag 4, nonce 24 and MAC 16 add 44 bytes: 100 bytes of data become a blob of 144.
    std::string out(header + crypto_secretbox_MACBYTES + data.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::copy(kTag.begin(), kTag.end(), out.begin());
    // A new nonce for each seal: repeating one under the same key would break the cipher's
    // secrecy.
    randombytes_buf(o + kTag.size(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(o + header, reinterpret_cast<const unsigned char*>(data.data()),
                          data.size(), o + kTag.size(), key->data());
    return out;
  }
  // The length test also keeps the size subtraction below from wrapping; a blob of exactly 44
  // bytes can open to an empty string.
  if (data.size() < header + crypto_secretbox_MACBYTES || data.substr(0, kTag.size()) != kTag) {
    return tl::unexpected(std::string("Dados protegidos inválidos."));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::string out(data.size() - header - crypto_secretbox_MACBYTES, '\0');
  // The MAC fails the same way for a wrong key and for altered bytes, hence one message for both.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), in + header,
                                 data.size() - header, in + kTag.size(), key->data()) != 0) {
    return tl::unexpected(std::string("Dados protegidos de outro usuário ou corrompidos."));
  }
  return out;
}

}  // namespace plataforma
