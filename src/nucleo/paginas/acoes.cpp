// What activating a card does.
#include "base/dados.h"
#include "mpv/saida_som.h"
#include "nucleo/app.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/paginas/paginas.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"
#include "reproducao/fonte_preferida.h"

namespace nucleo {
namespace {

// Merges several lambdas into one callable whose overloads std::visit chooses from by the type
// held. An alternative with no matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void open_details(App& app, const std::string& name, bool is_series, DetailsOrigin origin) {
  if (app.services.library)
    app.services.library->open_title_details(app, name, is_series, std::move(origin));
}

// Compares exact names and stops at the first match, so a duplicate further down is never reached.
// The row is selected before playback opens. An unknown name changes nothing but the status line.
void tune_channel(App& app, const std::string& name) {
  const auto& channels = app.live.channels();
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].name() != name) continue;
    app.live.channel_lists.selected_row = i;
    app.services.playback->open_live_channel(app, i, 0, true);
    set_screen(app, Page::Live);
    return;
  }
  set_status_line(app, name + " não está na lista agora");
}

void play_radio(App& app, uint64_t index) {
  if (index >= app.library.radios.size()) return;
  // A copy, so the name and address stay valid through the calls below whatever happens to the
  // list.
  const catalogo::RadioEntry radio = app.library.radios[index];
  // Known since start-up: nothing would come out, so what plays now goes on. Pass-through
  // opens the sound device itself, past the probed output.
  if (mpv::no_sound_output() && !app.playback.audio_pass_through) {
    set_lasting_status_line(app, reproducao::radio_without_sound_text(radio.name));
    return;
  }
  // Tearing down what plays starts only after the sound check, since that check promises to leave
  // it running. A title's progress is saved before its record is cleared.
  close_second_screen(app);
  if (app.playback.current_vod) {
    if (app.services.periphery) app.services.periphery->save_watch_progress_tick(app, true);
    app.playback.current_vod.reset();
  }
  app.live.live_playback.reset();
  app.live.remembered_channel_name.reset();
  if (!app.playback.main_player) {
    set_status_line(app, "O player não abriu: a rádio não tem como tocar");
    return;
  }
  with_live_engine(app, [&](reproducao::LiveContext& c, reproducao::LiveHost& h) {
    reproducao::load_live_url(*c.main_player, radio.url, std::nullopt, std::nullopt,
                              h.phone_link());
    // mpv keeps its pause property from one file to the next, so a title left paused would make
    // the radio load silently.
    mpv::set_property_string(*c.main_player, "pause", "no");
  });
  app.playback.vod_paused = false;
  // A failed write still plays; the list is just not kept.
  base::push_recent_radio(radio.name);
  // The "Ouvidas por último" row depends on the file, not on any list the App holds.
  ++app.data_generation;
  // Set last, so the early returns above leave the previous value as it was.
  app.live.current_radio = reproducao::RadioPlayback{radio.name, radio.url, radio.logo,
                                                     plataforma::monotonic_now(), false};
}

}  // namespace

// Takes the action by value, which lets the handlers move strings out of it.
void apply_page_action(App& app, PageAction action) {
  std::visit(Overloaded{
                 [&](OpenTitle& a) {
                   open_details(app, a.entry.name, a.entry.is_series,
                                catalogo::saved_title_ref(a.entry));
                 },
                 [&](OpenSectionItem& a) {
                   // The card holds positions taken when it was built. The highlights may have
                   // changed since, so both are checked again before use, and a stale pair is
                   // ignored.
                   const auto& hl = app.library.highlights;
                   if (a.row >= hl.size() || a.entry >= hl[a.row].entries.size()) return;
                   const catalogo::HighlightEntry e = hl[a.row].entries[a.entry];
                   // Any kind but 'f' opens as a series, so 'a' and 'd' do too.
                   open_details(app, e.title, e.kind != 'f', HighlightOrigin{a.row, a.entry});
                 },
                 [&](OpenSavedTitle& a) {
                   if (app.services.on_demand) app.services.on_demand->open_saved_title(app, a.ref);
                 },
                 [&](TuneChannel& a) { tune_channel(app, a.name); },
                 [&](PlayRadio& a) { play_radio(app, a.index); },
                 [&](GoToPage& a) { set_screen(app, a.page); },
                 [&](GoToGrid& a) {
                   set_screen(app, a.page);
                   // The grid fields are written after set_screen, so they hold whatever the page
                   // change does to them.
                   app.ui.grid_mode = true;
                   app.ui.genre_filter = std::move(a.genre);
                   app.ui.selected_index = 0;
                 },
             },
             action);
}

}  // namespace nucleo
