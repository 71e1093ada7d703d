// The film database readers (titles, people, credits, markers), its addresses and key
// rules, over small JSON answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogo/banco_filmes.h"
#include "catalogo/marcadores.h"
#include "plataforma/relogio.h"

namespace {

using namespace catalogo;
using nlohmann::json;

constexpr std::string_view kImages = "https://img.test/t/p/";

// Reads the text as a film answer. json::parse throws on malformed JSON, so a slip in a test
// answer fails the test instead of looking like an answer with empty fields.
TitleMetadata film(const char* text) {
  return read_title_metadata(json::parse(text), false, kImages);
}
// The same reader with the series flag set, which changes the fields it takes: first_air_date for
// the year, content_ratings for the certification, episode_run_time for the runtime, and
// created_by when the crew has no director.
TitleMetadata series(const char* text) {
  return read_title_metadata(json::parse(text), true, kImages);
}

// One answer fills nearly every field and also carries entries the reader must pass over: a genre
// with only an id, a second company, a third director and a season count on a film. The vote is
// the integer 7 here and must still come out as a double.
TEST(TitleReader, FullFilmAnswer) {
  auto m = film(R"({
    "overview": "Uma história.", "tagline": "Frase", "release_date": "2023-05-04",
    "genres": [{"name": "Drama"}, {"id": 3}, {"name": "Ação"}],
    "production_companies": [{"name": "Estúdio A"}, {"name": "B"}],
    "poster_path": "/p.jpg", "backdrop_path": "/b.jpg", "runtime": 121, "vote_average": 7,
    "number_of_seasons": 3,
    "credits": {"crew": [{"job": "Director", "name": "Ana"}, {"job": "Director", "name": "Bia"},
                         {"job": "Director", "name": "Caio"}],
                "cast": [{"id": 5, "name": "Rui", "character": "Zé", "profile_path": "/r.jpg"},
                         {"id": 2.0, "name": "Sem id"}]},
    "images": {"logos": [{"iso_639_1": "en", "file_path": "/en.png"},
                         {"iso_639_1": "pt", "file_path": "/pt.png"}]}})");
  EXPECT_EQ(m.overview, "Uma história.");
  EXPECT_EQ(m.tagline, "Frase");
  EXPECT_EQ(m.year, "2023");
  EXPECT_EQ(m.genres, (std::vector<std::string>{"Drama", "Ação"}));
  EXPECT_EQ(m.directors, "Ana, Bia");
  EXPECT_EQ(m.studio, "Estúdio A");
  EXPECT_EQ(m.poster_url, "https://img.test/t/p/w342/p.jpg");
  EXPECT_EQ(m.backdrop_url, "https://img.test/t/p/w1280/b.jpg");
  EXPECT_EQ(m.logo_url, "https://img.test/t/p/w300/pt.png");  // pt wins over an earlier en
  EXPECT_EQ(m.runtime, 121u);
  EXPECT_EQ(m.season_count, std::nullopt);  // films never have one
  EXPECT_EQ(m.vote_average, 7.0);
  // The size is asserted because the next lines index the vector; a member with an unusable id
  // stays in the cast with id 0.
  ASSERT_EQ(m.cast.size(), 2u);
  EXPECT_EQ(m.cast[0], (CastMember{"Rui", "Zé", "https://img.test/t/p/w185/r.jpg", 5}));
  EXPECT_EQ(m.cast[1].id, 0u);  // 2.0 is not an id
}

