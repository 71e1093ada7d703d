/*
 * Starts the phone link and gives the rest of the process its way to it. `start_phone_link` builds
 * the shared state, binds the port, publishes the state as the one instance, then hands the socket
 * to the request gate and starts the clock thread. Each accepted connection takes a slot on the
 * gate's thread, is served on a worker of its own and gives the slot back at the end. Other code
 * goes through `active_phone_link`, which is null until the instance is published, so the playback
 * hooks have an answer for that case. The rest works out the link's port, identity, name and local
 * address.
 */
#include "connect/ligacao.h"

#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#include "base/configuracao.h"
#include "base/dados.h"
#include "base/falhas.h"
#include "base/interruptores.h"
#include "base/portaria.h"
#include "base/servidor_local.h"
#include "base/texto.h"
#include "connect/hls.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace connect {

namespace {

constexpr uint16_t kDefaultPort = 8999;
constexpr auto kAddressCacheFor = std::chrono::seconds(10);
constexpr std::string_view kPrivateProbe = "10.255.255.255";

std::mutex g_instance_mutex;
LinkRef g_instance;
// Goes true once, after `g_instance` is set, and isn't cleared again. It lets callers skip the
// mutex while no link runs.
std::atomic<bool> g_active{false};

// Takes a place in the normal budgets, or failing that one of those kept while the owner pairs a
// new device. Loopback never counts as the owner and gets no kept place. An empty result means the
// connection is refused.
std::optional<ConnectionSlots::Ticket> take_slot(PhoneLinkState& s,
                                                 const plataforma::IpAddress& peer) {
  // Asked before `slots_mutex` is taken, as the link's locks are held one at a time.
  const bool owner = !base::is_loopback(peer) && address_has_approval(s, peer);
  std::lock_guard lock(s.slots_mutex);
  auto ticket = s.slots.take(peer, owner);
  // Noted after the take, so the peak includes this connection.
  s.busiest_network = std::max(s.busiest_network, s.slots.network_open());
  if (ticket || base::is_loopback(peer) || !s.windows->opening()) return ticket;
  // The owner may be pairing a new phone: an address holding nothing here gets a kept place,
  // which the addresses holding the budget full can't take.
  if (!s.windows->opening()->take_place(base::KeptPlace::PhoneConnection, peer.bytes,
                                        s.slots.held_by(peer) == 0, plataforma::monotonic_now()))
    return std::nullopt;
  // This ticket was never entered in `slots`. The flag sends it back to the opening in
  // `give_slot`; returned to `slots`, it would free a place that nobody took there.
  ConnectionSlots::Ticket kept{peer, false, false};
  kept.kept_for_pairing = true;
  return kept;
}

void give_slot(PhoneLinkState& s, const ConnectionSlots::Ticket& ticket) {
  if (ticket.kept_for_pairing) {
    s.windows->opening()->give_place(base::KeptPlace::PhoneConnection, ticket.peer.bytes);
    return;
  }
  std::lock_guard lock(s.slots_mutex);
  s.slots.give(ticket);
}

// The gate's admission: a slot of the link's budgets, held until the request's thread ends
// or its head never comes. On the gate's thread.
std::optional<base::GatePass> admit_phone_link_connection(const LinkRef& state,
                                                          const plataforma::Accepted& conn) {
  // From here the slot must be given back exactly once: by the worker when it ends, by the handler
  // below when no worker starts, or by `dropped` when the head never comes.
  auto ticket = take_slot(*state, conn.peer);
  if (!ticket) return std::nullopt;
  base::GatePass pass;
  pass.serve = [state, t = *ticket](plataforma::Accepted c, std::string head) mutable {
    {
      // The inner block releases the lock before anything below runs: `give_slot` takes the same
      // mutex, which isn't recursive, and would deadlock. The worker copies `t` after this call,
      // so it returns the ticket as `head_read` left it.
      std::lock_guard lock(state->slots_mutex);
      state->slots.head_read(t);
    }
    try {
      base::spawn_worker("quorv-connect-cliente", [state, c, t, head = std::move(head)]() mutable {
        serve_phone_link_request(state, c, head);
        give_slot(*state, t);
      });
    } catch (const std::system_error&) {
      // No worker exists to serve the connection, so its socket and slot are released here.
      plataforma::close_socket(c.fd);
      give_slot(*state, t);
    }
  };
  pass.dropped = [state, t = *ticket] { give_slot(*state, t); };
  return pass;
}

// Runs as long as the process, and its reference keeps the state alive. It sleeps first, so the
// first pass comes one period after start-up, and each pass adds its own time to the interval.
void phone_link_clock_thread(LinkRef state) {
  for (;;) {
    std::this_thread::sleep_for(state->timings.clock_period);
    phone_link_clock_pass(*state);
  }
}

class LinkHooks final : public reproducao::PhoneLinkHooks {
 public:
  bool phone_link_active() const override { return active_phone_link() != nullptr; }
  // While the link runs, the television's live playlists go through its relay, so the
  // playback clock can place the player on the timeline phones see.
  bool relay_active() const override { return active_phone_link() != nullptr; }
  std::string relay_url(const std::string& host, const std::string& url,
                        const std::optional<std::string>& referrer,
                        const std::optional<std::string>& user_agent,
                        uint64_t player_id) const override {
    // The player's id goes in as `tv`, so the address carries the television key. No partition is
    // passed, so it is derived from `url`.
    return connect::relay_url(host, url, referrer, user_agent, player_id);
  }
  uint16_t phone_link_port() const override {
    auto s = active_phone_link();
    // The running link knows the port it really bound; before that, only the configured one can be
    // told.
    return s ? s->port : connect::phone_link_port();
  }
  std::string tv_audio_state() const override {
    auto s = active_phone_link();
    if (!s) return "0";
    std::lock_guard lock(s->tv_audio_mutex);
    return s->tv_audio;
  }
  void set_tv_audio_state(const std::string& value) override {
    auto s = active_phone_link();
    if (!s || value.empty()) return;
    std::lock_guard lock(s->tv_audio_mutex);
    // Only the first character is kept: "10" is stored as "1". An empty value, or one set before
    // the link runs, is ignored.
    s->tv_audio = value.substr(0, 1);
  }
  bool any_phone_takes_audio() const override {
    auto s = active_phone_link();
    return s && connect::any_phone_takes_audio(*s);
  }
};

}  // namespace

