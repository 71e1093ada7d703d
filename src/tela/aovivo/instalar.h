#pragma once
// Installs the live screens and the core steps built with them (screen switching, the
// channel-number commit, the status line, the windows' answers, screenshot mode) into a
// set of services, around whatever was there for the rest. GUI thread.
struct ImGuiContext;
namespace nucleo {
struct Services;
}

namespace tela::aovivo {

void install_live_screens(nucleo::Services& services, ImGuiContext* gui);

}  // namespace tela::aovivo