// Directors and writers are joined with ", " and cut to two names. Writers are filtered by job
// first, then equal neighbours merge, then the cut applies: Lia, Lia, Max gives "Lia, Max",
// whereas cutting first would leave only "Lia". For a series the creators stand in for directors,
// but only when the crew names none.
TEST(TitleReader, NamesCastAndCounts) {
  const struct {
    const char* why;
    const char* answer;
    bool is_series;
    std::string directors, writers;
  } cases[] = {
      {"neighbouring duplicates merge",
       R"({"credits":{"crew":[{"job":"Screenplay","name":"Lia"},{"job":"Writer","name":"Lia"},
           {"job":"Story","name":"Max"}]}})",
       false, "", "Lia, Max"},
      {"only neighbours merge",
       R"({"credits":{"crew":[{"job":"Writer","name":"Lia"},{"job":"Writer","name":"Max"},
           {"job":"Story","name":"Lia"}]}})",
       false, "", "Lia, Max"},
      {"a non-writer between does not separate",
       R"({"credits":{"crew":[{"job":"Writer","name":"Lia"},{"job":"Editor","name":"Max"},
           {"job":"Writer","name":"Lia"}]}})",
       false, "", "Lia"},
      {"three creators, two kept", R"({"created_by":[{"name":"A"},{"name":"B"},{"name":"C"}]})",
       true, "A, B", ""},
      {"a director hides the creators",
       R"({"created_by":[{"name":"A"}],"credits":{"crew":[{"job":"Director","name":"D"}]}})", true,
       "D", ""},
      {"mistyped fields give empty values",
       R"({"created_by":"A","credits":{"crew":{"job":"Director"}},"overview":5})", true, "", ""},
  };
  // The row's text is printed with a failure, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) {
    auto m = read_title_metadata(json::parse(c.answer), c.is_series, kImages);
    EXPECT_EQ(m.directors, c.directors) << c.why;
    EXPECT_EQ(m.writers, c.writers) << c.why;
  }

  // Thirty-five cast members in answer order, of which the reader keeps the first twenty, "0" to
  // "19". They have nothing but a name, so a missing id, character or picture does not drop a
  // member.
  json big = {{"credits", {{"cast", json::array()}}}};
  for (int i = 0; i < 35; ++i) big["credits"]["cast"].push_back({{"name", std::to_string(i)}});
  auto m = read_title_metadata(big, false, kImages);
  // Must stop the test on failure, since front() and back() are undefined on an empty vector.
  ASSERT_EQ(m.cast.size(), 20u);
  EXPECT_EQ(m.cast.front().name, "0");
  EXPECT_EQ(m.cast.back().name, "19");
}

// The certification comes from the first BR entry alone, as its first non-empty rating. The logo
// is chosen by language, pt, then en, then none, and only afterwards is its path looked at, so a
// chosen logo with an empty path gives no logo rather than the next one. A series takes the first
// episode_run_time, 45 out of [45,50], and ignores runtime. A season count of 0 is reported as
// absent.
TEST(TitleReader, CertificationLogoRuntime) {
  const struct {
    const char* why;
    const char* answer;
    bool is_series;
    std::optional<std::string> certification, logo;
    std::optional<uint32_t> runtime, seasons;
  } cases[] = {
      {"BR rating on a later date",
       R"({"release_dates":{"results":[{"iso_3166_1":"US","release_dates":[{"certification":"R"}]},
           {"iso_3166_1":"BR","release_dates":[{"certification":""},{"certification":"14"}]}]}})",
       false, "14", std::nullopt, std::nullopt, std::nullopt},
      {"only other countries",
       R"({"release_dates":{"results":[{"iso_3166_1":"US","release_dates":[{"certification":"R"}]}]}})",
       false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a later BR entry is never read",
       R"({"release_dates":{"results":[{"iso_3166_1":"BR","release_dates":[]},
           {"iso_3166_1":"BR","release_dates":[{"certification":"L"}]}]}})",
       false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"series rating",
       R"({"content_ratings":{"results":[{"iso_3166_1":"BR","rating":"16"}]},
           "number_of_seasons":4,"episode_run_time":[45,50],"runtime":99})",
       true, "16", std::nullopt, 45u, 4u},
      {"empty episode_run_time: no fall-back to runtime",
       R"({"episode_run_time":[],"runtime":99,"number_of_seasons":0})", true, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"language-less logos, text null counts",
       R"({"images":{"logos":[{"iso_639_1":"fr","file_path":"/fr.png"},
           {"iso_639_1":"null","file_path":"/n.png"},{"file_path":"/x.png"}]}})",
       false, std::nullopt, "https://img.test/t/p/w300/n.png", std::nullopt, std::nullopt},
      {"chosen logo without a path",
       R"({"images":{"logos":[{"iso_639_1":"en","file_path":""},{"file_path":"/x.png"}]}})", false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"mistyped numbers", R"({"runtime":121.0,"vote_average":"8","images":{"logos":{}}})", false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"negative runtime", R"({"runtime":-5})", false, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  // The fields are optionals, so these checks tell an absent value from an empty text or a zero.
  for (const auto& c : cases) {
    auto m = read_title_metadata(json::parse(c.answer), c.is_series, kImages);
    EXPECT_EQ(m.certification, c.certification) << c.why;
    EXPECT_EQ(m.logo_url, c.logo) << c.why;
    EXPECT_EQ(m.runtime, c.runtime) << c.why;
    EXPECT_EQ(m.season_count, c.seasons) << c.why;
  }
  // An empty first_air_date leaves the year empty; the series reader does not turn to
  // release_date, even when that field is filled.
  EXPECT_EQ(series(R"({"first_air_date":"","release_date":"2001"})").year, "");
  EXPECT_EQ(film(R"({"vote_average":6.5})").vote_average, 6.5);
  // Without an image host there are no pictures.
  auto bare = read_title_metadata(json::parse(R"({"poster_path":"/p.jpg"})"), false, "");
  EXPECT_EQ(bare.poster_url, std::nullopt);
}

