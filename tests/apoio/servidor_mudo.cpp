/*
 * Accepts connections on its own thread and keeps their descriptors without reading or writing, so
 * a client waits for an answer that never comes. Counting prunes the departed ones under the
 * acceptor's mutex.
 */
#include "apoio/servidor_mudo.h"

#include <algorithm>
#include <stdexcept>

namespace apoio {

SilentServer::SilentServer() {
  auto l = plataforma::listen_tcp("127.0.0.1", 0, nullptr);
  if (!l) throw std::runtime_error("silent server: no listener");
  listener_ = *l;
  thread_ = std::thread([this] {
    while (auto c = plataforma::accept_connection(listener_.fd)) {
      std::lock_guard lock(mutex_);
      open_.push_back(c->fd);
      most_ = std::max(most_, open_.size());
    }
  });
}

SilentServer::~SilentServer() {
  plataforma::shutdown_listener(listener_.fd);
  // Once the acceptor has ended, open_ can be walked without the lock.
  thread_.join();
  plataforma::close_socket(listener_.fd);
  for (int fd : open_) plataforma::close_socket(fd);
}

size_t SilentServer::open() {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [](int fd) {
    if (!plataforma::peer_left(fd)) return false;
    plataforma::close_socket(fd);
    return true;
  });
  return open_.size();
}

size_t SilentServer::most() {
  std::lock_guard lock(mutex_);
  return most_;
}

}  // namespace apoio
