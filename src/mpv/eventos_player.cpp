#include "mpv/player.h"

namespace mpv {

void StatusChannel::send(PlayerEvent e) {
  std::lock_guard lock(mutex_);
  queue_.push_back(e);
}

std::optional<PlayerEvent> StatusChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  PlayerEvent e = queue_.front();
  queue_.pop_front();
  return e;
}

}  // namespace mpv
