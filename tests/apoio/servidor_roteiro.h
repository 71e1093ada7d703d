#pragma once
// A small scripted HTTP server for tests: on a loopback address (127.0.0.1 unless asked;
// any of 127/8 stands for another machine) at a port it picks,
// one thread per connection, which reads the request head and hands the socket (and the head,
// if `answer` takes it) to the test's `answer`. Stopped and joined in the destructor (open
// sockets are shut down first).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/rede.h"

namespace apoio {

class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(int fd)> answer, std::string address = "127.0.0.1");
  // The same, the answer told the request head it read.
  explicit ScriptedServer(std::function<void(int fd, const std::string& head)> answer,
                          std::string address = "127.0.0.1");
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  // "<address>:<port>"
  std::string at() const { return address_ + ":" + std::to_string(listener_.port); }
  uint16_t port() const { return listener_.port; }

 private:
  std::function<void(int, const std::string&)> answer_;
  std::string address_;
  plataforma::Listener listener_;
  std::mutex mutex_;
  bool stopping_ = false;             // guarded by mutex_
  std::vector<int> open_;             // guarded by mutex_
  std::vector<std::thread> workers_;  // guarded by mutex_ until the acceptor has ended
  std::thread acceptor_;
};

}  // namespace apoio
