#pragma once
// For the real-player tests: the player's clock ("time-pos") read four times a second on a
// thread of its own, and the longest time it stood still. Stopped and joined by `stop` or on
// destruction.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "mpv/player.h"

namespace teste_mpv {

class PlayWatch {
 public:
  explicit PlayWatch(mpv::MpvPlayer& player)
      : thread_([this, &player] {
          using Clock = std::chrono::steady_clock;
          std::string last;
          auto moved = Clock::now();
          while (!stop_) {
            const auto now = Clock::now();
            const auto pos = mpv::get_property_string(player, "time-pos");
            if (pos && *pos != last) {
              last = *pos;
              moved = now;
            }
            longest_ms_ = std::max<int64_t>(
                longest_ms_,
                std::chrono::duration_cast<std::chrono::milliseconds>(now - moved).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
          }
        }) {}
  ~PlayWatch() { stop(); }
  PlayWatch(const PlayWatch&) = delete;
  PlayWatch& operator=(const PlayWatch&) = delete;
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::chrono::milliseconds longest() const { return std::chrono::milliseconds(longest_ms_); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> longest_ms_{0};
  std::thread thread_;
};

}  // namespace teste_mpv
