#pragma once
// Title and person details from the film and series database, and intro markers, as the
// worker messages carry them. Plain values, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogo/biblioteca.h"

namespace catalogo {

struct CastMember {
  std::string name;
  std::string role;
  std::optional<std::string> photo;
  uint32_t person_id = 0;
};

struct TitleMetadata {
  uint32_t id = 0;
  std::string title;
  std::string overview;
  std::optional<std::string> poster;
  std::optional<std::string> backdrop;
  std::vector<std::string> genres;
  std::vector<CastMember> cast;
};

struct PersonDetails {
  std::string name;
  std::string biography;
  std::optional<std::string> photo;
};

// One credit of a person.
struct PersonCredit {
  std::string role;                   // "character", else "job"
  std::optional<std::string> poster;  // address
  uint32_t metadata_id = 0;
  uint8_t is_series = 0;
};

// A credit that the catalogue holds, built by the pump.
struct PersonTitle {
  SearchEntry entry;
  std::string role;
  std::optional<std::string> poster;
  bool operator==(const PersonTitle&) const = default;
};

// Kind: 0 intro, 1 recap, 2 credits, 3 preview.
struct IntroMarker {
  uint8_t kind = 0;
  double start = 0;
  std::optional<double> end;
};

}  // namespace catalogo
