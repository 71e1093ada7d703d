// The message pump: applies every waiting WorkerMessage to the App, in arrival order,
// then the periodic duties (repaint, hourly update check, telemetry heartbeat).
// A message for something no longer awaited is dropped; the drain never stops early.
#include <unordered_set>

#include "base/dados.h"
#include "base/versao.h"
#include "catalogo/creditos.h"
#include "nucleo/app.h"
#include "nucleo/carga_base.h"
#include "nucleo/ficha.h"
#include "nucleo/telemetria.h"
#include "plataforma/relogio.h"
#include "reproducao/resolvedor.h"

namespace nucleo {
namespace {

// Measured from last_update_check, which create_app_state sets when it starts the first check.
constexpr auto kUpdateCheckEvery = std::chrono::seconds(3600);
constexpr auto kRepaintAfterMessages = std::chrono::milliseconds(200);

// The order matters: the guide is refreshed once the new channels are in, and autoplay comes last
// so that it searches the list that has just arrived.
void apply_channel_list(App& app, std::vector<ChannelEntry> list, bool restricted) {
  app.services.catalogue->apply_channel_list(app, std::move(list), restricted);
  app.services.guide->refresh_programme_guide(app);
  app.services.playback->autoplay_last_channel(app);
}

// The visitor for std::visit, with one overload per message type; a type without one does not
// compile. Messages come in by non-const reference so that handlers can move large payloads out
// instead of copying them. It holds references alone, so one Pump serves the whole drain.
struct Pump {
  App& app;
  Services& s;

