// One phone's WebSocket session: registration, the protocol messages it answers itself,
// forwarding to the GUI thread, and the ordered clean-up when it ends.
#include <algorithm>
#include <system_error>
#include <thread>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "connect/ligacao.h"
#include "plataforma/rede.h"
#include "plataforma/relogio.h"
#include "rede/busca_guardada.h"

namespace connect {

namespace {

using nlohmann::json;

constexpr size_t kMaxCidBytes = 256;
constexpr size_t kMaxNameChars = 40;

std::string message_type(const json& m) {
  if (m.is_object()) {
    auto t = m.find("t");
    if (t != m.end() && t->is_string()) return t->get<std::string>();
  }
  return {};
}

std::optional<std::string> text_field(const json& m, const char* key) {
  if (!m.is_object()) return std::nullopt;
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct Session {
  LinkRef state;
  uint64_t id = 0;
  plataforma::IpAddress peer;

  PhoneLinkState& s() const { return *state; }

  bool approved() const {
    std::lock_guard lock(s().clients_mutex);
    for (const auto& c : s().clients)
      if (c.connection_id == id) return c.approved;
    return false;
  }

  // This session's pairing waits for the user's answer.
  bool pending() const {
    std::lock_guard lock(s().pending_mutex);
    return s().pending_pairings.count(id) > 0;
  }

  // Another connection from this (non-loopback) address already waits for an answer.
  bool peer_has_pending() const {
    if (base::is_loopback(peer)) return false;
    std::vector<uint64_t> siblings;
    {
      std::lock_guard lock(s().clients_mutex);
      for (const auto& c : s().clients)
        if (c.connection_id != id && c.peer == peer) siblings.push_back(c.connection_id);
    }
    std::lock_guard lock(s().pending_mutex);
    return std::any_of(siblings.begin(), siblings.end(),
                       [&](uint64_t other) { return s().pending_pairings.count(other) > 0; });
  }

  // Waits for this address's turn to be answered; false when the hello is dropped.
  bool wait_for_turn() const {
    if (base::is_loopback(peer)) return true;  // this computer's own programs
    std::optional<Clock::time_point> slot;
    const auto now = plataforma::monotonic_now();
    {
      std::lock_guard lock(s().throttle_mutex);
      slot = s().hello_throttle.admit(peer.bytes, now, kMaxHelloWait);
    }
    if (!slot) return false;
    if (*slot > now) std::this_thread::sleep_for(*slot - now);
    return true;
  }

  void hello(const json& m) {
    auto cid = text_field(m, "cid");
    if (!cid || !usable_cid(*cid)) return;
    // An approval holds for the id together with the address it was given to.
    const std::string key = pairing_key(*cid, peer);
    bool paired;
    {
      std::lock_guard lock(s().paired_mutex);
      paired = std::find(s().paired_ids.begin(), s().paired_ids.end(), key) != s().paired_ids.end();
    }
    // The owner asked at the TV for a new device: its hello is answered at once, whatever
    // the pace, cooldowns and limits hold.
    const bool owner_opening = !paired && !base::is_loopback(peer) &&
                               s().windows->owner_opening(plataforma::monotonic_now(), peer.bytes);
    // The owner's phone is answered at once, whatever others from its address cost.
    if (!paired && !owner_opening && !wait_for_turn()) return;
    const std::string name = phone_name_from(m);
    const auto now = plataforma::monotonic_now();
    {
      std::lock_guard lock(s().clients_mutex);
      auto it = std::find_if(s().clients.begin(), s().clients.end(),
                             [&](const PhoneClient& c) { return c.connection_id == id; });
      if (it == s().clients.end() || it->approved) return;
      if (!it->cid) it->unapproved_until = now + kUnapprovedAfterHello;  // the first hello only
      it->cid = *cid;
      it->name = name;
    }
    if (paired) {
      welcome_phone(s(), id, name);
      return;
    }
    const bool loopback = base::is_loopback(peer);
    if (!loopback) {
      std::lock_guard lock(s().throttle_mutex);
      s().hello_throttle.unknown(peer.bytes, *cid, now);
    }
    bool quiet = false;
    if (!loopback && !owner_opening) {
      std::lock_guard lock(s().cooldown_mutex);
      quiet = s().pairing_cooldown.quiet(peer.bytes, now);
    }
    if (quiet) {
      // Refused or timed out a moment ago: no new window for this address yet.
      refuse_phone(s(), id);
      return;
    }
    // One prompt per address at a time; another hello doesn't restart its 60 s.
    bool asked;
    {
      std::lock_guard lock(s().pending_mutex);
      asked = s().pending_pairings.count(id) > 0;
    }
    asked = asked || peer_has_pending();
    uint64_t window = 0;
    if (!asked && !loopback) {
      // A new window waits its turn on the shared screen; meanwhile the phone hears at once
      // how long, and may ask again then.
      const auto turn = s().windows->open(now, peer.bytes);
      if (!turn.granted()) {
        send_to_phone(s(), id, wait_denial(turn.wait));
        return;
      }
      window = turn.ticket;
    }
    send_to_phone(s(), id, R"({"t":"pending"})");
    if (asked) return;
    {
      std::lock_guard lock(s().pending_mutex);
      s().pending_pairings.emplace(id, now);
      if (window) s().pairing_windows[id] = window;
    }
    const auto& opening = s().windows->opening();
    send_phone_event(s(), PairingRequested{name, id, plataforma::ip_text(peer),
                                           opening && opening->held_by(window)});
  }

  // `received`: the message's size; "c0" is echoed only when its text is no longer.
  void ping(const json& m, size_t received) {
    json pong = {{"t", "pong"}, {"tv", plataforma::now_unix_millis()}};
    if (m.is_object())
      if (auto c0 = m.find("c0"); c0 != m.end() && json_text(*c0).size() <= received)
        pong["c0"] = *c0;
    send_to_phone(s(), id, json_text(pong));
  }

  void tv_audio(const json& m) {
    std::string src = text_field(m, "src").value_or("0");
    if (src != "0" && src != "1" && src != "mute") return;
    {
      std::lock_guard lock(s().tv_audio_mutex);
      s().tv_audio = src;
    }
    send_phone_event(s(), PhoneMessage{"tvAudio", m});
    broadcast_phone_state(s(), true);
  }

  void phone_audio(const json& m) {
    auto given = text_field(m, "src");
    std::string src =
        given && (*given == "0" || *given == "1" || *given == "both") ? *given : "none";
    std::optional<std::string> cid;
    std::string name;
    {
      std::lock_guard lock(s().clients_mutex);
      for (const auto& c : s().clients)
        if (c.connection_id == id) {
          cid = c.cid;
          name = c.name;
        }
    }
    if (!cid) return;
    {
      std::lock_guard lock(s().phone_audio_mutex);
      auto& list = s().phone_audio;
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const PhoneAudioChoice& c) { return c.cid == *cid; });
      if (it != list.end()) {
        it->src = src;
        it->name = name;
      } else {
        list.push_back({*cid, name, src});
      }
    }
    send_phone_event(s(), AudioRoutingChanged{});
    broadcast_phone_state(s(), true);
  }

