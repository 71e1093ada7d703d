#pragma once
// The link's "/hls" relay route, the time-stamp probe of relayed segments and the mapping
// of a television player's position onto the relayed playlist's timeline. The route runs
// on connection threads, the probe on its own worker, the mapping on the clock and GUI
// threads; all share the history map under its mutex, never across a network call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/historico.h"
#include "plataforma/rede.h"

namespace connect {

struct RelayReply {
  uint16_t status = 200;
  std::string type = "text/plain";
  std::string body;
  std::optional<std::string> location;
};
RelayReply redirect_reply(std::string url);
RelayReply text_reply(uint16_t status, std::string text);

// Pairs split at "&", both halves decoded; pieces without "=" skipped.
std::vector<std::pair<std::string, std::string>> parse_query_string(std::string_view query);

struct RelayRequest {
  std::string_view target;  // "/hls?..."
  std::string host;         // the Host header, or this machine's address and port
  bool peer_loopback = false;
  int64_t now_ms = 0;
  // The asking machine's address when it is not this one.
  std::optional<plataforma::IpAddress> peer;
  // The request carries a browser's marks (Origin, Sec-Fetch-Site): a web page asked, which
  // never gets the user's cookies sent or kept, though it asks from this computer.
  bool from_web_page = false;
};
constexpr size_t kMaxRelayedPlaylist = 8 * 1024 * 1024;
// Fetches, rewrites and answers one relay request; probe jobs go to `jobs`. The television's
// own requests (from this computer, with `tv` and the run's television key, not from a web
// page) fetch as the user's road does: the user's cookies sent with the list and its
// refreshes, and what they set kept for the origin that set it; a phone's never carry them.
// A live list fetched with them goes into the television's own history, probed with them;
// what came without them goes into the shared one, never probed with them.
RelayReply serve_relay(const RelayRequest& request, HistoryMap& map,
                       std::vector<PtsProbeJob>& jobs);

// Queues jobs for the probe worker, started on first use.
void queue_probe_jobs(std::vector<PtsProbeJob> jobs);
// The first PES time stamp of MPEG-TS data (a video one wins over audio); nothing when the
// packets can't be aligned or carry none.
std::optional<int64_t> first_pts(std::string_view data);
// Fetches the segment's first 128 KiB and stores its time stamp in `map`.
void run_probe_job(HistoryMap& map, const PtsProbeJob& job);

struct LiveStreamTime {
  int64_t stream_ms = 0;
  int64_t behind_ms = 0;
};
// A live player's position in seconds, as a time on the timeline of the playlists it
// fetched through the relay in the last minute.
std::optional<LiveStreamTime> live_stream_time(HistoryMap& map, uint64_t player_id,
                                               double position_s, int64_t now_ms);
// Seconds to rounded milliseconds (halves away from zero), saturating; NaN gives 0.
int64_t position_ms(double seconds);

}  // namespace connect
