#pragma once
// The phone link's part of the App: events from the link's threads, the phones waiting
// for the user's permission to pair, and when the state was last pushed to them. The
// queue is the only field other threads touch (they push; the GUI thread pops).
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "base/fila.h"

namespace connect {

struct PhoneEvent {
  uint8_t kind = 0;
  std::string text;
};
using PhoneEvents = base::Fila<PhoneEvent>;

// A phone waiting for the user's permission to pair.
struct PairingRequest {
  std::string phone_name;
  uint64_t connection_id = 0;
  std::chrono::steady_clock::time_point arrived{};
};

struct PhoneState {
  PhoneEvents phone_events;
  std::deque<PairingRequest> pairing_requests;
  std::chrono::steady_clock::time_point last_phone_state_push{};
};

}  // namespace connect
