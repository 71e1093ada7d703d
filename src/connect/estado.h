#pragma once
// The phone link's part of the App: events from the link's threads, the phones waiting
// for the user's permission to pair, when the state was last pushed to them, and a
// phone's play request waiting for its title. The queue is the only field other threads
// touch (they push; the GUI thread pops).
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
  std::string address;         // where the phone asks from
  bool owner_opening = false;  // the owner asked for a new device: its window goes first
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
  std::string address;
};

// A phone's request to play a title, waiting on the App until the title is found.
struct RemotePlayRequest {
  std::optional<uint64_t> source_index;  // "fonte"
  std::optional<double> start_time;      // seconds, only above 0
  std::string name;                      // looked up in the title lists
  std::string letter;                    // the on-demand base holding it; empty: not known
  std::string title;                     // shown, and the key of a fallback playback
  std::optional<std::string> url;        // the phone's own http(s) address
  std::optional<uint32_t> season, episode;
  std::chrono::steady_clock::time_point received{};
  bool is_series = false;
};

struct PhoneState {
  PhoneEvents phone_events;
  std::deque<PairingRequest> pairing_requests;
  std::chrono::steady_clock::time_point last_phone_state_push{};
  std::optional<RemotePlayRequest> remote_play_request;
};

}  // namespace connect