LinkRef make_phone_link_state(PhoneEvents events, std::function<void()> wake, std::string tv_id,
                              std::vector<std::string> paired_ids, uint16_t port) {
  auto s = std::make_shared<PhoneLinkState>();
  s->event_sender = std::move(events);
  s->wake = std::move(wake);
  s->tv_id = std::move(tv_id);
  s->paired_ids = std::move(paired_ids);
  s->port = port;
  s->own_host_name = plataforma::host_name();
  s->last_broadcast_at = plataforma::monotonic_now();
  s->stream_time = player_stream_time;
  s->core_playing = [](const PlayingPlayer& p) {
    // mpv reports "core-idle" as "yes" while paused or waiting for data, so a stalled player
    // doesn't count as playing.
    return p.player && mpv::get_property_string(*p.player, "core-idle") == "no";
  };
  return s;
}

tl::expected<void, std::pair<uint16_t, std::string>> start_phone_link(LinkConfig config) {
  const uint16_t port = config.port.value_or(phone_link_port());
  std::string tv_id = read_or_create_tv_id();
  auto paired = base::read_data_file("connect-celulares.txt");
  auto state = make_phone_link_state(std::move(config.events), std::move(config.wake),
                                     std::move(tv_id), std::move(paired), port);
  // Copied before the gate and the clock thread start, as both work from these values.
  state->timings = config.timings;
  int error_number = 0;
  auto listener = plataforma::listen_tcp(config.bind_address, port, nullptr, &error_number);
  if (!listener)
    return tl::unexpected(std::make_pair(port, base::listen_failure_reason(error_number)));
  // Port 0 lets the system choose, so the number is read back from the listener.
  state->port = listener->port;
  {
    std::lock_guard lock(g_instance_mutex);
    // Another start got here first: its instance stays, this listener is closed and the call still
    // succeeds. The state built here, with its callbacks, is discarded.
    if (g_instance) {
      plataforma::close_socket(listener->fd);
      return {};
    }
    g_instance = state;
  }
  // The release pairs with the acquire in `active_phone_link`, and comes after `g_instance` is
  // set, so a caller that sees true finds the instance there.
  g_active.store(true, std::memory_order_release);
  base::GateConfig gate;
  gate.thread_name = "quorv-connect";
  gate.max_request_bytes = kMaxHeaderBytes;
  gate.scan = scan_phone_link_head;
  gate.admit = [state](const plataforma::Accepted& conn) {
    return admit_phone_link_connection(state, conn);
  };
  gate.deadline = state->timings.header_deadline;
  try {
    // The link lives as long as the process: its gate is never stopped.
    state->gate = std::make_shared<base::RequestGate>(listener->fd, std::move(gate));
  } catch (const std::system_error&) {
  }
  try {
    base::spawn_worker("quorv-connect-relogio", [state] { phone_link_clock_thread(state); });
  } catch (const std::system_error&) {
  }
  return {};
}

