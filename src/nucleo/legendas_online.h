#pragma once
// The App's side of online subtitles: the search started when a film or episode starts,
// and the download of a picked offer. Both run on worker threads of their own and report
// through the worker channel (OnlineSubtitlesFound, SubtitleFileReady), which the pump
// applies to the title still current. Called on the GUI thread.
#include <cstdint>
#include <optional>
#include <string>

#include "nucleo/canal_trabalho.h"

namespace nucleo {

struct App;

// With a database id, searches the add-on for the title `key` and sends its offers (only
// when there is at least one); without one, does nothing. Films pass series false and
// season and episode 0; episodes pass the series' id.
void request_online_subtitles(const WorkerSender& s, std::string key, std::optional<uint32_t> id,
                              bool series, uint32_t season, uint32_t episode);
// A picked offer: with an on-demand title current, shows "Baixando a legenda…" and
// downloads it; SubtitleFileReady always follows. Without one the offer is dropped.
void start_subtitle_download(App& app, const SubtitleOffer& offer);

}  // namespace nucleo
