#include "mpv/player.h"

namespace mpv {

void StatusChannel::send(PlayerEvent e, int64_t entry) {
  std::lock_guard lock(mutex_);
  queue_.push_back({e, entry});
}

std::optional<StatusChannel::Tagged> StatusChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Tagged t = queue_.front();
  queue_.pop_front();
  return t;
}

std::optional<PlayerEvent> MpvPlayer::try_receive_event() {
  // libmpv numbers playlist entries upwards, so an entry below the latest load's is one
  // that load replaced.
  while (auto t = status_->try_receive())
    if (t->entry == 0 || t->entry >= current_entry_.load()) return t->event;
  return std::nullopt;
}

std::vector<PlayerEvent> MpvPlayer::drain_events() {
  std::vector<PlayerEvent> out;
  while (auto e = try_receive_event()) out.push_back(*e);
  return out;
}

}  // namespace mpv
