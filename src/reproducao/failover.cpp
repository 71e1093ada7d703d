/*
 * Decides what follows a failed live source: the same source again, the next one, the first one
 * again, or giving up. Both operations write their counters into the channel's playback record
 * before reopening it, and the retry hands over to the switch once its reconnects are spent.
 */
#include "reproducao/failover.h"

#include "reproducao/fonte_preferida.h"

namespace reproducao {

using namespace mpv;  // the binding's calls

void retry_live_source(LiveContext& c, LiveHost& h, const std::string& reason) {
  if (!c.live_playback) return;
  auto& live = *c.live_playback;
  const uint32_t old = live.reconnect_count;
  live.reconnect_count = old + 1;
  // Compares the count before this failure: 0, 1 and 2 reopen the source, 3 moves on.
  if (old >= kMaxReconnects) {
    switch_live_source(c, h, reason);
    return;
  }
  const auto* channel = channel_at(c, live.channel_row, live.channel_name);
  const std::string name = channel ? std::string(channel->name()) : std::string();
  h.set_status_line(name + ": reconectando a fonte " + std::to_string(live.source_index + 1) +
                    " (" + reason + ")");
  open_live_channel(c, h, live.channel_row, live.source_index, false, OpenOrigin::Failover);
}

void switch_live_source(LiveContext& c, LiveHost& h, const std::string& reason) {
  if (!c.live_playback) return;
  auto& live = *c.live_playback;
  const auto* channel = channel_at(c, live.channel_row, live.channel_name);
  if (!channel) return;
  const uint64_t i = live.source_index;
  const uint64_t n = channel->sources.size();
  const std::string name(channel->name());
  // The index may lie past the end of the channel's sources; the address is then empty and the
  // index counts as past the last source.
  const std::string address = i < n ? channel->sources[i].url : std::string();
  h.report_source_fail("live", name, address, i + 1, reason);

  if (i + 1 < n) {
    live.reconnect_count = 0;
    h.set_status_line(name + ": trocando para a fonte " + std::to_string(i + 2));
    open_live_channel(c, h, live.channel_row, i + 1, false, OpenOrigin::Failover);
    return;
  }
  // A channel with a single source gets no second pass. With three, the order is 1, 2, 3, 1, 2, 3,
  // then the give-up.
  if (n < 2 || live.second_pass) {
    h.report_channel_down("live", name, n);
    h.report_play_stop();
    h.set_status_line(name + ": nenhuma das " + std::to_string(n) + " fontes abriu");
    c.live_playback.reset();
    if (c.main_player) run_command(*c.main_player, {"stop"});
    return;
  }
  live.second_pass = true;
  live.reconnect_count = 0;
  h.set_status_line(name + ": recomeçando da fonte 1 (segunda rodada)");
  open_live_channel(c, h, live.channel_row, 0, false, OpenOrigin::Failover);
}

}  // namespace reproducao
