// The on-demand port on the real engine: the App's on-demand operations
// (nucleo/sob_demanda.h), whose resolver workers ask the outside services configured
// under "addon_fontes", "addon_fontes_2", "embed_a" and "embed_b". GUI thread.
#include "nucleo/sob_demanda.h"
#include "montagem/servicos.h"
#include "nucleo/app.h"

namespace montagem {
namespace {

using nucleo::App;

// Forwards each on-demand request of the core to the function in nucleo that carries it out on the
// App. The service has no state of its own, so everything that must last between two calls lives
// on the App. Lists taken by value are moved onward, while references are only lent for the call.
// The boolean results come straight from those functions.
class OnDemandService final : public nucleo::OnDemandPort {
 public:
  void play_pending_vod_request(App& app) override { nucleo::play_pending_vod_request(app); }
  // The sources are given away here, and index refers to a position in that same list, so the two
  // must be passed on together and unchanged.
  void play_vod_source(App& app, const std::string& key, std::vector<std::string> sources,
                       size_t index, bool announce) override {
    nucleo::play_vod_source(app, key, std::move(sources), index, announce);
  }
  void start_resolved_film(App& app, const std::string& name,
                           std::vector<std::string> addresses) override {
    nucleo::start_resolved_film(app, name, std::move(addresses));
  }
  // The season stays with the caller and is only read through a reference, whereas the addresses
  // are taken over.
  void play_series_episode(App& app, const std::string& series,
                           const nucleo::SeasonEpisodeEntry& entry,
                           const std::vector<nucleo::SeasonEpisodeEntry>& season,
                           std::vector<std::string> addresses) override {
    nucleo::play_series_episode(app, series, entry, season, std::move(addresses));
  }
  void report_vod_sources_exhausted(App& app, const std::string& key, size_t sources) override {
    nucleo::report_vod_sources_exhausted(app, key, sources);
  }
  void start_subtitle_download(App& app, const nucleo::SubtitleOffer& offer) override {
    nucleo::download_title_subtitle(app, offer);
  }
  void play_film(App& app, const std::string& name, std::vector<std::string> sources) override {
    nucleo::play_film(app, name, std::move(sources));
  }
  // Here the season is taken over by move, but the entry is still only a reference. It has to stay
  // valid for the whole call, also when the caller gives up the list that holds it.
  void play_episode_with_preferred_source(App& app, const std::string& series,
                                          const nucleo::SeasonEpisodeEntry& entry,
                                          std::vector<nucleo::SeasonEpisodeEntry> season) override {
    nucleo::play_episode_with_preferred_source(app, series, entry, std::move(season));
  }
  void play_selected_episode(App& app) override { nucleo::play_selected_episode(app); }
  bool play_next_episode(App& app) override { return nucleo::play_next_episode(app); }
  void open_saved_title(App& app, const nucleo::SavedTitleRef& ref) override {
    nucleo::open_saved_title(app, ref);
  }
  void player_event(App& app, nucleo::PlayerEvent event) override {
    nucleo::vod_player_event(app, event);
  }
  // The time comes from the caller instead of being read here, so several steps of one frame can
  // work with the same instant.
  bool start_watchdog(App& app, nucleo::Instant now) override {
    return nucleo::vod_watchdog(app, now);
  }
  bool position_step(App& app) override { return nucleo::vod_position_step(app); }
};

}  // namespace

// Each call makes a new, independent object; as it holds no state, creating another loses nothing.
std::unique_ptr<nucleo::OnDemandPort> make_on_demand_service() {
  return std::make_unique<OnDemandService>();
}

}  // namespace montagem
