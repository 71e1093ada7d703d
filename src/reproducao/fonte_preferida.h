#pragma once
// Opening a live channel on the main screen: directly from one source, or, for a channel
// with two or more sources, after the best-source worker has chosen one (the data
// service's "smart/canal" look-up, else a race of one short read per source). Also the
// moves between channels and sources (zapping, next source, the sources menu) and the
// start of the last watched channel.
//
// Threads: everything here runs on the GUI thread except `choose_best_channel_source`
// and the two network helpers below it, which run on the best-source worker. The worker
// owns its job (copies) and reports only through the sink it is given.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/canal.h"
#include "reproducao/ao_vivo.h"

namespace reproducao {

// The look-up answers within this time or the race decides.
inline constexpr std::chrono::milliseconds kLookupTimeout{8000};
// The race takes the first source to answer within this window, else source 0.
inline constexpr std::chrono::milliseconds kRaceWindow{5000};

// Why a channel is being opened. Only the failover's own reopens keep the channel's
// reconnect count and second-pass mark; every other open starts them afresh.
enum class OpenOrigin : uint8_t {
  Choice,      // the user or the start-up picked the channel
  Answer,      // the best-source answer arrived
  SourceStep,  // the sources menu, next source, the remote stepping the source
  Failover,    // a reconnect or source switch of the failover
};

void open_live_channel(LiveContext& c, LiveHost& h, uint64_t row, uint64_t source_index, bool probe,
                       OpenOrigin origin = OpenOrigin::Choice);

// Applies a best-source answer: only while that channel's answer is awaited (by name, so
// a list rebuild can't redirect it). Returns whether it was taken.
bool take_best_source_answer(LiveContext& c, LiveHost& h, const BestSourceChosen& answer);

// Loads a stream into a player, through the phone link's relay when the link is active and
// the address is an HLS playlist.
void load_live_url(MpvPlayer& player, const std::string& url,
                   const std::optional<std::string>& referrer,
                   const std::optional<std::string>& user_agent, PhoneLinkHooks& phone);
// Whether an address goes through the relay (the link being active aside).
bool is_relayable_stream(std::string_view url);

void zap_channel(LiveContext& c, LiveHost& h, int32_t step);
void autoplay_last_channel(LiveContext& c, LiveHost& h);
void switch_to_source(LiveContext& c, LiveHost& h, uint64_t source_index);
void next_live_source(LiveContext& c, LiveHost& h);

// After the live list was rebuilt: the main screen's and the second screen's channels and
// the awaited answer follow their channel's name to its new row. An awaited channel that
// left the list is no longer awaited; a playing one keeps playing but no longer matches
// any row (its failover then gives up quietly).
void relocate_live_rows(LiveContext& c);
// The channel at `row` when it is still the one named `name`.
const catalogo::ChannelEntry* channel_at(const LiveContext& c, uint64_t row, std::string_view name);

// --- the best-source worker --------------------------------------------------------------

struct BestSourceJob {
  std::string channel_name;
  std::vector<catalogo::ChannelSource> sources;
  std::optional<std::string> access_token;
  std::optional<std::string> data_service;  // scheme included, no trailing "/"
  uint64_t row = 0;
  std::chrono::milliseconds lookup_timeout = kLookupTimeout;
  std::chrono::milliseconds race_window = kRaceWindow;
};

// Worker body: the look-up (only with a token and an https data service: the token never
// travels in clear), else the race; always ends with one call of `sink`.
void choose_best_channel_source(BestSourceJob job,
                                const std::function<void(BestSourceChosen)>& sink);

// "%XX" for every byte but A-Z a-z 0-9 - . _ ~
std::string percent_encode_name(std::string_view name);
// <base>/smart/canal?nome=<encoded name>
std::string best_source_lookup_address(std::string_view base, std::string_view channel_name);
// The index of the source whose address equals the look-up's "fonte"."url", or nothing
// on any failure. Sends "Authorization: Bearer <token>".
std::optional<size_t> lookup_preferred_source(const std::string& address, const std::string& token,
                                              const std::vector<catalogo::ChannelSource>& sources,
                                              std::chrono::milliseconds timeout = kLookupTimeout);
// One short read per address at once: the index of the first to deliver a body byte within
// `window`; 0 when none does (at once when all have failed). Unfinished reads are aborted.
size_t race_sources(const std::vector<std::string>& urls,
                    std::chrono::milliseconds window = kRaceWindow);

}  // namespace reproducao
