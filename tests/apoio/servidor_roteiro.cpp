/*
 * Accepts on one thread and gives each connection a worker, which reads up to the blank line after
 * the head and then runs the test's answer. Sockets stay open until destruction, when the workers
 * have been joined.
 */
#include "apoio/servidor_roteiro.h"

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace apoio {

ScriptedServer::ScriptedServer(std::function<void(int fd)> answer, std::string address)
    : ScriptedServer([answer = std::move(answer)](int fd, const std::string&) { answer(fd); },
                     std::move(address)) {}

ScriptedServer::ScriptedServer(std::function<void(int fd, const std::string& head)> answer,
                               std::string address)
    : answer_(std::move(answer)), address_(std::move(address)) {
  auto l = plataforma::listen_tcp(address_, 0, nullptr);
  if (!l) throw std::runtime_error("scripted server: no listener");
  listener_ = *l;
  acceptor_ = std::thread([this] {
    while (auto c = plataforma::accept_connection(listener_.fd)) {
      std::lock_guard lock(mutex_);
      // A connection accepted after the destructor's shutdown pass would keep its worker waiting,
      // so it gets none.
      if (stopping_) {
        plataforma::close_socket(c->fd);
        break;
      }
      const int fd = c->fd;
      open_.push_back(fd);
      workers_.emplace_back([this, fd] {
        std::string head;
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (head.find("\r\n\r\n") == std::string::npos &&
               plataforma::read_some(fd, head, 65536, due) == plataforma::ReadResult::Data) {
        }
        answer_(fd, head);
      });
    }
  });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down, not closed: a blocked worker wakes, and the descriptor's number can't be reused
    // while it runs.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  plataforma::shutdown_listener(listener_.fd);
  // The acceptor goes first, as it appends to workers_.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  for (int fd : open_) plataforma::close_socket(fd);
  plataforma::close_socket(listener_.fd);
}

}  // namespace apoio
