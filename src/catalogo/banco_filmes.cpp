/*
 * Asks a film and series database for titles, seasons and people, and turns the JSON answers into
 * the program's own records. A fetch of a title or season looks in its cache first; then a fetch
 * reads the settings, checks `database_usable` before it builds an address, sends it through
 * `film_db_get_json` and hands the answer to a reader. The readers reach fields through the small
 * look-up helpers below, so a missing or mistyped field becomes an empty value, not an exception.
 * Titles and seasons stay in two process-wide maps, each with its own mutex, while person answers
 * are fetched anew on each call. No lock is held during a request.
 */
#include "catalogo/banco_filmes.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/configuracao.h"
#include "base/texto.h"
#include "plataforma/relogio.h"
#include "rede/http.h"

namespace catalogo {
namespace {

using nlohmann::json;

// Only these many cast members reach the card; the rest of a long cast is never shown.
constexpr size_t kCastKept = 20;
// Directors and writers show at most two names.
constexpr size_t kNamesKept = 2;
// Average Gregorian year, so the current year needs no calendar or time zone.
constexpr uint64_t kSecondsPerYear = 31'556'952;

// A non-object gives null just as a missing key does, so look-ups can be chained without type
// checks. The pointer borrows from `object` and must not outlive it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Null when the key is absent or holds something other than an array; callers then skip their
// loop.
const json* array_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v && v->is_array() ? v : nullptr;
}

// Points at the string inside the JSON value, so nothing is copied. JSON null counts as no text.
const std::string* text_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// An owned copy, for record fields that must outlive the answer. Absent, null and empty text all
// come out the same.
std::string text_or_empty(const json& object, std::string_view key) {
  const std::string* t = text_member(object, key);
  return t ? *t : std::string();
}

// A positive JSON integer that fits 32 bits.
std::optional<uint32_t> positive_count(const json* v) {
  // Floating-point numbers are refused even when whole: 45.0 gives nothing, 45 gives 45.
  if (!v || !v->is_number_integer()) return std::nullopt;
  // `is_number_integer` is true for both signed and unsigned storage, so the unsigned case is told
  // apart first and read in its own type.
  if (v->is_number_unsigned()) {
    uint64_t n = v->get<uint64_t>();
    if (n == 0 || n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
  }
  // Reached for integers stored as signed: negatives from parsed text, or any sign when the JSON
  // was built in code.
  int64_t n = v->get<int64_t>();
  if (n <= 0 || n > int64_t{UINT32_MAX}) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// A missing vote or popularity becomes 0, which also puts credits without a popularity after those
// with a positive one.
double number_or_zero(const json* v) {
  return v && v->is_number() ? v->get<double>() : 0.0;
}

// The three parts are joined with nothing between them, so the size follows the base's final slash
// and the path must bring its own leading one: ".../t/p/" + "w300" + "/a.jpg". An empty base turns
// pictures off, whatever the answer holds.
std::optional<std::string> picture(std::string_view image_base, std::string_view size,
                                   const json& object, std::string_view key) {
  if (image_base.empty()) return std::nullopt;
  const std::string* path = text_member(object, key);
  if (!path) return std::nullopt;
  std::string out;
  out.reserve(image_base.size() + size.size() + path->size());
  out.append(image_base).append(size).append(*path);
  return out;
}

// Fewer names than `count` are all used, and none give an empty text. With a count of 2, A, B and
// C become "A, B".
std::string join_first(const std::vector<std::string>& names, size_t count) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < count; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// The first `n` code points of a UTF-8 text.
std::string first_chars(const std::string& text, size_t n) {
  // Bytes of the form 10xxxxxx continue a character, so the others are counted as starts. The loop
  // stops at start number n + 1, not at n, which keeps every byte of the nth character.
  // "2019-05-01" with n = 4 stops at i = 4 and gives "2019".
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
  }
  return text.substr(0, i);
}

// Names come in the order of the crew list, not of `jobs`, and a person listed under two wanted
// jobs appears twice. A null `crew` gives an empty list, so callers need not check for it.
std::vector<std::string> crew_names(const json* crew,
                                    std::initializer_list<std::string_view> jobs) {
  std::vector<std::string> out;
  if (!crew) return out;
  for (const auto& person : *crew) {
    const std::string* job = text_member(person, "job");
    const std::string* name = text_member(person, "name");
    if (!job || !name) continue;
    if (std::find(jobs.begin(), jobs.end(), *job) != jobs.end()) out.push_back(*name);
  }
  return out;
}

// "release_dates" occurs at two levels: an object holding "results", then a list inside each
// country. A country may have several releases, and the first one with a non-empty certification
// is taken.
std::optional<std::string> film_certification(const json& answer) {
  const json* dates = member(answer, "release_dates");
  const json* results = dates ? array_member(*dates, "results") : nullptr;
  if (!results) return std::nullopt;
  for (const auto& country : *results) {
    const std::string* code = text_member(country, "iso_3166_1");
    if (!code || *code != "BR") continue;
    if (const json* list = array_member(country, "release_dates"))
      for (const auto& d : *list)
        if (const std::string* c = text_member(d, "certification"); c && !c->empty()) return *c;
    return std::nullopt;  // only the first Brazilian entry counts
  }
  return std::nullopt;
}

// Unlike a film's, a series' rating sits directly in the country entry, with no inner list. An
// empty rating in the first Brazilian entry ends the search.
std::optional<std::string> series_certification(const json& answer) {
  const json* ratings = member(answer, "content_ratings");
  const json* results = ratings ? array_member(*ratings, "results") : nullptr;
  if (!results) return std::nullopt;
  for (const auto& country : *results) {
    const std::string* code = text_member(country, "iso_3166_1");
    if (!code || *code != "BR") continue;
    const std::string* r = text_member(country, "rating");
    if (r && !r->empty()) return *r;
    return std::nullopt;
  }
  return std::nullopt;
}

// An absent or JSON null language reads as no text here, and the literal text "null" is accepted
// as the same thing.
bool language_is_none(const json& logo) {
  const std::string* lang = text_member(logo, "iso_639_1");
  return !lang || lang->empty() || *lang == "null";
}

// Prefers Portuguese, then English, then a logo without a language; a logo in some other language
// is not used. Within one language the answer's own order decides.
std::optional<std::string> chosen_logo(const json& answer, std::string_view image_base) {
  const json* images = member(answer, "images");
  const json* logos = images ? array_member(*images, "logos") : nullptr;
  if (!logos) return std::nullopt;
  auto first_where = [&](auto pred) -> const json* {
    for (const auto& l : *logos)
      if (pred(l)) return &l;
    return nullptr;
  };
  // Returns a predicate that holds a view of `want`, so the text passed must outlive it; the
  // literals below do.
  auto language = [](std::string_view want) {
    return [want](const json& l) {
      const std::string* lang = text_member(l, "iso_639_1");
      return lang && *lang == want;
    };
  };
  const json* logo = first_where(language("pt"));
  if (!logo) logo = first_where(language("en"));
  if (!logo) logo = first_where(language_is_none);
  if (!logo) return std::nullopt;
  // The path is tested after the choice: a chosen logo without one gives no logo, and no other
  // language is tried.
  const std::string* path = text_member(*logo, "file_path");
  if (!path || path->empty()) return std::nullopt;
  return picture(image_base, "w300", *logo, "file_path");
}

// Compares exactly, so the caller lower-cases names and cuts the port off first. The IPv6 form
// keeps its brackets.
bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::optional<std::string> base_setting(const base::Config& c, std::string_view key) {
  auto v = c.text(key);
  if (!v) return std::nullopt;
  while (!v->empty() && v->back() == '/') v->pop_back();
  if (v->empty()) return std::nullopt;
  return v;
}

// Lets the maps be searched with a `string_view` without building a `std::string`. The standard
// guarantees equal hashes for equal text in both types; the transparent `equal_to<>` is needed as
// well.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using RecordMap = std::unordered_map<std::string, TitleRecord, NameHash, std::equal_to<>>;

// Films and series apart: the same as keys "f:" + name and "s:" + name, without building
// a key (and allocating) on every look-up from the GUI thread.
struct TitleMetadataCache {
  // Guards both maps. `of` hands out a bare reference, so the caller must hold this lock for as
  // long as it uses the map.
  std::mutex mutex;
  RecordMap films;
  RecordMap series;
  RecordMap& of(bool is_series) { return is_series ? series : films; }
};

// Built on the first call; C++ makes that initialisation thread-safe, so no start-up order is
// needed.
TitleMetadataCache& title_cache() {
  static TitleMetadataCache cache;
  return cache;
}

}  // namespace

// ---- settings ----

bool may_carry_key(std::string_view base) {
  std::string lower = base::ascii_lower(base.substr(0, std::min<size_t>(base.size(), 8)));
  // An https base needs at least one character after the scheme; its host is not restricted.
  if (lower.starts_with("https://")) return base.size() > 8;
  if (!lower.starts_with("http://")) return false;
  std::string_view rest = base.substr(7);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;  // no user part before a host
  // An IPv6 address has colons of its own, so the port can't be found by cutting at the first ":".
  // Only the end or a ":" may follow the bracket: "[::1]:8080" passes, "[::1]x" does not.
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    return is_loopback_host(host.substr(0, close + 1)) &&
           (close + 1 == host.size() || host[close + 1] == ':');
  }
  // "LOCALHOST:8080" is cut to "LOCALHOST", lower-cased and accepted. The whole name must match,
  // so "localhost.example.org" is refused.
  return is_loopback_host(base::ascii_lower(host.substr(0, host.find(':'))));
}

