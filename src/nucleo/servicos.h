#pragma once
// The services the running program uses: the modules built so far behind their ports
// (channel catalogue and lists, images, radios, programme guide, sports agenda, disabled
// stream servers) and the placeholders for the rest. Built once by the shell.
#include <functional>
#include <memory>

#include "nucleo/portas.h"

namespace mpv {
struct LiveContext;
class LiveHost;
}  // namespace mpv

namespace nucleo {

Services default_services(std::unique_ptr<GuiPort> gui);

// The playback engine behind its port (reproducao_gui.cpp: it paints through ImGui);
// on-demand playback, not built yet, stays with the placeholder given.
std::unique_ptr<PlaybackPort> make_playback_service(std::unique_ptr<PlaybackPort> on_demand_placeholder);

// Runs one of the engine's live operations on the App's records, with the App as its host
// (the live screens' menus and two-screen swap use it).
void with_live_engine(App& app, const std::function<void(mpv::LiveContext&, mpv::LiveHost&)>& operation);

}  // namespace nucleo
