#pragma once
// The real implementations of the core's ports, one factory each; `montagem.cpp` puts them
// together. GUI thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// A view of the stored list of a section kind, or null; valid until the list is replaced.
const std::vector<catalogo::SectionSeries>* section_list_by_kind(const nucleo::App& app,
                                                                 uint8_t kind);
// The sheet cover (even when empty), else the first matching highlight picture.
std::optional<std::string> find_title_image_by_name(const nucleo::App& app, const std::string& name,
                                                    bool is_series);
// The periphery steps; of them only watch progress is built (periferia.cpp).
std::unique_ptr<nucleo::PeripheryPort> make_periphery_service();
// The live screens, the core steps drawn with them and the key handler, which share the
// screens' state (telas.cpp).
void install_screens(nucleo::Services& services, ImGuiContext* gui);

}  // namespace montagem
