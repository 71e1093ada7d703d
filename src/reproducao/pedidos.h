#pragma once
// Records of on-demand playback as worker messages carry them.
// Plain values, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogo/biblioteca.h"

namespace reproducao {

using catalogo::SeasonEpisodeEntry;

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

}  // namespace reproducao
