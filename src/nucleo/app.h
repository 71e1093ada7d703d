#pragma once
// The application state, owned by the GUI thread. Built on the first frame by AppShell.
// (Grows with each subsystem; for now it holds what start-up needs.)
#include <cstdint>
#include <string>

struct ImGuiContext;

namespace nucleo {

// Opening video phases: 255 none, 0 playing, 1 ending, 2 finished.
enum class OpeningPhase : uint8_t { Playing = 0, Ending = 1, Finished = 2, None = 255 };

struct App {
  OpeningPhase opening_phase = OpeningPhase::None;
  bool unclean_exit_found = false;
};

// Builds the App (first frame, GUI thread).
App* create_app_state(ImGuiContext* gui);
// One frame of the App (GUI thread).
void run_frame(App& app, ImGuiContext* gui);

}  // namespace nucleo
