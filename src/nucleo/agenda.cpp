/*
 * Passes the App's loaded events and library search text to the epg grouping, and gives each
 * section its Portuguese row title.
 */
#include "nucleo/agenda.h"

#include "nucleo/app.h"

namespace nucleo {

std::vector<epg::AgendaGroup> build_event_agenda(const App& app) {
  return epg::build_event_agenda(app.sports.events, app.ui.library_search_text);
}

std::string_view agenda_row_title(epg::AgendaSection section) {
  switch (section) {
    case epg::AgendaSection::Live:
      return "Ao vivo agora";
    case epg::AgendaSection::Soon:
      return "Começa em breve";
    case epg::AgendaSection::Today:
      return "Hoje mais tarde";
    case epg::AgendaSection::Tomorrow:
      return "Amanhã";
    case epg::AgendaSection::Later:
      return "Próximos dias";
  }
  // Reached only by a value outside the listed sections; without a `default`, compilers can warn
  // about an unhandled one.
  return "";
}

}  // namespace nucleo
