#pragma once
// The real implementations of the core's ports, one factory each; `montagem.cpp` puts them
// together. GUI thread.
#include <functional>
#include <memory>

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
// The live screens, the core steps drawn with them and the key handler, which share the
// screens' state (telas.cpp).
void install_screens(nucleo::Services& services, ImGuiContext* gui);

}  // namespace montagem