  void handle(const json& m, size_t received) {
    const std::string type = message_type(m);
    if (type == "hello") return hello(m);
    if (type == "ping") return ping(m, received);
    if (!approved()) return;
    if (type == "sync" || type == "getState") {
      send_phone_state_to(s(), id);
    } else if (type == "tvAudio") {
      return tv_audio(m);
    } else if (type == "phoneAudio") {
      return phone_audio(m);
    } else if (type == "playVod" || type == "playMedia") {
      json screened = m;
      screen_phone_play_request(screened, peer);
      send_phone_event(s(), PhoneMessage{type, std::move(screened)});
      return;
    }
    send_phone_event(s(), PhoneMessage{type, m});
  }
};

}  // namespace

std::optional<json> parse_phone_json(std::string_view text) {
  // A deep "[[[[" would recurse in the parser and in every copy: count before parsing.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return std::nullopt;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool phone_may_open(const std::string& url) {
  auto host = rede::url_host(url);
  if (!host) return false;
  const auto resolved = plataforma::resolve_host(*host);
  if (resolved.empty()) return false;
  const auto own = plataforma::interface_addresses();
  // Loopback, link-local and the player's own services, whatever the name resolves to.
  for (const auto& r : resolved)
    if (rede::refused_for_peer(r, own)) return false;
  return true;
}

