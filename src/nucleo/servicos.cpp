/*
 * Assembles the set of services the program runs with. It starts from the placeholders, wraps the
 * catalogue and playback ones so that unbuilt requests still reach them, and replaces the guide
 * outright. Slow work goes to workers, which never touch the App's records: their results come
 * back as messages through a WorkerSender. Whenever the channel list changes, the playing row is
 * corrected during the rebuild and the other stored rows right after it, in that order.
 */
#include "nucleo/servicos.h"

#include "catalogo/catalogo_arquivo.h"
#include "catalogo/http.h"
#include "catalogo/imagens.h"
#include "catalogo/lista_canais.h"
#include "catalogo/radio.h"
#include "catalogo/titulo.h"
#include "epg/eventos.h"
#include "epg/guia.h"
#include "epg/programa.h"
#include "mpv/fonte_preferida.h"
#include "mpv/servidores_desativados.h"
#include "nucleo/app.h"
#include "nucleo/falhas.h"

namespace nucleo {
namespace {

// playing_row returns a size_t pointer to a field held as uint64_t. On a target where the two are
// distinct types, even of equal width, the build stops here with a clear message.
static_assert(std::is_same_v<uint64_t, size_t>, "live rows are handed to the list rebuild by address");

// Points inside the live_playback optional, so the list rebuild can correct the row in place. Use
// it within the call only: resetting or replacing live_playback ends its validity. Null means no
// live channel is playing.
size_t* playing_row(App& app) { return app.live_playback ? &app.live_playback->channel_row : nullptr; }

// Every worker result is simply dropped once the App is gone.
template <class T>
std::function<void(T)> sink_to(WorkerSender s) {
  // The closure owns its sender, so it can be kept and called from a worker after the caller has
  // returned.
  return [s = std::move(s)](T m) { (void)s.send(WorkerMessage(std::move(m))); };
}

// The channel catalogue, live list, radios and images of the catalogue module; the
// on-demand library (not built yet) stays with its placeholder.
class CatalogueService final : public CataloguePort {
 public:
  // Owns the port that still answers the on-demand library calls; it is used unchecked, so it must
  // not be null.
  explicit CatalogueService(std::unique_ptr<CataloguePort> on_demand_placeholder)
      : rest_(std::move(on_demand_placeholder)) {}

