#pragma once
// The phone link's part of the App: events from the link's threads, the phones waiting
// for the user's permission to pair, and when the state was last pushed to them. The
// queue is the only field other threads touch (they push; the GUI thread pops).
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "mpv/player.h"

#include "base/fila.h"

namespace connect {

// What the phone link tells the GUI thread.
struct PairingRequested {
  std::string name;
  uint64_t connection_id = 0;
};
struct PairingWithdrawn {
  uint64_t connection_id = 0;
};
struct PhoneConnected {
  std::string name;
};
struct PhoneMessage {
  std::string type;
  nlohmann::json message;
};
struct AudioRoutingChanged {};
using PhoneEvent = std::variant<PairingRequested, PairingWithdrawn, PhoneConnected, PhoneMessage,
                                AudioRoutingChanged>;
using PhoneEvents = base::Fila<PhoneEvent>;

// What a phone chose to hear.
struct PhoneAudioChoice {
  std::string cid;
  std::string name;
  std::string src;  // "none", "0", "1" or "both"
};

struct TextRequest {
  std::string hint;
  std::string value;
};

struct PlayingPlayer {
  mpv::PlayerRef player;
  uint32_t screen = 0;
  uint8_t kind = 0;  // 1 on-demand title, 0 live screen or radio
};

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
