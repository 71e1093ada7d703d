#pragma once
// Two-screen mode: two live channels side by side. The main player is always the focused
// half (the one the controls and the failover act on, the one heard); the other half is
// the second screen. Moving the focus swaps the players and their channels. Closing keeps
// the focused half and holds the other player as a spare for the next opening.
// GUI thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "reproducao/ao_vivo.h"

namespace reproducao {

void open_second_screen(LiveContext& c, LiveHost& h);
void close_second_screen(LiveContext& c, LiveHost& h);
void swap_screens(LiveContext& c, LiveHost& h);

// One half of the screen: its player, its side (0 left, 1 right) and its channel.
struct LiveScreen {
  PlayerRef player;
  uint32_t side = 0;
  std::optional<LivePlayback> live;
};
// Left side first; empty without a main player.
std::vector<LiveScreen> list_live_screens(const LiveContext& c);

struct PlayingPlayer {
  PlayerRef player;
  uint32_t side = 0;
  uint8_t on_demand = 0;  // 1 for an on-demand title, 0 for a live channel or a radio
};
// The players that play something now.
std::vector<PlayingPlayer> list_playing_players(const LiveContext& c, LiveHost& h);

}  // namespace reproducao