LinkRef active_phone_link() {
  if (!g_active.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_instance_mutex);
  // Returns a counted copy, so the caller can go on using the state after the mutex is released.
  return g_instance;
}

uint16_t parse_phone_link_port(const std::optional<std::string>& text) {
  if (!text) return kDefaultPort;
  std::string_view t = *text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Five digits at most keep `value` under 100'000, so it can't overflow. "+8080" gives 8080,
  // while "70000" and "008080" both fall back to the default.
  if (t.empty() || t.size() > 5) return kDefaultPort;
  unsigned value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return kDefaultPort;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > 65535 ? kDefaultPort : static_cast<uint16_t>(value);
}

uint16_t phone_link_port() {
  // Read once, on the first call; a later change of the switch has no effect.
  static const uint16_t port = parse_phone_link_port(base::switches().phone_link_port);
  return port;
}

std::string new_tv_id() {
  std::random_device rd;
  // `random_device` may be deterministic on some platforms, so the clock and process id are mixed
  // in to keep two computers from drawing the same id.
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ plataforma::now_unix_nanos() ^
                      static_cast<uint64_t>(::getpid()));
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    uint64_t v = gen();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // Fixes the UUID's version and variant bits and leaves the rest random: 0xF3 becomes 0x43 in
  // byte 6 and 0xB3 in byte 8.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string read_or_create_tv_id() {
  const auto path = plataforma::data_folder() / "connect-id.txt";
  // An unreadable, blank or invalid UTF-8 file counts as no id, and the new one replaces it.
  if (auto text = plataforma::read_file(path); text && base::is_valid_utf8(*text)) {
    std::string_view id = base::trim(*text);
    if (!id.empty()) return std::string(id);
  }
  std::string id = new_tv_id();
  (void)plataforma::write_file_atomic(path, id);  // the next start makes another
  return id;
}

std::string paired_ids_text(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '\n';
    out += ids[i];
  }
  return out;
}

std::string tv_device_name() {
  if (auto name = base::env_text("COMPUTERNAME")) {
    std::string_view t = base::trim(*name);
    if (!t.empty()) return "Quorvex - " + std::string(t);
  }
  std::string host = plataforma::host_name();
  if (!host.empty() && base::is_valid_utf8(host)) return "Quorvex - " + host;
  return "Quorvex - Windows";
}

std::optional<std::string> cached_lan_ipv4(
    const std::function<std::optional<std::string>()>& probe) {
  // One cache for all callers, whatever probe they pass: within the period a second probe isn't
  // called. The lock is held while probing, so simultaneous callers wait for one result, and a
  // probe must not call back in here.
  static std::mutex m;
  static std::optional<Clock::time_point> probed_at;
  static std::optional<std::string> result;
  std::lock_guard lock(m);
  const auto now = plataforma::monotonic_now();
  if (probed_at && now - *probed_at < kAddressCacheFor) return result;
  result = probe();
  probed_at = now;
  return result;
}

std::optional<std::string> local_lan_ipv4() {
  return cached_lan_ipv4([]() -> std::optional<std::string> {
    // A phone can't reach the computer at an unspecified or loopback address, so either counts as
    // none.
    auto usable = [](const std::optional<std::string>& ip) {
      return ip && *ip != "0.0.0.0" && ip->rfind("127.", 0) != 0;
    };
    auto ip = plataforma::local_address_towards(std::string(kPrivateProbe), 9);
    // The configured address is tried only when the first probe finds nothing, not when it finds
    // an unusable address.
    if (!ip) {
      if (auto pub = base::config().text("sonda_publica"))
        ip = plataforma::local_address_towards(*pub, 53);
    }
    return usable(ip) ? ip : std::nullopt;
  });
}

reproducao::PhoneLinkHooks& phone_link_hooks() {
  static LinkHooks hooks;
  return hooks;
}

}  // namespace connect