// The fetches check this before they build an address, because the builders themselves put in
// whatever base and key they are given.
bool FilmDbSettings::database_usable() const {
  return api_base && key && may_carry_key(*api_base);
}

// Returns a snapshot, so one fetch works with the same values throughout even if the configuration
// changes meanwhile. The key is taken as it stands; only the bases lose their trailing slashes.
FilmDbSettings film_db_settings() {
  const auto& c = base::config();
  FilmDbSettings s;
  s.api_base = base_setting(c, "filmes_api");
  if (auto host = base_setting(c, "imagens_filmes")) s.image_base = *host + "/t/p/";
  s.key = c.text("chave_filmes");
  s.markers_base = base_setting(c, "marcadores_api");
  return s;
}

// ---- addresses ----

std::string title_request_url(const FilmDbSettings& s, uint32_t id, bool is_series) {
  std::string url = s.api_base.value_or("");
  url += is_series ? "/tv/" : "/movie/";
  url += std::to_string(id);
  url += "?api_key=" + base::percent_encode(s.key.value_or(""));
  url += "&language=pt-BR&append_to_response=";
  url += is_series ? "credits,content_ratings,images" : "credits,release_dates,images";
  url += "&include_image_language=pt,en,null";
  return url;
}

// The English form serves `fetch_person_details` when the Portuguese answer has no biography.
std::string person_request_url(const FilmDbSettings& s, uint32_t id, bool english) {
  return s.api_base.value_or("") + "/person/" + std::to_string(id) +
         "?api_key=" + base::percent_encode(s.key.value_or("")) +
         (english ? "&language=en-US" : "&language=pt-BR");
}

