#pragma once
// The real implementations of the core's ports, one factory each; `montagem.cpp` puts them
// together. GUI thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/banco_filmes.h"
#include "catalogo/biblioteca.h"
#include "nucleo/estado_tela.h"
#include "nucleo/portas.h"

struct ImGuiContext;

namespace montagem {

// Channel catalogue and lists, radios, images (catalogo_guia.cpp).
std::unique_ptr<nucleo::CataloguePort> make_catalogue_service();
// Programme guide and sports agenda (catalogo_guia.cpp).
std::unique_ptr<nucleo::GuidePort> make_guide_service();
// Players, the live engine and the video painting (reproducao.cpp); the players ask for
// frames through `wake`.
std::unique_ptr<nucleo::PlaybackPort> make_playback_service(std::function<void()> wake);
// On-demand playback: films, episodes, failover and the stream resolver (sob_demanda.cpp).
std::unique_ptr<nucleo::OnDemandPort> make_on_demand_service();
// The on-demand library's data: the index loader and the look-ups (biblioteca.cpp).
std::unique_ptr<nucleo::LibraryPort> make_library_service();
// The on-demand loaders the screen switch and the pages start (biblioteca.cpp).
void switch_vod_base(nucleo::App& app, std::string key);
void open_series(nucleo::App& app, catalogo::SeriesEntry series);
bool start_highlights_load(nucleo::App& app);
bool start_section_list_load(nucleo::App& app, nucleo::Page page);
void load_section_lists(nucleo::App& app);
void build_section_title_index(nucleo::App& app, std::vector<catalogo::SectionSeries> records);
// The sheet cover (even when empty), else the first matching highlight picture.
std::optional<std::string> find_title_image_by_name(const nucleo::App& app, const std::string& name,
                                                    bool is_series);
// The film and series database on the App (banco_filmes.cpp). Each starter spawns one
// short worker that reports through the channel; nothing here blocks.
// The card of a title: the cached facts at once, else one fetch; closes the person page.
// `origin` is what the card's primary action acts on.
void open_title_details(nucleo::App& app, std::string name, bool is_series,
                        catalogo::DetailsOrigin origin);
// Once per run per title, and only once the title sheets know its id.
void request_title_details(nucleo::App& app, const std::string& name, bool is_series);
// At playback start: fills the cache, tells nobody.
void prefetch_title_metadata(nucleo::App& app, const std::string& name, bool is_series);
// Opens the person page and starts its credits and details workers (credits first).
void open_person_page(nucleo::App& app, uint32_t person_id, std::string name,
                      std::optional<std::string> photo);
// The markers worker of one episode; an id of 0 sends nothing.
void start_intro_markers_fetch(nucleo::WorkerSender sender, std::string title_key, uint32_t id,
                               uint32_t season, uint32_t episode);
// The same after looking the series' id up in the title sheets (no id: no request).
void start_series_intro_markers(nucleo::App& app, const std::string& series_name,
                                const std::string& title_key, uint32_t season, uint32_t episode);
// A season's descriptions when cached; otherwise null, after starting its one fetch of
// the run (series known to the title sheets only). Called every frame while a screen waits.
catalogo::SeasonEpisodes request_season_episodes(nucleo::App& app, const std::string& series_name,
                                                 uint32_t season);
std::optional<std::string> cached_title_logo(const std::string& name, bool is_series);
std::optional<std::string> cached_title_poster(const std::string& name, bool is_series);
// The periphery steps: update checks, watch progress, stall reports, the opening video
// (periferia.cpp).
std::unique_ptr<nucleo::PeripheryPort> make_periphery_service();
// The desktop media controls on the session bus (controles_midia.cpp); `wake` asks the
// GUI thread for a frame when the desktop sends a request. `name` names the bus name.
std::unique_ptr<nucleo::MediaControlsPort> make_media_controls_service(
    std::function<void()> wake, std::string_view name = "quorvex");
// The phone link (celular.cpp).
std::unique_ptr<nucleo::PhoneLinkPort> make_phone_link_service();
// The live screens, the core steps drawn with them and the key handler, which share the
// screens' state (telas.cpp).
void install_screens(nucleo::Services& services, ImGuiContext* gui);

}  // namespace montagem
