#pragma once
// The GUI side of the phone link, run once per frame: the link's events applied to the App
// (pairing queue, status line, sound routing), then the App's state handed to the link.
// GUI thread only.
#include "nucleo/app.h"

namespace nucleo {

// Drains the phone events waiting now and does the frame's phone duties. True when an
// event was applied, the permission queue changed or a phone's play request was pending.
bool process_remote_commands(App& app);
// The request the permission window shows: the first waiting one.
struct PairingWindowView {
  const PairingRequest* request = nullptr;
};
PairingWindowView pairing_window_view(App& app);
// The window's answer for the request it showed; nothing when that one is no longer first.
void answer_shown_pairing_request(App& app, uint64_t connection_id, bool allow);
// The status line announcing who hears what; nothing when no phone takes sound.
std::optional<std::string> phone_audio_status(const std::vector<connect::PhoneAudioChoice>& choices,
                                              bool two_screens);

}  // namespace nucleo