std::string season_request_url(const FilmDbSettings& s, uint32_t id, uint32_t season) {
  return s.api_base.value_or("") + "/tv/" + std::to_string(id) + "/season/" +
         std::to_string(season) + "?api_key=" + base::percent_encode(s.key.value_or("")) +
         "&language=pt-BR";
}

std::string person_credits_request_url(const FilmDbSettings& s, uint32_t id) {
  return s.api_base.value_or("") + "/person/" + std::to_string(id) +
         "/combined_credits?api_key=" + base::percent_encode(s.key.value_or("")) +
         "&language=pt-BR";
}

// ---- readers ----

std::optional<uint32_t> json_id(const json& value) {
  if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>());
  if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<uint32_t>(static_cast<uint64_t>(n));
  }
  return std::nullopt;
}

std::vector<EpisodeInfo> read_season_episodes(const json& answer, std::string_view image_base) {
  std::vector<EpisodeInfo> out;
  const json* episodes = array_member(answer, "episodes");
  if (!episodes) return out;
  // Each array entry gives one `EpisodeInfo`, even when its fields are missing or it is not an
  // object, so the list keeps the length and order of the answer.
  for (const auto& e : *episodes) {
    EpisodeInfo info;
    if (const json* n = member(e, "episode_number")) info.episode_number = json_id(*n).value_or(0);
    info.name = text_or_empty(e, "name");
    info.overview = text_or_empty(e, "overview");
    info.still_url = picture(image_base, "w300", e, "still_path");
    info.runtime = positive_count(member(e, "runtime"));
    out.push_back(std::move(info));
  }
  return out;
}