// The result has one entry per array element, even for the bare 5, so positions match the answer.
// An unusable number becomes 0, unusable texts become empty, and a runtime of 0 or below becomes
// absent.
TEST(SeasonReader, EpisodesWithMistypedFields) {
  auto list = read_season_episodes(json::parse(R"({"episodes":[
      {"episode_number":1,"name":"Piloto","overview":"Começo.","still_path":"/s.jpg","runtime":42},
      {"episode_number":2.0,"runtime":0,"still_path":null,"name":7},
      {"episode_number":-3,"runtime":-1}, 5]})"),
                                   kImages);
  // The second row shows the integer rule: 2.0 is stored as a floating-point number, so the
  // episode number falls to 0 instead of 2.
  std::vector<EpisodeInfo> expected = {
      {1, "Piloto", "Começo.", "https://img.test/t/p/w300/s.jpg", 42u},
      {0, "", "", std::nullopt, std::nullopt},
      {0, "", "", std::nullopt, std::nullopt},
      {0, "", "", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(list, expected);
  // An object where the array belongs gives an empty list, not an exception.
  EXPECT_TRUE(read_season_episodes(json::parse(R"({"episodes":{}})"), kImages).empty());
  // There is no image base here: the season address needs only the API base and the key. The
  // arguments are the series id, then the season.
  FilmDbSettings s{"https://api.test/3", std::nullopt, "k", std::nullopt};
  EXPECT_EQ(season_request_url(s, 201, 3),
            "https://api.test/3/tv/201/season/3?api_key=k&language=pt-BR");
}

// The test mixes the library's number kinds: json(42) holds a signed integer and the ull value an
// unsigned one, and both are accepted, while 2.0 is refused for being floating point although its
// value is whole.
TEST(JsonIds, OnlyNonNegativeIntegersLowBits) {
  EXPECT_EQ(json_id(json(42)), 42u);
  // Zero is a valid result here, distinct from the nullopt of a refused value.
  EXPECT_EQ(json_id(json(0)), 0u);
  // 4294967297 is 2^32 + 1, so keeping the lowest 32 bits leaves 1.
  EXPECT_EQ(json_id(json(4294967297ull)), 1u);  // lowest 32 bits
  EXPECT_EQ(json_id(json(-1)), std::nullopt);
  EXPECT_EQ(json_id(json(2.0)), std::nullopt);
  EXPECT_EQ(json_id(json("7")), std::nullopt);
}

// The summary joins department label, years and birthplace, and a part that is empty leaves no
// separator behind. Years come from the first four characters, sign included: "-384" is read
// whole, "+900-01-01" gives 900, while "195" is too short and "19x6" is not a number. Without a
// birth year the death year is not shown either.
TEST(PersonReader, Summary) {
  const struct {
    const char* why;
    const char* answer;
    std::string summary;
  } cases[] = {
      {"alive", R"({"known_for_department":"Acting","birthday":"1956-07-09",
           "place_of_birth":"Rio"})",
       "Atuação  ·  1956 · 70 anos  ·  Rio"},
      {"dead", R"({"known_for_department":"Directing","birthday":"1956-07-09",
           "deathday":"2016-01-10"})",
       "Direção  ·  1956 – 2016"},
      {"short birthday", R"({"birthday":"195","deathday":"2016-01-10"})", ""},
      {"non-numeric birthday", R"({"birthday":"19x6-01-01","place_of_birth":""})", ""},
      {"signed years", R"({"birthday":"-384","deathday":"-322"})", "-384 – -322"},
      {"plus sign", R"({"birthday":"+900-01-01","deathday":"+950"})", "900 – 950"},
      {"unknown department", R"({"known_for_department":"Editing","place_of_birth":"Lisboa"})",
       "Lisboa"},
      {"every label", R"({"known_for_department":"Sound"})", "Música"},
      {"mistyped", R"({"known_for_department":1,"birthday":1956})", ""},
  };
  // The current year is passed in, so the expected age does not move with the calendar: 2026 -
  // 1956 = 70, with month and day left out of account.
  for (const auto& c : cases)
    EXPECT_EQ(person_summary(json::parse(c.answer), 2026), c.summary) << c.why;
}