void screen_phone_play_request(json& message, const plataforma::IpAddress& peer) {
  if (!message.is_object()) return;
  auto url = message.find("url");
  if (url == message.end() || !url->is_string()) return;
  const std::string text = url->get<std::string>();
  if (!phone_may_open(text)) {
    message.erase("url");  // the title may still be found in the catalogue
    return;
  }
  rede::handed_out_registry().phone_gave(text, peer);
}

bool usable_cid(std::string_view cid) {
  if (cid.size() > kMaxCidBytes || base::trim_unicode(cid).empty()) return false;
  return std::none_of(cid.begin(), cid.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string phone_name_from(const json& message) {
  auto name = text_field(message, "name");
  if (!name) return "Celular";
  std::string_view trimmed = base::trim_unicode(*name);
  // Whole characters: cut after the 40th code point's last byte.
  size_t chars = 0, end = 0;
  while (end < trimmed.size() && chars < kMaxNameChars) {
    ++end;
    while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  std::string out(trimmed.substr(0, end));
  return out.empty() ? "Celular" : out;
}

void run_phone_session(LinkRef state, int fd, plataforma::IpAddress peer) {
  Session session{state, state->next_connection_id.fetch_add(1), peer};
  plataforma::set_socket_timeouts(fd, state->timings.session_read_timeout,
                                  std::chrono::milliseconds(0));
  int read_fd = plataforma::duplicate_socket(fd);
  int write_fd = read_fd >= 0 ? plataforma::duplicate_socket(fd) : -1;
  int client_fd = write_fd >= 0 ? plataforma::duplicate_socket(fd) : -1;
  if (client_fd < 0) {
    for (int h : {read_fd, write_fd, fd}) plataforma::close_socket(h);
    return;
  }
  // Sessions of addresses without an approved phone ("strangers") have a pool, a queue
  // budget and a message size of their own; loopback's programs and owners don't compete.
  const bool loopback = base::is_loopback(peer);
  bool stranger = !loopback && !address_has_approval(*state, peer);
  bool registered = !stranger;
  bool without_place = false;
  if (stranger) {
    std::lock_guard lock(state->strangers_mutex);
    registered = state->strangers.take(peer.bytes);
  }
  // The strangers' sessions are full, but the owner may be pairing a new phone: the session
  // stays on trial, without a place in the pool, only until its first message, which must
  // start at once, come whole within `kTrialHello` and take the owner's opening. Trials
  // take the few places the opening keeps for them, and only addresses holding none of the
  // pool may: the sessions that hold it full can't.
  const auto& opening = state->windows->opening();
  uint64_t trial = 0;
  if (stranger && !registered && opening) {
    bool newcomer;
    {
      std::lock_guard lock(state->strangers_mutex);
      newcomer = state->strangers.held(peer.bytes) == 0;
    }
    // A newcomer may take the place of a trial that kept silent too long: shutting that
    // session's socket down ends it (its descriptors stay open until it gave its place back).
    trial = opening->take_trial(peer.bytes, newcomer, plataforma::monotonic_now(),
                                [fd] { plataforma::shutdown_socket(fd); });
    registered = without_place = trial != 0;
  }
  const auto trial_starts = std::chrono::steady_clock::now();
  auto end_trial = [&](bool spoke = false) {
    if (!trial) return;
    if (spoke)
      opening->trial_spoke(trial);
    else
      opening->end_trial(trial);
    trial = 0;
  };
  auto give_stranger_place = [&] {
    if (without_place) return;
    std::lock_guard lock(state->strangers_mutex);
    state->strangers.give(peer.bytes);
  };
  auto queue =
      std::make_shared<FrameQueue>(stranger ? &stranger_queue_budget() : &phone_queue_budget());
  std::thread writer;
  try {
    writer = std::thread(phone_socket_writer_thread, queue, write_fd);
  } catch (const std::system_error&) {
    // No writer, no session: this phone only.
    end_trial();
    for (int h : {read_fd, write_fd, client_fd, fd}) plataforma::close_socket(h);
    if (stranger && registered) give_stranger_place();
    return;
  }
  if (registered) {
    std::lock_guard lock(state->clients_mutex);
    PhoneClient c;
    c.frames = queue;
    c.socket = client_fd;
    c.connection_id = session.id;
    c.peer = peer;
    c.stranger = stranger;
    c.without_place = without_place;
    c.unapproved_until = plataforma::monotonic_now() + kUnapprovedLifetime;
    state->clients.push_back(std::move(c));
  }
  std::string close_answer;
  if (registered) {
    bool on_trial = without_place;
    WsPartial partial;
    for (;;) {
      // Until approved, a session from the network may send only short messages.
      const uint64_t limit = loopback || session.approved() ? kMaxWsPayload : kMaxUnapprovedPayload;
      auto m = on_trial
                   ? read_ws_message_by(read_fd, partial, limit, trial_starts + kTrialFirstByte,
                                        trial_starts + kTrialHello)
                   : read_ws_message(read_fd, partial, limit);
      // On trial a session has one thing to do, say hello, at once (silent, trickling or
      // pinging, it ends; its address has only so many tries in an opening).
      if (!m) {
        if (m.error() == kControlTooBig) close_answer = kProtocolErrorStatus;
        break;
      }
      if (on_trial && m->kind != WsMessage::Kind::Text) break;
      if (m->kind == WsMessage::Kind::Ping) {
        if (!queue->push(std::make_shared<const std::string>(ws_encode_frame(10, m->data))))
          plataforma::shutdown_socket(fd);
        continue;
      }
      if (m->kind == WsMessage::Kind::Close) {
        if (m->data.size() >= 2) close_answer = m->data.substr(0, 2);
        break;
      }
      if (m->kind != WsMessage::Kind::Text) continue;
      if (auto value = parse_phone_json(m->data)) session.handle(*value, m->data.size());
      if (on_trial) {
        if (!session.approved() && !session.pending()) break;  // not the owner's new phone
        on_trial = false;  // its window is up: an ordinary unapproved session from now on
        end_trial(true);
      }
    }
  }
  // The end, in order: close frame, unregister, pairing, drain, shut down, sound. The
  // pairing goes before the socket does: a device that saw its connection end has left, and
  // a new device asking that instant must find the owner's opening free, not held by it.
  (void)queue->push(std::make_shared<const std::string>(ws_encode_frame(8, close_answer)));
  std::optional<std::string> cid;
  bool was_approved = false;
  {
    std::lock_guard lock(state->clients_mutex);
    auto& list = state->clients;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const PhoneClient& c) { return c.connection_id == session.id; });
    if (it != list.end()) {
      cid = it->cid;
      was_approved = it->approved;
      stranger = it->stranger;  // false once approved: the place was given back then
      list.erase(it);
    }
  }
  if (was_approved) note_approved_session_end(*state, peer, Clock::now());
  bool was_pending;
  {
    std::lock_guard lock(state->pending_mutex);
    was_pending = state->pending_pairings.erase(session.id) > 0;
  }
  if (was_pending) {
    close_pairing_window(*state, session.id, false);
    send_phone_event(*state, PairingWithdrawn{session.id});
  }
  queue->close();
  // A reader that stalls doesn't keep the session (and its place) for long.
  if (!queue->wait_finished(Clock::now() + kCloseDrain)) {
    queue->stop();
    plataforma::shutdown_socket(fd);
  }
  writer.join();
  plataforma::shutdown_socket(fd);
  if (stranger && registered) give_stranger_place();
  end_trial();
  if (cid) {
    size_t removed;
    {
      std::lock_guard lock(state->phone_audio_mutex);
      auto& list = state->phone_audio;
      const size_t before = list.size();
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const PhoneAudioChoice& c) { return c.cid == *cid; }),
                 list.end());
      removed = before - list.size();
    }
    if (removed) send_phone_event(*state, AudioRoutingChanged{});
    broadcast_phone_state(*state, true);
  }
  // Nobody else holds this client's duplicate any more: it is closed after its removal.
  plataforma::close_socket(client_fd);
  plataforma::close_socket(read_fd);
  plataforma::close_socket(fd);
}

}  // namespace connect