TitleMetadata read_title_metadata(const json& answer, bool is_series, std::string_view image_base) {
  TitleMetadata m;
  m.overview = text_or_empty(answer, "overview");
  m.tagline = text_or_empty(answer, "tagline");
  // Series and films keep their date under different keys. The year is cut as text and not checked
  // for digits; an empty date gives an empty year.
  if (const std::string* date = text_member(answer, is_series ? "first_air_date" : "release_date"))
    m.year = first_chars(*date, 4);
  if (const json* genres = array_member(answer, "genres"))
    for (const auto& g : *genres)
      if (const std::string* name = text_member(g, "name")) m.genres.push_back(*name);

  const json* credits = member(answer, "credits");
  const json* crew = credits ? array_member(*credits, "crew") : nullptr;
  // The creators stand in when the crew has no "Director" entry; the two lists are never mixed.
  std::vector<std::string> directors = crew_names(crew, {"Director"});
  if (directors.empty())
    if (const json* creators = array_member(answer, "created_by"))
      for (const auto& c : *creators)
        if (const std::string* name = text_member(c, "name")) directors.push_back(*name);
  m.directors = join_first(directors, kNamesKept);

  std::vector<std::string> writers;
  // Only neighbours are compared, which joins a person listed under two jobs in a row: A, A, B
  // gives "A, B". Duplicates must go before the cut to two names, or that case would show "A, A".
  for (auto& name : crew_names(crew, {"Screenplay", "Writer", "Story"}))
    if (writers.empty() || writers.back() != name) writers.push_back(std::move(name));
  m.writers = join_first(writers, kNamesKept);

  if (const json* companies = array_member(answer, "production_companies");
      companies && !companies->empty())
    m.studio = text_or_empty(companies->front(), "name");

  if (const json* cast = credits ? array_member(*credits, "cast") : nullptr) {
    // The first entries in the answer's order are kept. A cast member without a usable id gets 0.
    for (size_t i = 0; i < cast->size() && i < kCastKept; ++i) {
      const json& c = (*cast)[i];
      CastMember member_;
      member_.name = text_or_empty(c, "name");
      member_.character = text_or_empty(c, "character");
      member_.photo_url = picture(image_base, "w185", c, "profile_path");
      if (const json* id = member(c, "id")) member_.id = json_id(*id).value_or(0);
      m.cast.push_back(std::move(member_));
    }
  }

  m.certification = is_series ? series_certification(answer) : film_certification(answer);
  m.poster_url = picture(image_base, "w342", answer, "poster_path");
  m.backdrop_url = picture(image_base, "w1280", answer, "backdrop_path");
  m.logo_url = chosen_logo(answer, image_base);
  if (is_series) {
    // A series' own "runtime" is not what an episode lasts: no fall-back to it.
    if (const json* times = array_member(answer, "episode_run_time"); times && !times->empty())
      m.runtime = positive_count(&times->front());
    m.season_count = positive_count(member(answer, "number_of_seasons"));
  } else {
    m.runtime = positive_count(member(answer, "runtime"));
  }
  m.vote_average = number_or_zero(member(answer, "vote_average"));
  return m;
}

int64_t current_year() {
  // Integer division drops the part of a year: 1,000,000,000 seconds / 31,556,952 is 31, which
  // gives 2001. As the year length is an average, the result can change some hours away from
  // midnight on New Year.
  return 1970 + static_cast<int64_t>(plataforma::now_unix_seconds() / kSecondsPerYear);
}

std::optional<int64_t> leading_year(const json& date) {
  if (!date.is_string()) return std::nullopt;
  const auto& t = date.get_ref<const std::string&>();
  if (t.size() < 4) return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A sign takes one of the four places, leaving three digits: "1975-03-02" gives 1975, "-044"
  // gives -44 and "197x" nothing. What follows the fourth character is not looked at.
  size_t first = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  int64_t n = 0;
  for (size_t i = first; i < 4; ++i) {
    if (!digit(t[i])) return std::nullopt;
    n = n * 10 + (t[i] - '0');
  }
  return t[0] == '-' ? -n : n;
}

