/*
 * Hands the subtitle search and download to worker threads, which work on copies of their
 * arguments and answer by message, so they don't touch the App.
 */
#include "nucleo/legendas_online.h"

#include <utility>

#include "base/falhas.h"
#include "nucleo/app.h"
#include "reproducao/legendas.h"

namespace nucleo {

void request_online_subtitles(const WorkerSender& s, std::string key, std::optional<uint32_t> id,
                              bool series, uint32_t season, uint32_t episode) {
  if (!id) return;
  // The key travels along so the answer can be matched to its title, which may have changed by
  // then.
  base::spawn_worker("legendas", [s, key = std::move(key), id = *id, series, season, episode] {
    auto offers = reproducao::find_online_subtitles(id, series, season, episode);
    if (offers.empty()) return;
    (void)send_worker_message(s, OnlineSubtitlesFound{key, std::move(offers)});
  });
}

void start_subtitle_download(App& app, const SubtitleOffer& offer) {
  if (!app.playback.current_vod) return;
  // The error field doubles as the progress line.
  app.playback.current_vod->subtitle_error = "Baixando a legenda…";
  base::spawn_worker("baixa-legenda",
                     [s = app.worker_sender, offer, key = app.playback.current_vod->key] {
                       auto path = reproducao::download_subtitle(offer);
                       // The path starts absent and is filled only on success, so a failed
                       // download is reported too.
                       SubtitleFileReady ready{key, offer, std::nullopt};
                       if (path) ready.path = path->string();
                       (void)send_worker_message(s, std::move(ready));
                     });
}

}  // namespace nucleo