// The second argument is the English biography, used only when the answer's own is empty; "Curta."
// therefore wins over it.
TEST(PersonReader, BiographyFallBackPhotoAndYear) {
  auto pt = json::parse(R"({"name":"Ana","biography":"Curta.","profile_path":"/a.jpg"})");
  auto d = read_person_details(pt, "English", kImages, 2026);
  EXPECT_EQ(d, (PersonDetails{"Ana", "Curta.", "", "https://img.test/t/p/h632/a.jpg"}));
  EXPECT_EQ(
      read_person_details(json::parse(R"({"biography":""})"), "English", kImages, 2026).biography,
      "English");
  // The year comes from the platform clock, in average Gregorian years.
  plataforma::set_test_clock(uint64_t{31'556'952} * 56 * 1'000'000'000ull);
  // 31,556,952 seconds are 365.2425 days, the average Gregorian year. The test clock counts
  // nanoseconds from 1970, so 56 such years give exactly 1970 + 56 = 2026.
  EXPECT_EQ(current_year(), 2026);
  // One second less leaves 55 complete years, and the division rounds down to 2025.
  plataforma::set_test_clock(uint64_t{31'556'952} * 56 * 1'000'000'000ull - 1'000'000'000ull);
  EXPECT_EQ(current_year(), 2025);
  // The test clock is shared by the whole process, so it is cleared before other tests run. The
  // checks above are EXPECTs, so this line is reached even when one fails.
  plataforma::set_test_clock(std::nullopt);
}

// Cast entries come before crew entries, and the sort by falling popularity is stable. Entries
// without a usable id are dropped however popular they are (99 and 98 here). Duplicates are judged
// by id together with film or series, so id 2 appears twice, while id 1 appears once, as the cast
// entry. A missing media_type counts as a film.
TEST(CreditsReader, SortedDeduplicatedStable) {
  auto credits = read_person_credits(json::parse(R"({
    "cast": [{"id": 1, "media_type": "movie", "character": "Herói", "popularity": 5,
              "poster_path": "/1.jpg"},
             {"id": 2, "media_type": "tv", "character": "", "job": "x", "popularity": 9},
             {"media_type": "movie", "character": "Sem id", "popularity": 99},
             {"id": -3, "character": "Negativo", "popularity": 98},
             {"id": 4, "character": "Igual A", "popularity": 3}],
    "crew": [{"id": 1, "media_type": "movie", "job": "Director", "popularity": 5},
             {"id": 2, "media_type": "movie", "job": "Producer", "popularity": 9},
             {"id": 5, "job": "Igual B", "popularity": 3},
             {"id": 6, "job": "Sem popularidade", "popularity": "alta"}]})"),
                                     kImages);
  // The entry whose popularity is a text is kept, but sorts below the 3s.
  std::vector<PersonCredit> expected = {
      {"x", std::nullopt, 2, true},                            // empty character: the job
      {"Producer", std::nullopt, 2, false},                    // same id as a film: its own entry
      {"Herói", "https://img.test/t/p/w185/1.jpg", 1, false},  // cast wins the tie with crew
      {"Igual A", std::nullopt, 4, false},  // equal popularity keeps answer order
      {"Igual B", std::nullopt, 5, false},
      {"Sem popularidade", std::nullopt, 6, false},
  };
  EXPECT_EQ(credits, expected);
  // A mistyped cast and an absent crew together give an empty list.
  EXPECT_TRUE(read_person_credits(json::parse(R"({"cast":{}})"), kImages).empty());
}

