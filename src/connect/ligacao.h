#pragma once
// The phone link: phones on the local network pair with the player over one TCP port and
// keep a WebSocket session that follows the television's state and sound. One shared
// `PhoneLinkState` per process; every field has its own lock, taken one at a time (the one
// nesting: `text_request` before `clients`). Other threads only shut a client's socket
// down, under the `clients` lock; its session closes the descriptor after removing it.
// Everything here may be called from any thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/janelas_permissao.h"
#include "base/portaria.h"
#include "base/servidor_local.h"
#include "connect/estado.h"
#include "connect/guarda.h"
#include "connect/ws.h"
#include "mpv/player.h"
#include "plataforma/rede.h"
#include "reproducao/ao_vivo.h"

namespace connect {

using Clock = std::chrono::steady_clock;

struct PhoneClient {
  std::shared_ptr<FrameQueue> frames;
  std::string name = "Celular";
  std::optional<std::string> cid;
  int socket = -1;  // a duplicate, only ever shut down by other threads
  uint64_t connection_id = 0;
  bool approved = false;
  // Holds a place among the strangers' sessions (`StrangerSessions`) until approved or gone.
  bool stranger = false;
  // A stranger let in without a place while the owner pairs a new device (see
  // `kTrialHello`); approved or gone, it has no place to give back.
  bool without_place = false;
  plataforma::IpAddress peer;
  // Unapproved past this, the clock closes it; set at registration and at the first hello.
  Clock::time_point unapproved_until{};
};

// Waits of the link; tests shorten them.
struct LinkTimings {
  // The whole request head, the WebSocket handshake included: clients send it at once.
  std::chrono::milliseconds header_deadline = base::kRequestHeadDeadline;
  std::chrono::milliseconds write_timeout{10'000};
  std::chrono::milliseconds session_read_timeout{30'000};
  std::chrono::milliseconds deny_close_delay{300};
  std::chrono::milliseconds clock_period{1'000};
};

constexpr size_t kMaxHeaderBytes = 8192;
// While the owner pairs a new device, a phone finding the strangers' sessions full may still
// say its hello, starting within `kTrialFirstByte` and whole within `kTrialHello` of the
// session's start (a phone sends it at once): if that raises its window it stays, otherwise
// it is closed. At most `base::PairingOpening::kTrialPlaces` at once; a trial still silent
// after `base::PairingOpening::kTrialFair` gives its place to a newcomer that needs it, and an
// address has two tries an opening, so a flood of silent sessions holds the places only briefly.
constexpr auto kTrialFirstByte = std::chrono::seconds(1);
constexpr auto kTrialHello = std::chrono::seconds(3);
// A throttled hello waits at most this long for its slot; past it, it is dropped.
constexpr auto kMaxHelloWait = std::chrono::seconds(5);
constexpr int kMaxJsonDepth = 64;

struct PhoneLinkState {
  PhoneEvents event_sender;
  std::function<void()> wake;  // asks the GUI for a frame
  std::string tv_id;
  uint16_t port = 0;
  std::string own_host_name;  // for the Host check
  LinkTimings timings;
  // Stream time of a playing player in ms (position for on-demand); nothing when unknown.
  std::function<std::optional<int64_t>(const PlayingPlayer&)> stream_time;
  std::function<bool(const PlayingPlayer&)> core_playing;

  std::mutex clients_mutex;
  std::vector<PhoneClient> clients;
  std::mutex paired_mutex;
  std::vector<std::string> paired_ids;  // `pairing_key` of each approved phone
  std::mutex tv_audio_mutex;
  std::string tv_audio = "0";
  std::mutex phone_audio_mutex;
  std::vector<PhoneAudioChoice> phone_audio;
  std::mutex tv_state_mutex;
  nlohmann::json tv_state;  // null until the GUI builds one
  std::mutex last_broadcast_mutex;
  std::string last_fingerprint;
  Clock::time_point last_broadcast_at{};
  std::mutex players_mutex;
  std::vector<PlayingPlayer> playing_players;
  std::mutex pending_mutex;
  std::map<uint64_t, Clock::time_point> pending_pairings;
  std::map<uint64_t, uint64_t> pairing_windows;  // a pending pairing's ticket with `windows`
  // When a permission window may go up: the screen is shared with the web remote's. Its
  // `opening()` is the owner's opening for a new device (places kept, cooldowns skipped).
  std::shared_ptr<base::PermissionWindows> windows = base::shared_permission_windows();
  std::atomic<uint64_t> next_connection_id{1};
  std::mutex text_request_mutex;
  std::optional<TextRequest> text_request;

  std::mutex slots_mutex;
  ConnectionSlots slots;
  // The most network connections open at once since the last burst ended.
  size_t busiest_network = 0;
  // Reads every connection's head; set once at start-up, before any connection.
  std::shared_ptr<base::RequestGate> gate;
  std::mutex strangers_mutex;
  StrangerSessions strangers;
  std::mutex throttle_mutex;
  HelloThrottle hello_throttle;
  std::mutex cooldown_mutex;
  PairingCooldown pairing_cooldown;
  // When each address last had an approved session end: the relay serves it 10 more minutes.
  std::mutex relay_peers_mutex;
  std::map<std::array<uint8_t, 16>, Clock::time_point> relay_peers;
  // Refused phones whose closing thread could not start: the clock shuts them down.
  std::mutex deferred_mutex;
  std::vector<std::pair<uint64_t, Clock::time_point>> deferred_closes;
};
using LinkRef = std::shared_ptr<PhoneLinkState>;

// A fresh state as start-up builds it (no socket, no thread); tests use it directly.
LinkRef make_phone_link_state(PhoneEvents events, std::function<void()> wake, std::string tv_id,
                              std::vector<std::string> paired_ids, uint16_t port);

// ---- start-up and process-wide values ----
struct LinkConfig {
  PhoneEvents events;
  std::function<void()> wake;
  std::string bind_address = "0.0.0.0";
  std::optional<uint16_t> port;  // nothing: `phone_link_port()`
  LinkTimings timings;
};
// Builds the state, binds, publishes the instance and starts the accept and clock threads.
// (port, the system's error) when binding fails; an instance already running is kept.
tl::expected<void, std::pair<uint16_t, std::string>> start_phone_link(LinkConfig config);
// The running instance, or nothing.
LinkRef active_phone_link();

// `QUORVEX_CONNECT_PORTA`: an optional "+", digits, at most 65535; 8999 otherwise.
uint16_t parse_phone_link_port(const std::optional<std::string>& text);
uint16_t phone_link_port();
// "connect-id.txt" trimmed, or a new id written there.
std::string read_or_create_tv_id();
// A random UUID version 4, lower-case canonical form.
std::string new_tv_id();
// The "connect-celulares.txt" text of a list: ids joined with "\n".
std::string paired_ids_text(const std::vector<std::string>& ids);
std::string tv_device_name();
// The computer's local network address, probed at most once per 10 s ("none" included).
std::optional<std::string> local_lan_ipv4();
// The cache behind it, with the probe given (tests count probes).
std::optional<std::string> cached_lan_ipv4(
    const std::function<std::optional<std::string>()>& probe);

// ---- HTTP (one request per connection) ----
enum class LinkRoute { Info, Hls, Preflight, Upgrade, NotFound };
// Routes one header block (the peer, Host and Origin rules included).
LinkRoute route_phone_link_request(std::string_view head, bool peer_allowed,
                                   std::string_view own_host_name);
std::string websocket_accept(std::string_view key);
std::string info_json(const PhoneLinkState& state);
inline constexpr std::string_view kPreflightReply =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: "
    "GET, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
std::string phone_link_response_head(int status, std::string_view type, size_t body_length,
                                     const std::optional<std::string>& location = std::nullopt);
// The relay serves loopback, and addresses with an approved phone now or in the last 10 min.
bool relay_peer_allowed(PhoneLinkState& state, const plataforma::IpAddress& peer,
                        Clock::time_point now);
void note_approved_session_end(PhoneLinkState& state, const plataforma::IpAddress& peer,
                               Clock::time_point now);
// Where a head stands: whole at its CR LF CR LF (what follows belongs to the session),
// dropped past `kMaxHeaderBytes`.
base::HeadScan scan_phone_link_head(std::string_view bytes);
// Serves one connection whose head the gate read.
void serve_phone_link_request(LinkRef state, plataforma::Accepted connection,
                              const std::string& head);

// ---- session ----
// Text nested deeper than `kMaxJsonDepth` (found before parsing) or not JSON: nothing.
std::optional<nlohmann::json> parse_phone_json(std::string_view text);
// A cid that is blank, holds a control character or is over 256 bytes is unusable.
bool usable_cid(std::string_view cid);
// The trimmed first 40 characters of a text "name", else "Celular".
std::string phone_name_from(const nlohmann::json& message);
void run_phone_session(LinkRef state, int fd, plataforma::IpAddress peer);
// A phone's own stream address may reach the player only when no address its host resolves
// to is loopback, link-local, unspecified, multicast or one of this host's own.
bool phone_may_open(const std::string& url);
// A "playVod"/"playMedia" from the phone at `peer`: its "url" is dropped when the player
// may not open it, else marked as that phone's (the relays fetch it for that phone only).
void screen_phone_play_request(nlohmann::json& message, const plataforma::IpAddress& peer);

// ---- push, events, routing ----
// Compact, sorted keys, invalid UTF-8 replaced.
std::string json_text(const nlohmann::json& value);
void send_phone_event(PhoneLinkState& state, PhoneEvent event);
void send_to_phone(PhoneLinkState& state, uint64_t connection_id, std::string_view text);
void broadcast_to_approved_phones(PhoneLinkState& state, std::string_view text);
void welcome_phone(PhoneLinkState& state, uint64_t connection_id, const std::string& name);
nlohmann::json build_phone_state(PhoneLinkState& state);
// The state as one phone sees it: the other phones' ids in "phoneAudio" are blanked, so a
// phone learns only which sound is its own.
nlohmann::json phone_state_view(nlohmann::json phone_state, const std::optional<std::string>& cid);
// The state to one connection (its own view).
void send_phone_state_to(PhoneLinkState& state, uint64_t connection_id);
// The state without "vod"."pos", as text.
std::string phone_state_fingerprint(const nlohmann::json& phone_state);
void broadcast_phone_state(PhoneLinkState& state, bool forced);
bool any_phone_takes_audio(PhoneLinkState& state);
bool any_phone_approved(PhoneLinkState& state);
std::vector<PhoneAudioChoice> phone_audio_choices(PhoneLinkState& state);
// Stores the GUI's text request; on opening or closing tells the approved phones.
void offer_text_request(PhoneLinkState& state, std::optional<TextRequest> request);
void store_tv_state(PhoneLinkState& state, nlohmann::json tv_state);
void set_playing_players(PhoneLinkState& state, std::vector<PlayingPlayer> players);

// ---- pairing and clock ----
// Some phone was approved from this address (it is an owner's, not a stranger's).
bool address_has_approval(PhoneLinkState& state, const plataforma::IpAddress& peer);
void answer_pairing_request(PhoneLinkState& state, uint64_t connection_id, bool allow);
// The pairing's permission window is gone (answered, timed out or withdrawn).
void close_pairing_window(PhoneLinkState& state, uint64_t connection_id, bool allowed);
// What a phone hears when no permission window may go up now: "denied" with the seconds
// after which asking again makes sense.
std::string wait_denial(std::chrono::steady_clock::duration wait);
// Sends "denied" and shuts the connection down shortly after.
void refuse_phone(PhoneLinkState& state, uint64_t connection_id);
// Deletes the paired list and its file, and shuts every phone's socket down.
void forget_paired_phones(PhoneLinkState& state);
// One pass of the clock: pairing time-outs (and windows that give way to the owner's
// opening for a new device), deferred closes, unapproved sessions past
// their time, memory handed back after a burst of connections (`base::ask_memory_return`),
// "pos".
void phone_link_clock_pass(PhoneLinkState& state);
// On-demand players: "time-pos" in ms; live screens wait for the stream-time probe.
std::optional<int64_t> player_stream_time(const PlayingPlayer& p);

// The link's side of playback, through `active_phone_link`: while the link runs, live
// playlists go through its relay.
reproducao::PhoneLinkHooks& phone_link_hooks();

}  // namespace connect
