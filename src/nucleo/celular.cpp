#include "nucleo/celular.h"

#include <algorithm>

#include "nucleo/motor_ao_vivo.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"
#include "reproducao/multitela.h"

namespace nucleo {

namespace {

constexpr auto kPairingWait = std::chrono::seconds(60);
constexpr auto kStatePushEvery = std::chrono::milliseconds(500);
constexpr auto kRepaintWhilePhones = std::chrono::milliseconds(500);

struct EventVisitor {
  App& app;
  bool& command;

  void operator()(const connect::PairingRequested& e) {
    auto& q = app.phone.pairing_requests;
    if (std::none_of(q.begin(), q.end(),
                     [&](const PairingRequest& r) { return r.connection_id == e.connection_id; })) {
      PairingRequest r{e.name, e.connection_id, plataforma::monotonic_now(), e.address};
      // The device the owner opened the way for is asked about first.
      if (e.owner_opening)
        q.push_front(std::move(r));
      else
        q.push_back(std::move(r));
    }
    app.services.gui->request_attention();
  }
  void operator()(const connect::PairingWithdrawn& e) {
    auto& q = app.phone.pairing_requests;
    q.erase(
        std::remove_if(q.begin(), q.end(),
                       [&](const PairingRequest& r) { return r.connection_id == e.connection_id; }),
        q.end());
  }
  void operator()(const connect::PhoneConnected& e) {
    set_status_line(app, "Quorv Connect: " + e.name + " conectado");
    command = true;
  }
  void operator()(const connect::PhoneMessage& e) {
    if (app.services.remote) app.services.remote->execute_phone_command(app, e.type, e.message);
    command = true;
  }
  void operator()(const connect::AudioRoutingChanged&) {
    with_live_engine(app, [](reproducao::LiveContext& c, reproducao::LiveHost& h) {
      reproducao::apply_volume_and_mute(c, h);
    });
    auto* phone = app.services.phone.get();
    if (phone && phone->running())
      if (auto line =
              phone_audio_status(phone->phone_audio_choices(), app.live.second_screen.has_value()))
        set_status_line(app, *line);
    command = true;
  }
};

}  // namespace

std::optional<std::string> phone_audio_status(const std::vector<connect::PhoneAudioChoice>& choices,
                                              bool two_screens) {
  std::string out;
  for (const auto& c : choices) {
    if (c.src == "none") continue;
    std::string place = !two_screens   ? "o som"
                        : c.src == "0" ? "a tela da esquerda"
                        : c.src == "1" ? "a tela da direita"
                                       : "as duas telas";
    if (!out.empty()) out += ", ";
    out += c.name + " ouvindo " + place + " no celular";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool process_remote_commands(App& app) {
  // Only what waits now; later events wait for the next frame.
  std::vector<PhoneEvent> events;
  while (auto e = app.phone.phone_events.try_pop()) events.push_back(std::move(*e));
  const size_t waiting_before = app.phone.pairing_requests.size();
  // A phone's play request and its start seek move on by themselves while they wait.
  const bool play_pending =
      app.phone.remote_play_request.has_value() || app.playback.remote_start_position.has_value();
  bool command = false;
  EventVisitor visit{app, command};
  for (const auto& e : events) std::visit(visit, e);

  // Unanswered pairing requests leave after 60 s.
  const auto now = plataforma::monotonic_now();
  auto& q = app.phone.pairing_requests;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [&](const PairingRequest& r) { return now - r.arrived >= kPairingWait; }),
          q.end());
  if (!q.empty()) app.services.gui->request_repaint_after(kRepaintWhilePhones);
  // A phone's play request advances even while the link is off.
  if (app.services.remote) app.services.remote->resolve_pending_remote_play(app);
  const bool changed = !events.empty() || q.size() != waiting_before || play_pending ||
                       app.phone.remote_play_request.has_value();

  auto* phone = app.services.phone.get();
  if (!phone || !phone->running()) return changed;
  // The phones' list of what plays: the players that play now.
  std::vector<connect::PlayingPlayer> players;
  with_live_engine(app, [&](reproducao::LiveContext& c, reproducao::LiveHost& h) {
    for (auto& p : reproducao::list_playing_players(c, h))
      players.push_back({p.player, p.side, p.on_demand});
  });
  phone->set_playing_players(std::move(players));
  // The phones' keyboard: a text request while the search page shows its list, none otherwise.
  std::optional<connect::TextRequest> text;
  if (app.ui.current_page == Page::Search && !app.library.details_key &&
      !app.library.open_series_key)
    text = connect::TextRequest{"Buscar filmes e séries", app.ui.library_search_text};
  phone->offer_text_request(std::move(text));
  // The television's state to the phones: at once after a command, else every 0.5 s.
  if (command || now - app.phone.last_phone_state_push >= kStatePushEvery) {
    app.phone.last_phone_state_push = now;
    if (app.services.remote) phone->store_tv_state(app.services.remote->build_tv_state(app));
    phone->push_phone_state(command);
  }
  // While a phone is approved, a frame every 0.5 s keeps the state pushes on time.
  if (phone->any_phone_approved()) app.services.gui->request_repaint_after(kRepaintWhilePhones);
  return changed;
}

PairingWindowView pairing_window_view(App& app) {
  auto& q = app.phone.pairing_requests;
  if (q.empty()) return {};
  return {&q.front()};
}

void answer_shown_pairing_request(App& app, uint64_t connection_id, bool allow) {
  auto& q = app.phone.pairing_requests;
  if (q.empty() || q.front().connection_id != connection_id) return;
  const uint64_t id = q.front().connection_id;
  q.pop_front();
  auto* phone = app.services.phone.get();
  if (phone && phone->running()) phone->answer_pairing_request(id, allow);
}

}  // namespace nucleo