// Markers come out grouped by kind, intro before credits before preview, whatever order the answer
// has, and in answer order within a kind. Milliseconds become seconds. An end before its start
// (9000 to 1000) drops the marker, and a kind that is not an array, like recap here, adds nothing.
TEST(MarkersReader, KindsOrderLengthsAndEnds) {
  auto markers = read_intro_markers(json::parse(R"({
    "preview": [{"start_ms": 1000, "end_ms": 9000}],
    "credits": [{"start_ms": 61000}],
    "intro": [{"start_ms": 5000, "end_ms": 7000}, {"start_ms": 5000, "end_ms": 8000},
              {"end_ms": 4000}, {"start_ms": 9000, "end_ms": 1000}, {"start_ms": 2, "end_ms": null}],
    "recap": "none"})"));
  // The length rule needs an end: 5000 to 8000 is 3 s and stays, while the markers without an end
  // stay with no length to judge.
  std::vector<IntroMarker> expected = {
      {MarkerKind::Intro, 5.0, 8.0},             // 5000/7000 (2 s) dropped
      {MarkerKind::Intro, 0.0, 4.0},             // no start_ms: from 0
      {MarkerKind::Intro, 0.002, std::nullopt},  // a null end is no end
      {MarkerKind::Credits, 61.0, std::nullopt},
      {MarkerKind::Preview, 1.0, 9.0},
  };
  EXPECT_EQ(markers, expected);
  // An answer that is not an object at all also gives an empty list.
  EXPECT_TRUE(read_intro_markers(json::parse("[1,2]")).empty());
}

TEST(FilmDbAddresses, ExactRequestsAndKeyRules) {
  FilmDbSettings s{"https://api.test/3", "https://img.test/t/p/", "ab12", std::nullopt};
  // One request brings the credits, ratings and logos that read_title_metadata takes from a single
  // answer. The rating part differs by type, release_dates for films and content_ratings for
  // series, and the image languages are the ones the logo choice accepts.
  EXPECT_EQ(title_request_url(s, 603, false),
            "https://api.test/3/movie/603?api_key=ab12&language=pt-BR&append_to_response="
            "credits,release_dates,images&include_image_language=pt,en,null");
  EXPECT_EQ(title_request_url(s, 1, true),
            "https://api.test/3/tv/1?api_key=ab12&language=pt-BR&append_to_response="
            "credits,content_ratings,images&include_image_language=pt,en,null");
  EXPECT_EQ(person_request_url(s, 7, false),
            "https://api.test/3/person/7?api_key=ab12&language=pt-BR");
  // The flag changes only the language; the path and the key stay the same.
  EXPECT_EQ(person_request_url(s, 7, true),
            "https://api.test/3/person/7?api_key=ab12&language=en-US");
  EXPECT_EQ(person_credits_request_url(s, 7),
            "https://api.test/3/person/7/combined_credits?api_key=ab12&language=pt-BR");
  // The key is percent-encoded before it enters the query. Unencoded, the "&" would end api_key
  // after "a" and begin another parameter named b.
  s.key = "a&b=c d";
  EXPECT_EQ(person_request_url(s, 7, false),
            "https://api.test/3/person/7?api_key=a%26b%3Dc%20d&language=pt-BR");
  // Season 0 means there is no season, so the episode is left out too, even though 4 was passed.
  EXPECT_EQ(markers_request_url("https://m.test/v3/media", 9, 0, 4),
            "https://m.test/v3/media?tmdb_id=9");
  EXPECT_EQ(markers_request_url("https://m.test/v3/media", 9, 2, 4),
            "https://m.test/v3/media?tmdb_id=9&season=2&episode=4");
  // The separators keep neighbouring numbers apart: without them 9, 24, 1 and 92, 4, 1 would both
  // become "9241".
  EXPECT_EQ(marker_cache_key(9, 2, 4), "9|2|4");

  // The key travels in the address, so it may go over https to any host, but over plain http only
  // to this machine. The whole host is compared: "127.0.0.1.evil" merely begins like a loopback
  // address, and in "localhost@evil" the part before the "@" is a user name. The scheme ignores
  // case, and an empty host is refused.
  const struct {
    const char* base;
    bool allowed;
  } bases[] = {
      {"https://api.test/3", true},       {"HTTPS://api.test/3", true},
      {"http://127.0.0.1:8780/3", true},  {"http://localhost/3", true},
      {"http://[::1]:9/3", true},         {"http://api.test/3", false},
      {"http://127.0.0.1.evil/3", false}, {"http://localhost@evil/3", false},
      {"ftp://127.0.0.1/3", false},       {"https://", false},
  };
  for (const auto& b : bases) EXPECT_EQ(may_carry_key(b.base), b.allowed) << b.base;
  // The key is still set here, so the refusal comes from the plain http base alone.
  s.api_base = "http://api.test/3";
  EXPECT_FALSE(s.database_usable());
  // Restores an acceptable base, so that the next refusal can only come from the missing key.
  s.api_base = "https://api.test/3";
  s.key.reset();
  EXPECT_FALSE(s.database_usable());
}

}  // namespace