  std::vector<ChannelEntry> load_catalogue_file(const std::string& name) override {
    return catalogo::load_catalogue_file(name);
  }
  void start_catalogue_refresh(WorkerSender s, const catalogo::CatalogueFileRow& row) override {
    // The row is copied and the sender moved into the worker's closure. The inner callback can
    // borrow the sender by reference because that closure lives for the whole refresh call.
    spawn_worker("catalogo", [row, s = std::move(s)] {
      catalogo::refresh_catalogue_file_thread(
          row, [&s](catalogo::CatalogueMessage m) { (void)s.send(to_worker_message(std::move(m))); });
    });
  }
  void start_custom_m3u(WorkerSender s) override {
    catalogo::start_custom_m3u_loader(sink_to<ExtraChannelsLoaded>(std::move(s)));
  }
  void start_vod_index(WorkerSender s) override { rest_->start_vod_index(std::move(s)); }
  std::vector<RadioEntry> collect_radio_entries(std::string_view text) override {
    return catalogo::collect_radio_entries(text);
  }
  // The list is rebuilt first and the remaining rows relocated second, since relocation has to
  // search the new list.
  void rebuild_channel_list(App& app) override {
    catalogo::rebuild_channel_list(app.channel_lists, mpv::filter_enabled_channel_sources, playing_row(app));
    follow_channels_by_name(app);
  }
  void apply_channel_list(App& app, std::vector<ChannelEntry> channels, bool restricted) override {
    catalogo::apply_channel_list(app.channel_lists, std::move(channels), restricted,
                                 mpv::filter_enabled_channel_sources, playing_row(app));
    follow_channels_by_name(app);
  }
  // Returns whether the list changed. When it did not, the stored rows still point at the same
  // channels and relocation is skipped.
  bool apply_extra_channels(App& app, ExtraChannelsLoaded m) override {
    bool changed = catalogo::apply_extra_channels(app.channel_lists, std::move(m),
                                                  mpv::filter_enabled_channel_sources, playing_row(app));
    if (changed) follow_channels_by_name(app);
    return changed;
  }
  // The second screen and a pending best-source answer point at rows too: after the list
  // changes they must still name the same channel, not whatever now sits at their row.
  static void follow_channels_by_name(App& app) {
    with_live_engine(app, [](mpv::LiveContext& c, mpv::LiveHost&) { mpv::relocate_live_rows(c); });
  }
  std::string channel_category_name(const ChannelEntry& c) override {
    return std::string(catalogo::channel_category_name(c));
  }
  void build_section_title_index(App& app, std::vector<SectionRecord> records) override {
    rest_->build_section_title_index(app, std::move(records));
  }
  std::optional<std::string> lookup_title_cover(const TitleSheetIndex& index, const std::string& name,
                                                bool is_series) override {
    return rest_->lookup_title_cover(index, name, is_series);
  }
  std::string strip_year_suffix(const std::string& name) override { return catalogo::strip_year_suffix(name); }
  std::optional<std::string> cached_title_field(const std::string& name, bool is_series) override {
    return rest_->cached_title_field(name, is_series);
  }
  std::optional<std::string> find_title_image_by_name(App& app, const std::string& name, bool is_series) override {
    return rest_->find_title_image_by_name(app, name, is_series);
  }
  void start_image_loaders(App& app, WorkerSender s) override {
    // Starts a fixed number of workers, each with its own hooks. Calling this again would add
    // another full set, since nothing here remembers the first.
    for (int i = 0; i < catalogo::kImageLoaderCount; ++i) {
      catalogo::LoaderHooks hooks;
      hooks.fetch = [](const std::string& url, size_t limit) { return catalogo::http_get_bytes_limited(url, limit); };
      // The result tells the loader whether its image was delivered.
      hooks.send = [s](catalogo::ImageReady r) { return static_cast<bool>(s.send(std::move(r))); };
      hooks.repaint = app.services.gui->waker();
      // The queue is captured by value, so the worker does not reach into the App.
      spawn_worker("imagens", [q = app.images.queue, hooks = std::move(hooks)] {
        catalogo::image_loader_thread(q, hooks);
      });
    }
  }
  void flush_image_requests(App& app) override {
    // One message goes out for each flushed key, so the dropped requests are handled along with
    // the other worker messages rather than here.
    for (auto& key : catalogo::flush_image_requests(app.images))
      (void)app.worker_sender.send(ImageRequestDropped{std::move(key)});
  }

 private:
  std::unique_ptr<CataloguePort> rest_;
};

class GuideService final : public GuidePort {
 public:
  void refresh_programme_guide(App& app) override {
    epg::refresh_programme_guide(app.live_channels(), sink_to<GuideUpdated>(app.worker_sender));
  }
  void start_sports_events_load(WorkerSender s, std::vector<SportsAgendaInput> input) override {
    epg::start_sports_events_loader(std::move(input), sink_to<EventsLoaded>(std::move(s)));
  }
  std::optional<std::string> current_programme_title(const std::string& channel) override {
    // No current programme gives nullopt, not an empty title.
    auto now = epg::current_programme_for_channel(channel);
    if (!now) return std::nullopt;
    return now->current.title;
  }
};

}  // namespace

// Each placeholder is moved out of its slot and into the wrapper before the slot is assigned
// again, so the order within each line is sound. The guide's placeholder is destroyed, as nothing
// forwards to it.
Services default_services(std::unique_ptr<GuiPort> gui) {
  Services s = placeholder_services(std::move(gui));
  s.catalogue = std::make_unique<CatalogueService>(std::move(s.catalogue));
  s.guide = std::make_unique<GuideService>();
  s.playback = make_playback_service(std::move(s.playback));
  return s;
}

}  // namespace nucleo
