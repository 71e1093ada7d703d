#include "rede/soquetes_mantidos.h"

#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "plataforma/rede.h"

namespace rede {
namespace {

// Held while a descriptor is closed too, so a number is never used after it was reused.
// Never destroyed: the guard's connection threads may still fetch while the process exits.
struct KeptSockets {
  std::mutex mutex;
  std::vector<int> fds;  // guarded by mutex
};
KeptSockets& kept() {
  static auto* sockets = new KeptSockets;
  return *sockets;
}

}  // namespace

int open_kept_socket(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return -1;
  std::lock_guard lock(kept().mutex);
  kept().fds.push_back(fd);
  return fd;
}

void close_kept_socket(int fd) {
  std::lock_guard lock(kept().mutex);
  std::erase(kept().fds, fd);
  plataforma::close_socket(fd);
}

void acknowledge_reply_head(long local_port) {
  if (local_port <= 0) return;
  std::lock_guard lock(kept().mutex);
  // Two connections to different servers may share a local port: both are acknowledged.
  for (const int fd : kept().fds)
    if (plataforma::local_port(fd) == local_port) plataforma::acknowledge_now(fd);
}

}  // namespace rede