  void operator()(CatalogueLoaded& m) { apply_channel_list(app, std::move(m.channels), false); }
  void operator()(RestrictedCatalogueLoaded& m) {
    apply_channel_list(app, std::move(m.channels), true);
  }
  // The catalogue's extra list and the user's M3U list are kept apart: each non-empty one
  // replaces only the list of its own origin.
  void operator()(ExtraChannelsLoaded& m) { s.catalogue->apply_extra_channels(app, std::move(m)); }
  void operator()(EventsLoaded& m) {
    // A failed load also counts as loaded, with `failed` telling the two apart. The events of an
    // earlier load then stay in place.
    auto& f = app.sports;
    f.loading = false;
    f.loaded = true;
    f.failed = !m.events.has_value();
    if (m.events) app.sports.events = std::move(*m.events);
  }
  void operator()(ImageReady& m) {
    // A backdrop or large photo whose page closed while it loaded is no longer awaited:
    // kept, it would stay until some later card closed.
    if (is_details_texture_key(m.key) && !app.library.images.cache.contains(m.key)) return;
    // The texture is uploaded here because the pump runs on the GUI thread; the message carries
    // just the decoded image.
    catalogo::apply_image_ready(app.library.images, m.key, s.gui->upload_texture(m.key, m.image));
  }
  void operator()(ImageRequestDropped& m) {
    catalogo::apply_image_dropped(app.library.images, m.key);
  }
  void operator()(UpdateAvailable& m) { app.ui.update_info = std::move(m.info); }
  // Nothing to apply, but its arrival still makes the drain return true and ask for a repaint.
  void operator()(GuideUpdated&) {}
  void operator()(VodIndexLoaded& m) { app.library.vod_index = std::move(m.index); }
  void operator()(FilmListLoaded& m) {
    // A list fetched for a base that has since been replaced is dropped.
    if (m.base_key != app.library.vod_base_key) return;
    // Must come before the move below, since it asks whether the films are empty.
    note_vod_base_list_arrived(app.library, m.load, !m.films.empty(), plataforma::monotonic_now());
    app.library.films = std::move(m.films);
    app.library.loading_flags.vod_list_loading = false;
    // A play request may have been waiting for this list, so it is retried once the films are in
    // place.
    if (s.on_demand) s.on_demand->play_pending_vod_request(app);
  }
  void operator()(SeriesListLoaded& m) {
    if (m.base_key != app.library.vod_base_key) return;
    note_vod_base_list_arrived(app.library, m.load, !m.series.empty(), plataforma::monotonic_now());
    // On these pages the base list is just parked in saved_series_list; the shown list, the
    // loading flag and any pending request stay untouched.
    if (app.ui.current_page == Page::Animes || app.ui.current_page == Page::Doramas) {
      // Those pages show their section's list; this one comes back when they are left.
      app.library.saved_series_list = std::move(m.series);
      return;
    }
    app.library.series_list = std::move(m.series);
    app.library.loading_flags.vod_list_loading = false;
    if (s.on_demand) s.on_demand->play_pending_vod_request(app);
  }
  void operator()(SectionListLoaded& m) {
    // An empty answer does not overwrite a section list already held. The records are copied here
    // because the call below may still move them.
    if (!m.records.empty()) app.library.section_lists[m.page] = m.records;
    if (static_cast<uint8_t>(app.ui.current_page) == m.page)
      if (s.library) s.library->build_section_title_index(app, std::move(m.records));
  }
  void operator()(HighlightsLoaded& m) {
    app.library.highlights = std::move(m.rows);
    app.library.loading_flags.highlights_loading = false;
    // vod_list_loading is shared with the film, series and season lists, so it is cleared here
    // just when Home is the page on screen.
    if (app.ui.current_page == Page::Home) app.library.loading_flags.vod_list_loading = false;
  }
  void operator()(VodCoversLoaded& m) { app.library.vod_covers = std::move(m.covers); }
  void operator()(SeasonFileLoaded& m) {
    // Episodes of a series that has been closed or replaced meanwhile are dropped.
    if (!app.library.open_series_key || app.library.open_series_key->key != m.series_key) return;
    app.library.season_episodes = std::move(m.episodes);
    app.library.loading_flags.vod_list_loading = false;
  }
  void operator()(SearchListLoaded& m) { app.library.search_list = std::move(m.entries); }
  void operator()(DisabledServersChanged&) {
    // The list is rebuilt before the guide is refreshed, the same order as for a new channel list.
    s.catalogue->rebuild_channel_list(app);
    s.guide->refresh_programme_guide(app);
  }
  void operator()(TitleDetailsLoaded& m) {
    // Key and kind must both match, so details for the same key under another kind are dropped.
    if (!app.library.details_key || app.library.details_key->first != m.key ||
        app.library.details_key->second != m.kind)
      return;
    app.library.details = std::move(m.metadata);
    app.library.loading_flags.details_loading = false;
  }
  void operator()(PersonCreditsLoaded& m) {
    if (!app.library.person_id || app.library.person_id->first != m.person_id) return;
    const auto& list = app.library.search_list;
    // `found` runs parallel to the credits: found[k] is an index into the search list, or nothing
    // when credit k has no title in the catalogue.
    const auto found =
        catalogo::catalogue_entries_of_credits(m.credits, list, app.library.vod_covers);
    std::unordered_set<size_t> seen;
    std::vector<PersonTitle> result;
    for (size_t k = 0; k < m.credits.size(); ++k) {
      // The first credit of a title wins: if credits 0 and 2 both lead to entry 7, one row
      // appears, with the role of credit 0.
      if (!found[k] || !seen.insert(*found[k]).second) continue;
      const SearchEntry& entry = list[*found[k]];
      auto& credit = m.credits[k];
      std::optional<std::string> poster = credit.poster_url;
      // The credit's own poster comes first; the cover lookup fills in when it has none.
      if (!poster && s.library)
        poster =
            s.library->lookup_title_cover(app.library.vod_covers, entry.name, entry.is_series != 0);
      result.push_back(PersonTitle{entry, std::move(credit.role), std::move(poster)});
    }
    app.library.person_titles = std::move(result);
    app.library.loading_flags.person_credits_loading = false;
  }
  void operator()(OnlineSubtitlesFound& m) {
    std::string lang = base::load_subtitle_language();
    std::optional<SubtitleOffer> preferred;
    for (const auto& o : m.offers)
      if (o.language == lang) {
        // A copy, because the offers are moved into the current title before the download starts.
        preferred = o;
        break;
      }
    if (!app.playback.current_vod || app.playback.current_vod->key != m.key) return;
    app.playback.current_vod->subtitle_offers = std::move(m.offers);
    // The automatic download needs a saved language, an offer in exactly that language and no
    // subtitle chosen yet, so it does not override the user's pick.
    if (!lang.empty() && !app.playback.current_vod->chosen_subtitle && preferred)
      if (s.on_demand) s.on_demand->start_subtitle_download(app, *preferred);
  }
  void operator()(SubtitleFileReady& m) {
    // The title may have changed or the player gone while the file was downloading; the subtitle
    // must not be added to another title.
    if (!app.playback.current_vod || app.playback.current_vod->key != m.key ||
        !app.playback.main_player)
      return;
    auto& vod = *app.playback.current_vod;
    if (m.path) {
      std::string path = *m.path;  // already UTF-8 text on this system
      // The player gets the first two characters of the language, so "pt-BR" is passed as "pt".
      s.playback->run_command(app.playback.main_player, {"sub-add", path, "select", m.offer.label,
                                                         m.offer.language.substr(0, 2)});
      // The delay is reset in the player here and in the title's state below, so the two agree for
      // the new subtitle.
      s.playback->set_sub_delay(app.playback.main_player, 0);
      // OnlineSubtitlesFound reads this back, so the next title fetches the same language by
      // itself.
      base::save_subtitle_language(m.offer.language);
      m.offer.path = path;
      vod.chosen_subtitle = std::move(m.offer);
      vod.subtitle_delay = 0;
      vod.subtitle_error.reset();
    } else {
      // A failed download leaves the subtitle chosen before, and its delay, as they were.
      vod.subtitle_error = "Não foi possível baixar esta legenda. Tente outra versão.";
    }
  }
  void operator()(PersonDetailsLoaded& m) {
    if (!app.library.person_id || app.library.person_id->first != m.person_id) return;
    app.library.person_details = std::move(m.details);
  }
  void operator()(IntroMarkersLoaded& m) {
    if (!app.playback.current_vod || app.playback.current_vod->key != m.key) return;
    app.playback.current_vod->intro_markers = std::move(m.markers);
  }
  void operator()(AlternativeSourcesFound& m) {
    if (!app.playback.current_vod || app.playback.current_vod->key != m.key) return;
    auto& vod = *app.playback.current_vod;
    if (!m.addresses.empty()) {
      size_t received = m.addresses.size();
      // New addresses go at the end so that source_index keeps its meaning. With 3 sources, index
      // 2 playing and 2 received, there are 5 and playback moves to index 3, the first new one.
      vod.sources.insert(vod.sources.end(), m.addresses.begin(), m.addresses.end());
      set_status_line(
          app, m.key + ": +" + std::to_string(received) + " fonte(s) alternativa(s) encontrada(s)");
      std::string key = vod.key;
      if (s.on_demand)
        s.on_demand->play_vod_source(app, key, vod.sources, vod.source_index + 1, false);
    } else if (vod.alternatives_searched) {
      // Nothing new came and the search for alternatives has been made, so the title's sources are
      // reported as used up. Without that flag an empty answer changes nothing.
      std::string key = vod.key;
      if (s.on_demand) s.on_demand->report_vod_sources_exhausted(app, key, vod.sources.size());
    }
  }
  void operator()(FilmSourcesResolved& m) {
    // The key names the one resolution still awaited; an answer to an earlier request must not
    // start playing over the current choice.
    if (!app.playback.pending_resolution_key ||
        *app.playback.pending_resolution_key != m.pending_key)
      return;
    if (s.on_demand)
      s.on_demand->start_resolved_film(app, m.film_name,
                                       reproducao::merge_unique_urls(m.resolved, m.known));
  }
  void operator()(EpisodeSourcesResolved& m) {
    if (!app.playback.pending_resolution_key ||
        *app.playback.pending_resolution_key != m.pending_key)
      return;
    auto& r = m.request;
    if (s.on_demand)
      s.on_demand->play_series_episode(app, r.series_name, r.entry, r.season,
                                       reproducao::merge_unique_urls(m.resolved, r.links));
  }
  void operator()(BestSourceChosen& m) { s.playback->take_best_source_answer(app, m); }
  void operator()(RemoteKeyPressed& m) {
    // The key goes both to the App's input for this frame and to the GUI toolkit, so remote keys
    // reach the App's own handling as well as the widgets.
    app.input.keys.push_back(KeyPress{m.key, 0, false, true});
    s.gui->inject_key(m.key);
  }
  void operator()(RemoteTextTyped& m) {
    // Appended, since several texts may arrive in one drain.
    app.input.text += m.text;
    s.gui->inject_text(m.text);
  }
  void operator()(RadiosLoaded& m) {
    app.library.loading_flags.radios_loading = false;
    app.library.radios = std::move(m.radios);
  }
  void operator()(TitleDetailsCached&) {}
  void operator()(SeasonEpisodesCached&) {}
  void operator()(NoUpdateAvailable&) {
    // One literal, joined at compile time: no temporary text to build or move.
    set_status_line(app, "Você já está na versão mais nova (" QUORVEX_VERSAO ")");
  }
};

}  // namespace

bool drain_worker_messages(App& app) {
  bool received_any = false;
  Pump pump{app, app.services};
  // Runs until the channel is empty, so a message that arrives during the drain is applied in the
  // same pass.
  while (auto m = app.worker_receiver.try_receive()) {
    // Counted by message type before the handler runs, so the generation rises even when the
    // handler then drops the message as no longer awaited.
    if (raises_data_generation(m->index())) ++app.data_generation;
    std::visit(pump, *m);
    received_any = true;
  }
  // Image requests noted by the frame also need another frame, even when no message came.
  if (received_any || !app.library.images.frame_requests.empty())
    app.services.gui->request_repaint_after(kRepaintAfterMessages);
  auto now = plataforma::monotonic_now();
  if (now - app.last_update_check > kUpdateCheckEvery) {
    // Set whether or not there is a periphery port, so without one the test passes once an hour,
    // not on every drain.
    app.last_update_check = now;
    if (app.services.periphery)
      app.services.periphery->start_background_update_check(app.worker_sender);
  }
  if (heartbeat_due()) send_heartbeat();
  // Reports applied messages alone; an update check or a heartbeat does not make it true.
  return received_any;
}

}  // namespace nucleo
