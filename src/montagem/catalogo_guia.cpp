// The catalogue and guide ports on the real modules: channel catalogue and lists, radios,
// images, programme guide and sports agenda. Worker results reach the App through its
// worker channel and are dropped once the App is gone. GUI thread.
#include "base/falhas.h"
#include "catalogo/catalogo_arquivo.h"
#include "catalogo/imagens.h"
#include "catalogo/lista_canais.h"
#include "catalogo/radio.h"
#include "catalogo/servidores_desativados.h"
#include "catalogo/titulo.h"
#include "epg/eventos.h"
#include "epg/guia.h"
#include "epg/programa.h"
#include "montagem/servicos.h"
#include "nucleo/app.h"
#include "nucleo/motor_ao_vivo.h"
#include "reproducao/fonte_preferida.h"

namespace montagem {
namespace {

using nucleo::App;
using nucleo::ChannelEntry;
using nucleo::WorkerMessage;
using nucleo::WorkerSender;

// Connects the core's catalogue and guide ports to the channel, image and programme modules. Slow
// work is started with a callback that wraps its result into a worker message, while list changes
// are applied directly to the App. Those changes can shift rows, so the playing row is handed over
// by address and the other row references are relocated right afterwards. That order matters,
// because relocation has to see the finished list.
static_assert(std::is_same_v<uint64_t, size_t>,
              "live rows are handed to the list rebuild by address");

// Null when nothing is playing live, so the list functions then have no row to keep up to date.
// Otherwise the pointer leads into live_playback and must not be kept after that playback is
// reset.
size_t* playing_row(App& app) {
  return app.live.live_playback ? &app.live.live_playback->channel_row : nullptr;
}

// Turns a sender into a callback for one message type. The sender is held by value, so the
// callback may outlive the function that made it, and the result of the send is ignored.
template <class T>
std::function<void(T)> sink_to(WorkerSender s) {
  return [s = std::move(s)](T m) { (void)s.send(WorkerMessage(std::move(m))); };
}

// The second screen and a pending best-source answer point at rows too: after the list
// changes they must still name the same channel, not whatever now sits at their row.
void follow_channels_by_name(App& app) {
  // Only the context is needed to relocate rows, so the host is left unnamed.
  nucleo::with_live_engine(app, [](reproducao::LiveContext& c, reproducao::LiveHost&) {
    reproducao::relocate_live_rows(c);
  });
}

class CatalogueService final : public nucleo::CataloguePort {
 public:
  std::vector<ChannelEntry> load_catalogue_file(const std::string& name) override {
    return catalogo::load_catalogue_file(name);
  }
  // The refresh reports in the catalogue's own message type, so each message is translated before
  // it enters the channel, which is why sink_to does not fit here.
  void start_catalogue_refresh(WorkerSender s, const catalogo::CatalogueFileRow& row) override {
    catalogo::start_catalogue_refresh(row, [s = std::move(s)](catalogo::CatalogueMessage m) {
      (void)s.send(nucleo::to_worker_message(std::move(m)));
    });
  }
  void start_custom_m3u(WorkerSender s) override {
    catalogo::start_custom_m3u_loader(sink_to<nucleo::ExtraChannelsLoaded>(std::move(s)));
  }
  std::vector<nucleo::RadioEntry> collect_radio_entries(std::string_view text) override {
    return catalogo::collect_radio_entries(text);
  }
  // The list changes first and the remaining rows follow. Skipping the second step could leave the
  // second screen on row 12 after its channel has moved to row 9.
  void rebuild_channel_list(App& app) override {
    catalogo::rebuild_channel_list(app.live.channel_lists, catalogo::filter_enabled_channel_sources,
                                   playing_row(app));
    follow_channels_by_name(app);
  }
  // Takes over the channels by move and then needs the same row relocation as a rebuild.
  void apply_channel_list(App& app, std::vector<ChannelEntry> channels, bool restricted) override {
    catalogo::apply_channel_list(app.live.channel_lists, std::move(channels), restricted,
                                 catalogo::filter_enabled_channel_sources, playing_row(app));
    follow_channels_by_name(app);
  }
  bool apply_extra_channels(App& app, nucleo::ExtraChannelsLoaded m) override {
    bool changed =
        catalogo::apply_extra_channels(app.live.channel_lists, std::move(m),
                                       catalogo::filter_enabled_channel_sources, playing_row(app));
    // An unchanged list has moved no rows, so the relocation is skipped. The result is passed on
    // so the caller can tell the two cases apart.
    if (changed) follow_channels_by_name(app);
    return changed;
  }
  std::string channel_category_name(const ChannelEntry& c) override {
    return std::string(catalogo::channel_category_name(c));
  }
  std::string strip_year_suffix(const std::string& name) override {
    return catalogo::strip_year_suffix(name);
  }
  // Here the result of the send is returned instead of ignored, so the loaders can learn that
  // nobody is receiving any more. The GUI's waker is passed along so that they can ask for a
  // frame.
  void start_image_loaders(App& app, WorkerSender s) override {
    catalogo::start_image_loaders(
        app.library.images.queue,
        [s](catalogo::ImageReady r) { return static_cast<bool>(s.send(std::move(r))); },
        app.services.gui->waker());
  }
  // The keys handed back by the flush are reported one by one through the worker channel, although
  // this runs on the GUI thread, so they arrive the same way as image results.
  void flush_image_requests(App& app) override {
    for (auto& key : catalogo::flush_image_requests(app.library.images))
      (void)app.worker_sender.send(nucleo::ImageRequestDropped{std::move(key)});
  }
};

class GuideService final : public nucleo::GuidePort {
 public:
  // The sender is copied, since the App keeps using its own for other workers.
  void refresh_programme_guide(App& app) override {
    epg::refresh_programme_guide(app.live.channels(),
                                 sink_to<nucleo::GuideUpdated>(app.worker_sender));
  }
  void start_sports_events_load(WorkerSender s,
                                std::vector<nucleo::SportsAgendaInput> input) override {
    epg::start_sports_events_loader(std::move(input), sink_to<nucleo::EventsLoaded>(std::move(s)));
  }
  // Gives nothing when the guide has no current programme for the channel, so callers can tell
  // that from an empty title.
  std::optional<std::string> current_programme_title(const std::string& channel) override {
    auto now = epg::current_programme_for_channel(channel);
    if (!now) return std::nullopt;
    return now->current.title;
  }
};

}  // namespace

std::unique_ptr<nucleo::CataloguePort> make_catalogue_service() {
  return std::make_unique<CatalogueService>();
}
std::unique_ptr<nucleo::GuidePort> make_guide_service() {
  return std::make_unique<GuideService>();
}

}  // namespace montagem
