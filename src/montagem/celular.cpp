// The phone link behind its port: the link of connect/, reached through the running
// instance, so every call is a no-op while the link is off.
#include <mutex>

#include "base/interruptores.h"
#include "connect/ligacao.h"
#include "montagem/servicos.h"

namespace montagem {

namespace {

// Passes the core's phone calls to the link that is running at that moment. The service stores no
// link of its own: each operation asks for the active one again, so a link started or stopped
// between two calls is noticed by the next.
class PhoneLinkService final : public nucleo::PhoneLinkPort {
 public:
  // Events and the wake callback are moved into the configuration, which is then handed over
  // whole. A failure goes back to the caller unchanged, as its number and text.
  tl::expected<void, std::pair<uint16_t, std::string>> start_phone_link(
      nucleo::PhoneEvents events, std::function<void()> wake) override {
    connect::LinkConfig c;
    c.events = std::move(events);
    c.wake = std::move(wake);
    // Without the switch, the bind address keeps the default of LinkConfig.
    if (const auto& address = base::switches().phone_link_address) c.bind_address = *address;
    return connect::start_phone_link(std::move(c));
  }
  bool running() override { return connect::active_phone_link() != nullptr; }
  void answer_pairing_request(uint64_t connection_id, bool allow) override {
    if (auto s = connect::active_phone_link())
      connect::answer_pairing_request(*s, connection_id, allow);
  }
  // An empty list can mean that the link is off or that there are no choices; running() tells the
  // two apart.
  std::vector<connect::PhoneAudioChoice> phone_audio_choices() override {
    auto s = connect::active_phone_link();
    return s ? connect::phone_audio_choices(*s) : std::vector<connect::PhoneAudioChoice>{};
  }
  void set_playing_players(std::vector<connect::PlayingPlayer> players) override {
    if (auto s = connect::active_phone_link()) connect::set_playing_players(*s, std::move(players));
  }
  void offer_text_request(std::optional<connect::TextRequest> request) override {
    if (auto s = connect::active_phone_link()) connect::offer_text_request(*s, std::move(request));
  }
  void store_tv_state(nlohmann::json state) override {
    if (auto s = connect::active_phone_link()) connect::store_tv_state(*s, std::move(state));
  }
  void push_phone_state(bool forced) override {
    if (auto s = connect::active_phone_link()) connect::broadcast_phone_state(*s, forced);
  }
  // The null test comes first and short-circuits, so with the link off the answer is false and
  // nothing is dereferenced.
  bool any_phone_approved() override {
    auto s = connect::active_phone_link();
    return s && connect::any_phone_approved(*s);
  }
  // Returns the hooks without looking for an active link, so callers get a reference even while
  // the link is off.
  reproducao::PhoneLinkHooks& hooks() override { return connect::phone_link_hooks(); }
  // Nothing is returned while the link is off, which differs from a running link with 0 paired
  // phones.
  std::optional<nucleo::PhoneLinkSummary> summary() override {
    auto s = connect::active_phone_link();
    if (!s) return std::nullopt;
    nucleo::PhoneLinkSummary out;
    out.port = s->port;
    out.lan_ipv4 = connect::local_lan_ipv4();
    // The lock covers only the paired ids. The network address is looked up before it, so that
    // look-up does not hold up other users of the list.
    std::lock_guard lock(s->paired_mutex);
    out.paired_phones = s->paired_ids.size();
    return out;
  }
  void forget_paired_phones() override {
    if (auto s = connect::active_phone_link()) connect::forget_paired_phones(*s);
  }
};

}  // namespace

std::unique_ptr<nucleo::PhoneLinkPort> make_phone_link_service() {
  return std::make_unique<PhoneLinkService>();
}

}  // namespace montagem
