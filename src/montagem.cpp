// The assembly of the running program. Every port the core holds is filled here:
//   gui        janela/gui_imgui (ImGui on the SDL window)
//   playback   montagem/reproducao (libmpv binding + live engine in reproducao/)
//   catalogue  montagem/catalogo_guia (catalogo/)
//   guide      montagem/catalogo_guia (epg/)
//   remote     montagem/telas: keys go to controle/ (handle_key_action, type-ahead); the web
//              remote server (controle/controle_web) is started from the App's construction
//   screens    montagem/telas: the live screens of tela/aovivo, the settings page of
//              tela/paginas, the title card elsewhere
//   core       montagem/telas: screen switching, status line, windows, screenshot mode
//   library    montagem/biblioteca (catalogo/sob_demanda: index, lists, sections)
//   on_demand  montagem/sob_demanda (nucleo/sob_demanda, with the resolver of reproducao/)
//   periphery  montagem/periferia: update checks (nucleo/atualizacao), watch progress
//              (reproducao/progresso), stall reports (nucleo/engasgos), the opening video
//   phone      montagem/celular (connect/: the phone link's server, sessions, pairing)
//   media      montagem/controles_midia: MPRIS on the session bus (plataforma/), bound
//              once here, for the shell's window
#include "montagem.h"

#include "janela/casca.h"
#include "montagem/servicos.h"

namespace montagem {

std::unique_ptr<janela::Shell> create_app_shell(const janela::CreationContext& ctx) {
  ImGuiContext* gui = ctx.gui;
  return nucleo::make_app_shell(ctx, [gui](std::unique_ptr<nucleo::GuiPort> port) {
    nucleo::Services s;
    s.gui = std::move(port);
    s.playback = make_playback_service(s.gui->waker());
    s.catalogue = make_catalogue_service();
    s.guide = make_guide_service();
    s.library = make_library_service();
    s.on_demand = make_on_demand_service();
    s.periphery = make_periphery_service();
    s.phone = make_phone_link_service();
    s.media = make_media_controls_service(s.gui->waker());
    install_screens(s, gui);
    return s;
  });
}

}  // namespace montagem
