#pragma once
// A small unbounded first-in-first-out channel: many senders, one receiver, never blocks.
// Used for the phone-link events and the media keys; the worker channel has its own type.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace base {

template <class T>
class Fila {
 public:
  Fila() : s_(std::make_shared<State>()) {}
  void push(T v) const {
    std::lock_guard lock(s_->m);
    s_->q.push_back(std::move(v));
  }
  std::optional<T> try_pop() const {
    std::lock_guard lock(s_->m);
    if (s_->q.empty()) return std::nullopt;
    T v = std::move(s_->q.front());
    s_->q.pop_front();
    return v;
  }

 private:
  struct State {
    std::mutex m;
    std::deque<T> q;
  };
  std::shared_ptr<State> s_;
};

}  // namespace base
