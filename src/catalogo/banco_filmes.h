#pragma once
// The film and series database client: the settings and their key rules, the request
// addresses, the readers that turn answers into TitleMetadata, PersonDetails and
// PersonCredit lists (pure, any thread, never throwing on any JSON), the process-wide
// TitleMetadataCache, and the blocking fetches that workers run.
//
// The API key is a secret: it goes only into the query of a request to an https base or
// a loopback one, percent-encoded, and nothing here logs, throws or returns an address.
// The cache hands out shared immutable records; its lock is held only to copy a pointer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogo/metadados.h"
#include "rede/http.h"

namespace catalogo {

using TitleRecord = std::shared_ptr<const TitleMetadata>;

// ---- settings ----

struct FilmDbSettings {
  std::optional<std::string> api_base;      // "filmes_api", ends in "/3"
  std::optional<std::string> image_base;    // "imagens_filmes" + "/t/p/"
  std::optional<std::string> key;           // "chave_filmes"
  std::optional<std::string> markers_base;  // "marcadores_api", ends in "/v3/media"

  // Whether the database may be asked: base and key set, and the base https or loopback.
  bool database_usable() const;
};
// From the process-wide configuration, read anew on each call.
FilmDbSettings film_db_settings();
// https://..., or http:// to 127.0.0.1, localhost or [::1] (any port).
bool may_carry_key(std::string_view base);

// ---- request addresses (the key is in them: never log one) ----

std::string title_request_url(const FilmDbSettings& s, uint32_t id, bool is_series);
std::string person_request_url(const FilmDbSettings& s, uint32_t id, bool english);
std::string person_credits_request_url(const FilmDbSettings& s, uint32_t id);

std::string season_request_url(const FilmDbSettings& s, uint32_t id, uint32_t season);

// ---- readers ----

// The "episodes" of a season answer; empty without that array.
std::vector<EpisodeInfo> read_season_episodes(const nlohmann::json& answer,
                                              std::string_view image_base);

// `image_base` empty: no picture fields.
TitleMetadata read_title_metadata(const nlohmann::json& answer, bool is_series,
                                  std::string_view image_base);
// The current year from the platform clock: 1970 + elapsed seconds / 31,556,952.
int64_t current_year();
// A 4-character year at the start of a date text ("+"/"-" and three digits accepted).
std::optional<int64_t> leading_year(const nlohmann::json& date);
// The one-line summary of a person answer.
std::string person_summary(const nlohmann::json& answer, int64_t this_year);
// `english_biography` is used only when the Portuguese one is empty.
PersonDetails read_person_details(const nlohmann::json& answer, std::string english_biography,
                                  std::string_view image_base, int64_t this_year);
// Cast then crew, stably by popularity (highest first), first (id, is_tv) kept.
std::vector<PersonCredit> read_person_credits(const nlohmann::json& answer,
                                              std::string_view image_base);

// A JSON integer that is not negative, its lowest 32 bits; nothing for anything else.
std::optional<uint32_t> json_id(const nlohmann::json& value);

// ---- cache ----

// A hit is one lock, one hash look-up and one pointer copy; no allocation.
TitleRecord cached_title_metadata(std::string_view name, bool is_series);
// Replaces any earlier record of that name and kind.
void store_title_metadata(std::string_view name, bool is_series, TitleRecord record);
void clear_title_metadata_cache_for_tests();

// Season descriptions by (series id, season), shared read-only like title records.
using SeasonEpisodes = std::shared_ptr<const std::vector<EpisodeInfo>>;
SeasonEpisodes cached_season_episodes(uint32_t id, uint32_t season);
void clear_season_episodes_cache_for_tests();

// ---- fetches (worker threads; block on the network) ----

// Every request of this client (markers included) goes through here: the standard agent,
// or the one a test installs to shorten the time-outs.
std::optional<nlohmann::json> film_db_get_json(const std::string& url);
void set_film_db_agent_for_tests(std::optional<rede::HttpAgentConfig> agent);

// The cached record, else one request; nothing on any failure (nothing cached then).
TitleRecord fetch_title_metadata(std::string_view name, bool is_series, uint32_t id);
std::optional<PersonDetails> fetch_person_details(uint32_t id);
// Empty on failure.
std::vector<PersonCredit> fetch_person_credits(uint32_t id);
// The cached season, else one request whose list is cached even when it failed (empty),
// so a season is asked for at most once per run.
SeasonEpisodes fetch_season_episodes(uint32_t id, uint32_t season);

}  // namespace catalogo
