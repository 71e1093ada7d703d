#pragma once
// Title and person facts from the film and series database, and intro markers, as the
// worker messages carry them. Plain values, any thread; a cached title record is shared
// read-only (`std::shared_ptr<const TitleMetadata>`) and never changes once built.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogo/biblioteca.h"

namespace catalogo {

struct CastMember {
  std::string name;
  std::string character;  // the role played
  std::optional<std::string> photo_url;
  uint32_t id = 0;  // person id, 0 when unknown
  bool operator==(const CastMember&) const = default;
};

struct TitleMetadata {
  std::string overview;
  std::string tagline;
  std::string year;  // first 4 characters of the release or first-air date
  std::vector<std::string> genres;
  std::string directors;  // at most two names, ", " between them
  std::string writers;    // at most two names
  std::string studio;
  std::vector<CastMember> cast;              // at most 20
  std::optional<std::string> certification;  // Brazilian age rating
  std::optional<std::string> poster_url;
  std::optional<std::string> backdrop_url;
  std::optional<std::string> logo_url;
  std::optional<uint32_t> runtime;       // minutes
  std::optional<uint32_t> season_count;  // series only
  double vote_average = 0;
  bool operator==(const TitleMetadata&) const = default;
};

struct PersonDetails {
  std::string name;
  std::string biography;
  std::string summary;  // department, life dates and birthplace on one line
  std::optional<std::string> photo_url;
  bool operator==(const PersonDetails&) const = default;
};

// One entry of a person's filmography.
struct PersonCredit {
  std::string role;  // the character, else the job
  std::optional<std::string> poster_url;
  uint32_t id = 0;     // the film's or series' database id
  bool is_tv = false;  // a series
  bool operator==(const PersonCredit&) const = default;
};

// A credit that the catalogue holds, built by the pump.
struct PersonTitle {
  SearchEntry entry;
  std::string role;
  std::optional<std::string> poster;
  bool operator==(const PersonTitle&) const = default;
};

// The database's description of one episode of a season.
struct EpisodeInfo {
  uint32_t episode_number = 0;
  std::string name;
  std::string overview;
  std::optional<std::string> still_url;
  std::optional<uint32_t> runtime;  // minutes
  bool operator==(const EpisodeInfo&) const = default;
};

enum class MarkerKind : uint8_t { Intro = 0, Recap = 1, Credits = 2, Preview = 3 };

// One marked stretch of an episode, in seconds from its start.
struct IntroMarker {
  MarkerKind kind = MarkerKind::Intro;
  double start = 0;
  std::optional<double> end;
  bool operator==(const IntroMarker&) const = default;
};

}  // namespace catalogo