// Joins department, life years and birthplace, leaving out what is missing. With acting, a birth
// in 1970, no death, `this_year` 2020 and Lisboa, the result is "Atuação  ·  1970 · 50 anos  ·
// Lisboa".
std::string person_summary(const json& answer, int64_t this_year) {
  static constexpr std::pair<std::string_view, std::string_view> kDepartments[] = {
      {"Acting", "Atuação"},      {"Directing", "Direção"}, {"Writing", "Roteiro"},
      {"Production", "Produção"}, {"Sound", "Música"},
  };
  std::vector<std::string> parts;
  // A department outside the table adds no part, so its untranslated name is never shown.
  if (const std::string* dept = text_member(answer, "known_for_department"))
    for (const auto& [from, label] : kDepartments)
      if (*dept == from) parts.emplace_back(label);
  // Stands for an absent date, so that `leading_year` has a value to refer to; being null, it
  // gives no year.
  static const json kNone;
  const json* born = member(answer, "birthday");
  // Without a readable birth year the death year is dropped too. The age is the plain difference
  // of years; month and day play no part.
  if (auto birth = leading_year(born ? *born : kNone)) {
    const json* died = member(answer, "deathday");
    if (auto death = leading_year(died ? *died : kNone))
      parts.push_back(std::to_string(*birth) + " – " + std::to_string(*death));
    else
      parts.push_back(std::to_string(*birth) + " · " + std::to_string(this_year - *birth) +
                      " anos");
  }
  if (const std::string* place = text_member(answer, "place_of_birth"); place && !place->empty())
    parts.push_back(*place);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "  ·  ";
    out += parts[i];
  }
  return out;
}

// Takes the English text by value and moves it in when needed, so this stays a pure reader and the
// second request is left to the caller.
PersonDetails read_person_details(const json& answer, std::string english_biography,
                                  std::string_view image_base, int64_t this_year) {
  PersonDetails d;
  d.name = text_or_empty(answer, "name");
  d.biography = text_or_empty(answer, "biography");
  if (d.biography.empty()) d.biography = std::move(english_biography);
  d.summary = person_summary(answer, this_year);
  d.photo_url = picture(image_base, "h632", answer, "profile_path");
  return d;
}

std::vector<PersonCredit> read_person_credits(const json& answer, std::string_view image_base) {
  // Holds pointers into `answer`, so sorting moves small pairs instead of whole JSON objects. They
  // stay valid because `answer` is not changed here.
  std::vector<std::pair<double, const json*>> all;
  for (std::string_view list : {"cast", "crew"})
    if (const json* items = array_member(answer, list))
      for (const auto& item : *items)
        all.emplace_back(number_or_zero(member(item, "popularity")), &item);
  // The sort must come before duplicates are dropped, so that the most popular entry of a title is
  // the one kept. It must also be stable: on equal popularity a cast entry stays ahead of a crew
  // entry, and the role shown is then the character.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PersonCredit> out;
  std::set<std::pair<uint32_t, bool>> taken;
  for (const auto& [popularity, item] : all) {
    const json* id_value = member(*item, "id");
    auto id = id_value ? json_id(*id_value) : std::nullopt;
    if (!id) continue;
    // Film and series ids are separate, so film 5 and series 5 are both kept. A media type other
    // than "tv", or none, counts as a film.
    const std::string* media = text_member(*item, "media_type");
    bool is_tv = media && *media == "tv";
    if (!taken.emplace(*id, is_tv).second) continue;
    PersonCredit c;
    if (const std::string* ch = text_member(*item, "character"); ch && !ch->empty())
      c.role = *ch;
    else
      c.role = text_or_empty(*item, "job");
    c.poster_url = picture(image_base, "w185", *item, "poster_path");
    c.id = *id;
    c.is_tv = is_tv;
    out.push_back(std::move(c));
  }
  return out;
}

// ---- cache ----

