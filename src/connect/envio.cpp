// What the link sends: events to the GUI thread, frames to one phone or to the approved
// ones, the welcome, the throttled state push; and the pairing answers and the clock.
#include <algorithm>
#include <map>
#include <system_error>
#include <thread>

#include "base/dados.h"
#include "base/devolucao.h"
#include "base/falhas.h"
#include "base/servidor_local.h"
#include "base/texto.h"
#include "connect/ligacao.h"
#include "connect/rele.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/rede.h"
#include "plataforma/relogio.h"

namespace connect {

namespace {

using nlohmann::json;

// A pairing request left unanswered this long is refused by the clock pass.
constexpr auto kPairingTimeout = std::chrono::seconds(60);
// How old the last broadcast must be before an unchanged state that holds "vod" is sent again.
constexpr auto kVodRepeat = std::chrono::seconds(5);
// A burst of at least this many network connections asks for the memory they used to go
// back to the system once three quarters of them are gone (`base::ask_memory_return`, which
// waits for the asks to stop: a flood that comes in waves is paid for once, after it).
constexpr size_t kBurstConnections = 16;

// Opcode 1 marks a WebSocket text frame. The bytes are const behind a shared pointer, so many
// queues can hold one frame without copying it.
Frame text_frame(std::string_view text) {
  return std::make_shared<const std::string>(ws_encode_frame(1, text));
}

// Stands in until a state object has been stored, so a phone that connects early still gets the
// usual fields.
json default_state() {
  return json{{"active", 0},      {"mode", "idle"},           {"multi", false},
              {"playing", false}, {"screens", json::array()}, {"t", "state"}};
}

// Shuts the client's socket down (its session then ends); nothing when it is gone.
void shut_down_client(PhoneLinkState& state, uint64_t connection_id) {
  std::lock_guard lock(state.clients_mutex);
  for (const auto& c : state.clients)
    if (c.connection_id == connection_id) plataforma::shutdown_socket(c.socket);
}

void close_denied_phone_later(LinkRef state, uint64_t connection_id) {
  // The wait comes before the shutdown so the queued denial has time to go out. By then another
  // link may be active, and this one's sockets are touched only if it still is.
  std::this_thread::sleep_for(state->timings.deny_close_delay);
  if (active_phone_link() == state) shut_down_client(*state, connection_id);
}

}  // namespace

std::string json_text(const json& value) {
  // Compact output. Invalid UTF-8 is replaced with U+FFFD; the library's default handler would
  // throw on it, and names from phones end up in these messages.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send_phone_event(PhoneLinkState& state, PhoneEvent event) {
  // Pushed before the wake-up, so the woken thread finds the event already in the queue.
  state.event_sender.push(std::move(event));
  if (state.wake) state.wake();
}

void send_to_phone(PhoneLinkState& state, uint64_t connection_id, std::string_view text) {
  Frame frame = text_frame(text);
  std::lock_guard lock(state.clients_mutex);
  for (auto& c : state.clients)
    if (c.connection_id == connection_id) {
      // A refused push ends the session: dropping one frame silently would leave the phone with a
      // gap in its messages. An unknown id matches no client and nothing is sent.
      if (!c.frames->push(frame)) plataforma::shutdown_socket(c.socket);
      return;
    }
}

void broadcast_to_approved_phones(PhoneLinkState& state, std::string_view text) {
  Frame frame = text_frame(text);  // encoded once, shared by every queue
  std::lock_guard lock(state.clients_mutex);
  for (auto& c : state.clients)
    if (c.approved && !c.frames->push(frame)) plataforma::shutdown_socket(c.socket);
}

// Turns a waiting session into an approved one, then sends the welcome, the current state and any
// open text request, in that order, before telling the GUI thread. What the strangers' count needs
// is copied out first, so its mutex is taken after the clients' mutex is released.
void welcome_phone(PhoneLinkState& state, uint64_t connection_id, const std::string& name) {
  std::optional<plataforma::IpAddress> leaves_strangers;
  bool without_place = false;
  {
    std::lock_guard lock(state.clients_mutex);
    for (auto& c : state.clients)
      if (c.connection_id == connection_id) {
        c.approved = true;
        if (c.stranger) {
          // Approved: no longer one of the strangers' sessions, nor on their small budget.
          c.stranger = false;
          leaves_strangers = c.peer;
          without_place = c.without_place;
          c.frames->move_to(&phone_queue_budget());
        }
      }
  }
  // The place is given back once: the stranger flag is cleared above, so a second welcome finds
  // nothing to return. A session marked as without a place has none to give.
  if (leaves_strangers && !without_place) {
    std::lock_guard lock(state.strangers_mutex);
    state.strangers.give(leaves_strangers->bytes);
  }
  send_to_phone(
      state, connection_id,
      json_text({{"t", "welcome"}, {"tv", {{"id", state.tv_id}, {"name", tv_device_name()}}}}));
  send_phone_state_to(state, connection_id);
  {
    // Held across the send, so offer_text_request can't clear the request and broadcast "textDone"
    // ahead of this "textRequest".
    std::lock_guard lock(state.text_request_mutex);  // before `clients`, the one nesting
    if (state.text_request)
      send_to_phone(state, connection_id,
                    json_text({{"hint", state.text_request->hint},
                               {"t", "textRequest"},
                               {"value", state.text_request->value}}));
  }
  send_phone_event(state, PhoneConnected{name});
}

// Joins three parts, each copied under its own lock, so they may be from slightly different
// moments. The result still carries every phone's cid and has to go through phone_state_view
// before it is sent.
json build_phone_state(PhoneLinkState& state) {
  json s;
  {
    std::lock_guard lock(state.tv_state_mutex);
    s = state.tv_state;
  }
  if (!s.is_object()) s = default_state();
  {
    std::lock_guard lock(state.tv_audio_mutex);
    s["tvAudio"] = state.tv_audio;
  }
  json choices = json::array();
  {
    std::lock_guard lock(state.phone_audio_mutex);
    for (const auto& c : state.phone_audio)
      choices.push_back({{"cid", c.cid}, {"name", c.name}, {"src", c.src}});
  }
  s["phoneAudio"] = std::move(choices);
  return s;
}

// Blanks the cid of each audio choice except the receiver's own, so a phone recognises its entry
// without learning the others' ids. With no cid given, all of them are blanked.
json phone_state_view(json phone_state, const std::optional<std::string>& cid) {
  auto audio = phone_state.find("phoneAudio");
  if (audio == phone_state.end() || !audio->is_array()) return phone_state;
  for (auto& choice : *audio) {
    if (!choice.is_object()) continue;
    auto c = choice.find("cid");
    if (c != choice.end() && !(cid && c->is_string() && c->get<std::string>() == *cid)) *c = "";
  }
  return phone_state;
}

namespace {

// The cid is copied out under the lock. Nothing comes back when the session is gone or has not
// given one.
std::optional<std::string> cid_of(PhoneLinkState& state, uint64_t connection_id) {
  std::lock_guard lock(state.clients_mutex);
  for (const auto& c : state.clients)
    if (c.connection_id == connection_id) return c.cid;
  return std::nullopt;
}

}  // namespace

void send_phone_state_to(PhoneLinkState& state, uint64_t connection_id) {
  // Both helpers release their locks before send_to_phone takes the clients' mutex again. If the
  // session ended in between, the send does nothing.
  send_to_phone(
      state, connection_id,
      json_text(phone_state_view(build_phone_state(state), cid_of(state, connection_id))));
}

// The text used to tell whether the state changed. The "pos" inside "vod" is left out because it
// moves on during playback and would make each push look new.
std::string phone_state_fingerprint(const json& phone_state) {
  auto vod = phone_state.find("vod");
  if (vod == phone_state.end() || !vod->is_object()) return json_text(phone_state);
  json copy = phone_state;
  copy["vod"].erase("pos");
  return json_text(copy);
}

// Sends the state to approved phones when it is forced, when the fingerprint differs from the last
// one sent, or when "vod" is present and five seconds have passed. For example, a film whose
// position alone moves is resent at 5 s, not at 2 s, while an unchanged state without "vod" is not
// resent.
void broadcast_phone_state(PhoneLinkState& state, bool forced) {
  json s = build_phone_state(state);
  std::string fingerprint = phone_state_fingerprint(s);
  const bool has_vod = s.contains("vod");
  const auto now = plataforma::monotonic_now();
  {
    // The comparison and the update share one lock, so two threads bringing the same new state
    // don't both send it.
    std::lock_guard lock(state.last_broadcast_mutex);
    const bool stale = now - state.last_broadcast_at >= kVodRepeat;
    if (!forced && fingerprint == state.last_fingerprint && !(stale && has_vod)) return;
    state.last_fingerprint = std::move(fingerprint);
    state.last_broadcast_at = now;
  }
  // Each phone gets its own view; phones with the same id share one encoded frame.
  std::vector<std::pair<uint64_t, std::optional<std::string>>> approved;
  {
    // Only ids are copied here, so building and encoding the views doesn't hold up other users of
    // the client list.
    std::lock_guard lock(state.clients_mutex);
    for (const auto& c : state.clients)
      if (c.approved) approved.emplace_back(c.connection_id, c.cid);
  }
  std::map<std::optional<std::string>, Frame> frames;
  for (const auto& [id, cid] : approved)
    if (!frames.count(cid)) frames[cid] = text_frame(json_text(phone_state_view(s, cid)));
  std::lock_guard lock(state.clients_mutex);
  for (auto& c : state.clients) {
    if (!c.approved) continue;
    // The list may have changed since the copy. A phone approved meanwhile with a cid that has no
    // frame is passed over; welcome_phone sends it the state itself.
    auto f = frames.find(c.cid);
    if (f != frames.end() && !c.frames->push(f->second)) plataforma::shutdown_socket(c.socket);
  }
}

bool any_phone_takes_audio(PhoneLinkState& state) {
  std::lock_guard lock(state.phone_audio_mutex);
  return std::any_of(state.phone_audio.begin(), state.phone_audio.end(),
                     [](const PhoneAudioChoice& c) { return c.src != "none"; });
}

bool any_phone_approved(PhoneLinkState& state) {
  std::lock_guard lock(state.clients_mutex);
  return std::any_of(state.clients.begin(), state.clients.end(),
                     [](const PhoneClient& c) { return c.approved; });
}

std::vector<PhoneAudioChoice> phone_audio_choices(PhoneLinkState& state) {
  std::lock_guard lock(state.phone_audio_mutex);
  return state.phone_audio;
}

// A message goes out only when a request appears or disappears. It is composed under the lock but
// sent after it, because the broadcast takes the clients' mutex.
void offer_text_request(PhoneLinkState& state, std::optional<TextRequest> request) {
  std::optional<json> message;
  {
    std::lock_guard lock(state.text_request_mutex);
    if (state.text_request.has_value() != request.has_value())
      message = request
                    ? json{{"hint", request->hint}, {"t", "textRequest"}, {"value", request->value}}
                    : json{{"t", "textDone"}};
    state.text_request = std::move(request);
  }
  if (message) broadcast_to_approved_phones(state, json_text(*message));
}

// Stores without sending; phones see the new value at the next broadcast_phone_state or welcome.
void store_tv_state(PhoneLinkState& state, json tv_state) {
  std::lock_guard lock(state.tv_state_mutex);
  state.tv_state = std::move(tv_state);
}

// Replaces the whole list, which the clock pass copies for its position messages.
void set_playing_players(PhoneLinkState& state, std::vector<PlayingPlayer> players) {
  std::lock_guard lock(state.players_mutex);
  state.playing_players = std::move(players);
}

// Settles one pairing request, whether the answer comes from the user or from the clock's timeout.
// It closes the window, then either remembers and welcomes the phone or starts its cooldown and
// refuses it.
void answer_pairing_request(PhoneLinkState& state, uint64_t connection_id, bool allow) {
  {
    std::lock_guard lock(state.pending_mutex);
    // Erasing claims the request: of two answers racing for one phone, the second finds nothing
    // and stops. The lock ends here because close_pairing_window takes the same mutex.
    if (state.pending_pairings.erase(connection_id) == 0) return;
  }
  close_pairing_window(state, connection_id, allow);
  std::string name;
  std::optional<std::string> cid;
  plataforma::IpAddress peer;
  {
    std::lock_guard lock(state.clients_mutex);
    for (const auto& c : state.clients)
      if (c.connection_id == connection_id) {
        name = c.name;
        cid = c.cid;
        peer = c.peer;
      }
  }
  // The phone left before the answer, or has no cid to remember it by; its window is already
  // closed.
  if (!cid) return;
  if (allow) {
    const std::string key = pairing_key(*cid, peer);
    {
      // Held through the file write, so two approvals can't save their lists in the wrong order. A
      // key already listed causes neither a duplicate nor a write.
      std::lock_guard lock(state.paired_mutex);
      if (std::find(state.paired_ids.begin(), state.paired_ids.end(), key) ==
          state.paired_ids.end()) {
        state.paired_ids.push_back(key);
        // Failing to write keeps the id for this run only.
        (void)plataforma::write_file_atomic(plataforma::data_folder() / "connect-celulares.txt",
                                            paired_ids_text(state.paired_ids));
      }
    }
    // Loopback peers are kept out of the throttle, and out of the cooldown below.
    if (!base::is_loopback(peer)) {
      std::lock_guard lock(state.throttle_mutex);
      state.hello_throttle.approved(peer.bytes);
    }
    welcome_phone(state, connection_id, name);
    return;
  }
  if (!base::is_loopback(peer)) {
    std::lock_guard lock(state.cooldown_mutex);
    state.pairing_cooldown.refused(peer.bytes, plataforma::monotonic_now());
  }
  refuse_phone(state, connection_id);
}

void close_pairing_window(PhoneLinkState& state, uint64_t connection_id, bool allowed) {
  uint64_t ticket = 0;
  {
    // The ticket is removed under the lock and used after it, so a second call for the same phone
    // finds no entry and returns.
    std::lock_guard lock(state.pending_mutex);
    auto it = state.pairing_windows.find(connection_id);
    if (it == state.pairing_windows.end()) return;
    ticket = it->second;
    state.pairing_windows.erase(it);
  }
  state.windows->close(ticket, allowed, plataforma::monotonic_now());
}

std::string wait_denial(std::chrono::steady_clock::duration wait) {
  // Written by hand since the number is its only variable part: 30 seconds gives
  // {"t":"denied","wait":30}.
  return R"({"t":"denied","wait":)" + std::to_string(base::wait_seconds(wait)) + "}";
}

bool address_has_approval(PhoneLinkState& state, const plataforma::IpAddress& peer) {
  // The leading tab makes the whole address match, not just the end of a longer one.
  const std::string suffix = "\t" + plataforma::ip_text(peer);
  std::lock_guard lock(state.paired_mutex);
  return std::any_of(state.paired_ids.begin(), state.paired_ids.end(),
                     [&](const std::string& key) { return key.ends_with(suffix); });
}

// Queues the denial first and closes later, since an immediate shutdown could cut the message off.
// The delay runs on its own thread, or in the clock pass when that thread can't be had.
void refuse_phone(PhoneLinkState& state, uint64_t connection_id) {
  send_to_phone(state, connection_id, R"({"t":"denied"})");
  LinkRef self;
  // The detached thread may outlive this call, so it needs a reference of its own, which is taken
  // from the active link only if that is this very state.
  if (auto active = active_phone_link(); active && active.get() == &state) self = active;
  try {
    // Thrown to share the handler below with a failed thread start.
    if (!self) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    std::thread([self, connection_id] { close_denied_phone_later(self, connection_id); }).detach();
  } catch (const std::system_error&) {
    // No thread: the clock shuts it down on its next pass.
    std::lock_guard lock(state.deferred_mutex);
    state.deferred_closes.emplace_back(
        connection_id, plataforma::monotonic_now() + state.timings.deny_close_delay);
  }
}

void forget_paired_phones(PhoneLinkState& state) {
  {
    // Covers both the file and the list, so an approval can't write the old ids back between the
    // two steps.
    std::lock_guard lock(state.paired_mutex);
    std::error_code ec;
    std::filesystem::remove(plataforma::data_folder() / "connect-celulares.txt", ec);
    state.paired_ids.clear();
  }
  std::lock_guard lock(state.clients_mutex);
  // Every session is shut down, approved or not, so phones connected now have to come back and
  // pair again.
  for (const auto& c : state.clients) plataforma::shutdown_socket(c.socket);
}

// The player's position in milliseconds. An on-demand title uses "time-pos" directly, while other
// kinds are mapped through the history to a stream time. Nothing comes back without a player, a
// readable position or a live mapping.
std::optional<int64_t> player_stream_time(const PlayingPlayer& p) {
  if (!p.player) return std::nullopt;
  auto text = mpv::get_property_string(*p.player, "time-pos");
  if (!text) return std::nullopt;
  auto seconds = parse_f64(base::trim(*text));
  if (!seconds) return std::nullopt;
  if (p.kind == 1) return position_ms(*seconds);
  auto live = live_stream_time(history_map(), p.player->player_id(), *seconds,
                               static_cast<int64_t>(unix_time_ms()));
  if (!live) return std::nullopt;
  return live->stream_ms;
}

// One round of the link's timed work: stale pairings, delayed closes, the memory request after a
// burst, overdue unapproved sessions, and last the position message. The early return near the end
// skips only that message, so new upkeep belongs above it.
void phone_link_clock_pass(PhoneLinkState& state) {
  const auto now = plataforma::monotonic_now();
  std::vector<uint64_t> expired;
  {
    std::lock_guard lock(state.pending_mutex);
    for (const auto& [id, at] : state.pending_pairings)
      if (now - at >= kPairingTimeout) expired.push_back(id);
    // A window on screen when the owner opened the way for a new device goes too.
    for (const auto& [id, ticket] : state.pairing_windows)
      if (state.pending_pairings.count(id) && state.windows->give_way(ticket, now) &&
          std::find(expired.begin(), expired.end(), id) == expired.end())
        expired.push_back(id);
  }
  // Done after the lock is released, because answer_pairing_request locks the same mutex.
  for (uint64_t id : expired) {
    answer_pairing_request(state, id, false);
    send_phone_event(state, PairingWithdrawn{id});
  }
  std::vector<uint64_t> due;
  {
    std::lock_guard lock(state.deferred_mutex);
    auto& d = state.deferred_closes;
    for (auto it = d.begin(); it != d.end();) {
      if (now >= it->second) {
        due.push_back(it->first);
        it = d.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (uint64_t id : due) shut_down_client(state, id);
  bool burst_over = false;
  {
    std::lock_guard lock(state.slots_mutex);
    const size_t open = state.slots.network_open();
    // With a peak of 20, this fires once 5 or fewer remain open. The peak then drops to that
    // number, so the request isn't repeated on the next pass.
    if (state.busiest_network >= kBurstConnections && open <= state.busiest_network / 4) {
      burst_over = true;
      state.busiest_network = open;
    }
  }
  if (burst_over) base::ask_memory_return();
  {
    // Unapproved sessions past their time (idle, or waiting behind another prompt) end.
    std::lock_guard lock(state.clients_mutex);
    for (const auto& c : state.clients)
      if (!c.approved && now >= c.unapproved_until) plataforma::shutdown_socket(c.socket);
  }

  if (!any_phone_takes_audio(state) || !any_phone_approved(state)) return;
  std::vector<PlayingPlayer> players;
  {
    std::lock_guard lock(state.players_mutex);
    // Copied so that the two callbacks below run without the players' mutex.
    players = state.playing_players;
  }
  json screens = json::array();
  for (const auto& p : players) {
    auto st = state.stream_time ? state.stream_time(p) : std::nullopt;
    // A player without a known stream time is left out, and with none left no message is sent.
    if (!st) continue;
    screens.push_back(
        {{"idx", p.screen}, {"playing", state.core_playing && state.core_playing(p)}, {"st", *st}});
  }
  if (screens.empty()) return;
  // The wall clock time goes along with the positions, so a receiver can tell which moment they
  // belong to.
  broadcast_to_approved_phones(state, json_text({{"screens", std::move(screens)},
                                                 {"t", "pos"},
                                                 {"wall", plataforma::now_unix_millis()}}));
}

}  // namespace connect
