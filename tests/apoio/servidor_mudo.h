#pragma once
// A server for tests that takes connections on 127.0.0.1 and never answers: it counts those
// still open (the ones its client left are closed as they are found) and the most at once.
// One thread accepts; stopped and joined on destruction.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "plataforma/rede.h"

namespace apoio {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  uint16_t port() const { return listener_.port; }
  // Connections still open, those their client left closed.
  size_t open();
  size_t most();

 private:
  plataforma::Listener listener_;
  std::mutex mutex_;
  std::vector<int> open_;  // guarded by mutex_
  size_t most_ = 0;        // guarded by mutex_
  std::thread thread_;
};

}  // namespace apoio
