#pragma once
// Records of on-demand playback and the update check as worker messages carry them.
// Plain values, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/mensagens/biblioteca.h"

namespace nucleo {

struct SubtitleOffer {
  std::string id;
  std::string language;  // language code, e.g. "pob"
  std::string label;     // menu label
  std::string address;
  std::optional<std::string> path;  // local file once downloaded
};

// The episode part of EpisodeSourcesResolved.
struct EpisodeRequest {
  std::string series_name;
  SeasonEpisodeEntry entry;
  std::vector<SeasonEpisodeEntry> season;
  std::vector<std::string> links;
};

struct UpdateInfo {
  std::string version;
  bool expired = false;
  int64_t window_seconds_left = 0;
  std::string download_address;
  std::string notes;
};

}  // namespace nucleo