TitleRecord cached_title_metadata(std::string_view name, bool is_series) {
  auto& c = title_cache();
  std::lock_guard lock(c.mutex);
  auto& map = c.of(is_series);
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

// Looks for the name first, so replacing a record builds no key string. Storing a null record
// would read back as a miss.
void store_title_metadata(std::string_view name, bool is_series, TitleRecord record) {
  auto& c = title_cache();
  std::lock_guard lock(c.mutex);
  auto& map = c.of(is_series);
  if (auto it = map.find(name); it != map.end())
    it->second = std::move(record);
  else
    map.emplace(std::string(name), std::move(record));
}

void clear_title_metadata_cache_for_tests() {
  auto& c = title_cache();
  std::lock_guard lock(c.mutex);
  c.films.clear();
  c.series.clear();
}

namespace {

// Puts the id in the high half and the season in the low half, so different pairs give different
// 64-bit values: (1, 2) becomes 4294967298. The id must be widened before the shift, since
// shifting a 32-bit value by 32 is undefined.
struct PairHash {
  size_t operator()(const std::pair<uint32_t, uint32_t>& p) const {
    return std::hash<uint64_t>{}((uint64_t{p.first} << 32) | p.second);
  }
};
struct SeasonEpisodesCache {
  std::mutex mutex;
  std::unordered_map<std::pair<uint32_t, uint32_t>, SeasonEpisodes, PairHash> seasons;
};
SeasonEpisodesCache& season_cache() {
  static SeasonEpisodesCache cache;
  return cache;
}

}  // namespace

// An empty list is still a non-null pointer, so a season known to have no episodes is a hit; null
// means it was never stored.
SeasonEpisodes cached_season_episodes(uint32_t id, uint32_t season) {
  auto& c = season_cache();
  std::lock_guard lock(c.mutex);
  auto it = c.seasons.find({id, season});
  return it == c.seasons.end() ? nullptr : it->second;
}

void clear_season_episodes_cache_for_tests() {
  auto& c = season_cache();
  std::lock_guard lock(c.mutex);
  c.seasons.clear();
}

// ---- fetches ----

namespace {
// Guards `test_agent`, which a test may set while worker threads are sending requests.
std::mutex agent_mutex;
std::optional<rede::HttpAgentConfig> test_agent;
}  // namespace

// Passing `nullopt` goes back to the standard agent. Requests already under way keep the copy they
// took.
void set_film_db_agent_for_tests(std::optional<rede::HttpAgentConfig> agent) {
  std::lock_guard lock(agent_mutex);
  test_agent = std::move(agent);
}

std::optional<json> film_db_get_json(const std::string& url) {
  std::optional<rede::HttpAgentConfig> agent;
  {
    // The agent is copied under the lock and used after it is released, so a slow request does not
    // hold up other workers.
    std::lock_guard lock(agent_mutex);
    agent = test_agent;
  }
  return agent ? rede::http_get_json(*agent, url) : rede::http_get_json(url);
}

// `name` and `is_series` are the cache key and `id` goes only into the address, so a hit ignores
// the id passed. Two threads that miss together both send a request, and the later store replaces
// the earlier record.
TitleRecord fetch_title_metadata(std::string_view name, bool is_series, uint32_t id) {
  if (auto hit = cached_title_metadata(name, is_series)) return hit;
  const FilmDbSettings s = film_db_settings();
  if (!s.database_usable()) return nullptr;
  auto answer = film_db_get_json(title_request_url(s, id, is_series));
  if (!answer) return nullptr;
  // Built whole before the lock is taken: readers see no record or the complete one.
  auto record = std::make_shared<const TitleMetadata>(
      read_title_metadata(*answer, is_series, s.image_base.value_or("")));
  store_title_metadata(name, is_series, record);
  return record;
}

std::optional<PersonDetails> fetch_person_details(uint32_t id) {
  const FilmDbSettings s = film_db_settings();
  if (!s.database_usable()) return std::nullopt;
  auto answer = film_db_get_json(person_request_url(s, id, false));
  if (!answer) return std::nullopt;
  std::string english;
  const std::string* bio = text_member(*answer, "biography");
  // The same emptiness test as in `read_person_details`, so the second request is made just when
  // its text would be used. If that request fails, the person is still returned, with an empty
  // biography.
  if (!bio || bio->empty())
    if (auto en = film_db_get_json(person_request_url(s, id, true)))
      english = text_or_empty(*en, "biography");
  return read_person_details(*answer, std::move(english), s.image_base.value_or(""),
                             current_year());
}

// Not cached: each call sends a request. An empty list can mean unusable settings, a failed
// request or a person without credits.
std::vector<PersonCredit> fetch_person_credits(uint32_t id) {
  const FilmDbSettings s = film_db_settings();
  if (!s.database_usable()) return {};
  auto answer = film_db_get_json(person_credits_request_url(s, id));
  if (!answer) return {};
  return read_person_credits(*answer, s.image_base.value_or(""));
}

// The result is never null, so callers can go through the list without a check. Unusable settings
// also store an empty list, which later calls get back even if the settings have changed since.
SeasonEpisodes fetch_season_episodes(uint32_t id, uint32_t season) {
  if (auto hit = cached_season_episodes(id, season)) return hit;
  const FilmDbSettings s = film_db_settings();
  std::optional<json> answer;
  if (s.database_usable()) answer = film_db_get_json(season_request_url(s, id, season));
  auto list = std::make_shared<const std::vector<EpisodeInfo>>(
      answer ? read_season_episodes(*answer, s.image_base.value_or(""))
             : std::vector<EpisodeInfo>());
  // The lock is taken only now, with the list complete, so readers of other seasons never wait for
  // the network.
  auto& c = season_cache();
  std::lock_guard lock(c.mutex);
  c.seasons[{id, season}] = list;
  return list;
}

}  // namespace catalogo
