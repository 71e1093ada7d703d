#pragma once
// The sports agenda of the App: the events last loaded, narrowed by the library search
// text and sorted into the events page's sections, with each section's row title.
// GUI thread only; reads the App and the clock, keeps nothing between calls.
#include <string_view>
#include <vector>

#include "epg/agenda.h"

namespace nucleo {

struct App;

std::vector<epg::AgendaGroup> build_event_agenda(const App& app);

// "Ao vivo agora", "Começa em breve", "Hoje mais tarde", "Amanhã", "Próximos dias".
std::string_view agenda_row_title(epg::AgendaSection section);

}  // namespace nucleo
