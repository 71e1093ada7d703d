#pragma once
// One pressed key → one action on the App: pause, zapping, volume, page switching, the
// window toggles, the channel list's navigation and the Escape back chain. The keyboard,
// the phone's "key" command and the web remote all end here. Stateless; GUI thread.
#include <cstdint>

#include "nucleo/estado_tela.h"
#include "nucleo/teclas.h"

namespace nucleo {
struct App;
}

namespace controle {

// The page Tab moves to from `page`.
nucleo::Page next_tab_page(nucleo::Page page);

// `modifiers` are KeyModifier bits; only ctrl is read (Ctrl+F). Keys with no rule do nothing.
void handle_key_action(nucleo::App& app, nucleo::Key key, uint8_t modifiers);

}  // namespace controle
