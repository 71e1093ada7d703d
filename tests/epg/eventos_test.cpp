/*
 * Checks, without any network, the functions that turn two event feeds and a set of scoreboards
 * into one list. The tests climb the same path as the data: first the helpers for times, JSON
 * paths, image addresses and team names, then the feed and scoreboard parsers, then the merge of
 * the feeds and the completion from the scoreboards, and last assemble_sports_events, which chains
 * them all. Small tables pin the exact limits, the JSON fixtures cover whole documents, and a
 * pseudo-random run compares the indexed matching with a plain scan. The tests keep no state
 * between them.
 */
#include "epg/eventos_leitura.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "apoio/apoio.h"

namespace {

using epg::EventChannelRef;
using epg::EventRecord;
using epg::ScoreboardEvent;
using nlohmann::json;

constexpr int64_t kMay1_20h = 1746129600000;  // 2025-05-01T20:00:00Z
constexpr int64_t kHour = 3'600'000;
constexpr const char* kLogoHost = "https://img.exemplo";

// json::parse throws on malformed text, so a damaged fixture fails the test that loads it instead
// of passing for an empty document.
json fixture(const std::string& name) {
  auto p = std::filesystem::path(QUORVEX_SOURCE_DIR) / "tests/fixtures/eventos" / name;
  return json::parse(apoio::read_all(p));
}

// "ESPN 4" stands before "ESPN" on purpose for the lookup: taking the first name that contains
// "espn" would pick the wrong channel.
std::vector<EventChannelRef> live_channels() {
  return {{"SporTV 2", "https://logos/sportv2.png"},
          {"ESPN 4", std::nullopt},
          {"ESPN", "https://logos/espn.png"}};
}

// The offset is subtracted to reach UTC: 20:00 at -03:00 is 23:00Z, three hours after kMay1_20h,
// and 20:00 at +05:30 is 14:30Z, five and a half hours before it. Digits below a millisecond are
// cut, not rounded, so .123987654 gives 123. Leaving out the seconds is accepted only together
// with an upper-case Z.
TEST(EventTimes, Rfc3339Table) {
  const struct {
    const char* in;
    // nullopt means the text was refused. No number could stand for that: -1, for one, is the
    // valid time one millisecond before 1970.
    std::optional<int64_t> ms;
    const char* why;
  } cases[] = {
      {"2025-05-01T20:00:00Z", kMay1_20h, "plain UTC"},
      {"2025-05-01T20:00Z", kMay1_20h, "no seconds: read as :00"},
      {"2025-05-01T20:00:00-03:00", kMay1_20h + 3 * kHour, "negative offset"},
      {"2025-05-01T20:00:00+05:30", kMay1_20h - 5 * kHour - 1'800'000, "positive offset"},
      {"2025-05-01t20:00:00z", kMay1_20h, "lower-case t and z"},
      {"2025-05-01 20:00:00+00:00", kMay1_20h, "space separator"},
      {"2025-05-01T20:00:00.5Z", kMay1_20h + 500, "short fraction"},
      {"2025-05-01T20:00:00.123987654Z", kMay1_20h + 123, "below a millisecond dropped"},
      {"1969-12-31T23:59:59.999Z", -1, "before 1970"},
      {"2024-02-29T00:00:00Z", 1709164800000, "leap day"},
      {"2016-12-31T23:59:60Z", 1483228800000, "leap second reads as the next minute"},
      {"2025-02-29T00:00:00Z", std::nullopt, "no such day"},
      {"2025-05-01T24:00:00Z", std::nullopt, "hour 24"},
      {"2025-05-01T20:00:00", std::nullopt, "no offset"},
      {"2025-05-01T20:00-03:00", std::nullopt, "no seconds, only retried with Z"},
      {"2025-05-01T20:00z", std::nullopt, "no seconds, only retried with upper-case Z"},
      {"2025-05-01T20:00:00.Z", std::nullopt, "dot without digits"},
      {"2025-5-1T20:00:00Z", std::nullopt, "short fields"},
      {"2025-05-01T20:00:00Z ", std::nullopt, "trailing blank"},
      {"Z", std::nullopt, "only the suffix"},
      {"", std::nullopt, "empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(epg::json_rfc3339_millis(c.in), c.ms) << c.in << " — " << c.why;
}

// The path walks object keys only: "0" does not index an array, and a step into a string finds
// nothing. A missing key and a value of another type both give "", so the caller cannot tell them
// apart. An empty path reads the document itself.
TEST(EventJson, PathStringReadsOnlyStrings) {
  json doc = json::parse(R"({"a": {"b": "x", "n": 3, "o": {}}, "s": "top", "l": ["x"]})");
  EXPECT_EQ(epg::json_path_string(doc, {"a", "b"}), "x");
  EXPECT_EQ(epg::json_path_string(doc, {"s"}), "top");
  EXPECT_EQ(epg::json_path_string(doc, {"a", "n"}), "");
  EXPECT_EQ(epg::json_path_string(doc, {"a", "o"}), "");
  EXPECT_EQ(epg::json_path_string(doc, {"a", "missing"}), "");
  EXPECT_EQ(epg::json_path_string(doc, {"s", "deeper"}), "");
  EXPECT_EQ(epg::json_path_string(doc, {"l", "0"}), "");
  EXPECT_EQ(epg::json_path_string(json("x"), {}), "x");
}

// Under /image/upload/ on the configured host, the comma-separated items are changed one by one:
// w_ and h_ items get 256, q_auto: items get best. The mark must be complete, so "w,q_auto,w_"
// becomes "w,q_auto,w_256": a bare "w" and a "q_auto" without a colon stay. Empty items and
// c_limit are kept in place, since the rest of the address must still name the same picture.
TEST(EventImages, UploadTransformRewrite) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://img.exemplo/image/upload/w_80,h_80,q_auto:eco,c_limit/v1/times/fla.png",
       "https://img.exemplo/image/upload/w_256,h_256,q_auto:best,c_limit/v1/times/fla.png"},
      {"https://img.exemplo/image/upload/w_80,,q_auto:eco",
       "https://img.exemplo/image/upload/w_256,,q_auto:best"},
      {"https://img.exemplo/image/upload/w,q_auto,w_/x",
       "https://img.exemplo/image/upload/w,q_auto,w_256/x"},
      {"https://img.exemplo/image/upload/", "https://img.exemplo/image/upload/"},
      {"https://outro.exemplo/image/upload/w_80/x.png",
       "https://outro.exemplo/image/upload/w_80/x.png"},
      {"https://img.exemplo/image/fetch/w_80/x.png", "https://img.exemplo/image/fetch/w_80/x.png"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(epg::upgrade_sports_image_url(c.in, kLogoHost), c.out) << c.in;
  // No configured logo host: nothing is rewritten.
  EXPECT_EQ(epg::upgrade_sports_image_url(cases[0].in, ""), cases[0].in);
}

// One feed event shown by `player`, matched against `channels`; the chosen channel name.
std::optional<std::string> channel_for(const std::string& player,
                                       const std::vector<EventChannelRef>& channels) {
  json doc = json::array();
  // The start and both teams have to be valid here. An event with a bad start or a missing team is
  // dropped too, and the caller would take that for a failed channel match.
  doc.push_back({{"players", {player}},
                 {"time_start", "2025-05-01T20:00:00Z"},
                 {"teams", {{"home", {{"name", "A"}}}, {"away", {{"name", "B"}}}}}});
  auto events = epg::parse_events_feed(doc, channels);
  // An event whose player fits no channel does not reach the list, so an empty result stands for
  // "no match".
  if (events.empty()) return std::nullopt;
  return events.front().channel_name;
}

TEST(EventFeed, ChannelMatchingTable) {
  using Names = std::vector<EventChannelRef>;
  // The key is the player's text after its last "/", in lower case, without blanks and hyphens;
  // the channel name loses its blanks but keeps its hyphens. So "SporTV-2" and "SporTV 2" both
  // become "sportv2", while "ESPN 2" gives "espn2" and misses "espn-2". An equal name is looked
  // for first, then the first one containing the key. An empty key must be refused beforehand, as
  // every name contains the empty string.
  const struct {
    const char* player;
    Names channels;
    std::optional<std::string> channel;
    const char* why;
  } cases[] = {
      {"https://tv.exemplo/canal/SporTV-2",
       {{"SporTV 2", {}}},
       "SporTV 2",
       "hyphen and space both vanish"},
      {"ESPN 2", {{"ESPN-2", {}}}, std::nullopt, "the channel's hyphen stays"},
      {"espn",
       {{"ESPN 4", {}}, {"ESPN", {}}},
       "ESPN",
       "exact name beats an earlier containing one"},
      {"espn", {{"ESPN 4", {}}, {"ESPN 2", {}}}, "ESPN 4", "first containing name"},
      {"a/b/Premiere Clubes",
       {{"Premiere Clubes", {}}},
       "Premiere Clubes",
       "only the part after the last /"},
      {"ÉPICO TV", {{"Épico TV", {}}}, "Épico TV", "Unicode lower case"},
      {"https://tv.exemplo/canal/", {{"SporTV 2", {}}}, std::nullopt, "empty key"},
      {" - ", {{"SporTV 2", {}}}, std::nullopt, "key made of blanks and hyphens"},
      {"Globo", {{"SporTV 2", {}}}, std::nullopt, "no channel"},
      {"espn", {}, std::nullopt, "empty channel list"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channel_for(c.player, c.channels), c.channel) << c.player << " — " << c.why;
}

TEST(EventFeed, ReadsTheOutsideFeedFixture) {
  auto events = epg::parse_events_feed(fixture("feed_externo.json"), live_channels(), kLogoHost);
  ASSERT_EQ(events.size(), 3u);  // no players, empty players, unknown channel, bad start,
                                 // missing team, duplicate, not an object: all dropped

  const EventRecord& fla = events[0];
  EXPECT_EQ(fla.home_name, "Flamengo");
  EXPECT_EQ(fla.away_name, "Palmeiras");
  EXPECT_EQ(fla.channel_name, "SporTV 2");
  EXPECT_EQ(fla.channel_logo, "https://logos/sportv2.png");
  EXPECT_EQ(fla.start_ms, kMay1_20h);
  EXPECT_EQ(fla.end_ms, kMay1_20h + 7'200'000);
  EXPECT_EQ(fla.home_logo,
            "https://img.exemplo/image/upload/w_256,h_256,q_auto:best,c_limit/v1/times/fla.png");
  // Another host's address passes through unchanged, even beside a rewritten one in the same
  // event.
  EXPECT_EQ(fla.away_logo, "https://outro.exemplo/pal.png");
  EXPECT_EQ(fla.league_name, "Brasileirão Série A");
  EXPECT_EQ(fla.league_logo, "https://img.exemplo/image/upload/q_auto:best/ligas/bra.png");
  EXPECT_EQ(fla.estado, "pre");

  const EventRecord& rm = events[1];
  EXPECT_EQ(rm.channel_name, "ESPN");
  EXPECT_EQ(rm.channel_logo, "https://logos/espn.png");
  EXPECT_EQ(rm.start_ms, kMay1_20h - kHour);
  EXPECT_EQ(rm.end_ms, kMay1_20h + kHour);
  EXPECT_EQ(rm.placar, "1 x 0");
  EXPECT_EQ(rm.tempo, "30'");

  const EventRecord& nba = events[2];
  EXPECT_EQ(nba.home_name, "Boston Celtics");
  EXPECT_EQ(nba.start_ms, kMay1_20h + 5 * kHour + 250);
  // The two parse failures differ: a bad start drops the event, while a bad end is replaced by the
  // start plus two hours, 7'200'000 ms.
  EXPECT_EQ(nba.end_ms, nba.start_ms + 7'200'000);  // unreadable end
  EXPECT_EQ(nba.league_logo, "");                   // not a string
  EXPECT_EQ(nba.estado, "");
}

// A document of the wrong shape is not an error at this level: anything but an array reads as no
// events, and array elements that are not objects are skipped one by one.
TEST(EventFeed, DocumentsThatAreNotArraysGiveNothing) {
  for (const char* doc : {R"({"events": []})", "null", "\"x\"", "[]", "[1, null, []]"})
    EXPECT_TRUE(epg::parse_events_feed(json::parse(doc), live_channels()).empty()) << doc;
}

TEST(Scoreboard, ReadsTheFixture) {
  auto board = epg::parse_scoreboard(fixture("placar_bra1.json"));
  ASSERT_EQ(board.size(), 4u);  // one-team and non-array competitors give nothing
  const std::string league = "https://placar.exemplo/ligas/bra1.png";

  // The values are given by position, so they depend on the order of the fields in
  // ScoreboardEvent. Several neighbours are strings: swapping two of those fields would still
  // compile and compare the wrong texts.
  ScoreboardEvent live{"Flamengo",
                       "Palmeiras",
                       "https://placar.exemplo/fla.png",
                       "https://placar.exemplo/pal.png",
                       league,
                       "in",
                       "67'",
                       std::pair<std::string, std::string>{"2", "1"},
                       kMay1_20h};
  EXPECT_EQ(board[0], live);  // home found after the away competitor; numeric and text scores

  EXPECT_EQ(board[1].state, "pre");
  // No score at all is nullopt. That is not the same as board[3] below, where the game has a score
  // entry but both of its texts are empty.
  EXPECT_EQ(board[1].scores, std::nullopt);
  EXPECT_EQ(board[1].detail, "");
  EXPECT_EQ(board[1].date_ms, kMay1_20h + 2 * kHour);

  EXPECT_EQ(board[2].state, "post");
  EXPECT_EQ(board[2].detail, "");  // the clock only while "in"
  EXPECT_EQ(board[2].scores, (std::pair<std::string, std::string>{"3", "0.5"}));

  // A competitor without "homeAway" is the away team; odd scores read as empty; bad date 0.
  EXPECT_EQ(board[3].home_name, "Grêmio");
  EXPECT_EQ(board[3].away_name, "Internacional");
  EXPECT_EQ(board[3].scores, (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(board[3].date_ms, 0);
  // The league's logo is read once from the document and given to its events, the otherwise
  // incomplete ones included.
  EXPECT_EQ(board[3].league_logo, league);
}

TEST(Scoreboard, OddDocumentsGiveNothing) {
  for (const char* doc :
       {"[]", R"({"events": {}})", R"({"leagues": []})", R"({"events": [1, {"competitions": 2}]})"})
    EXPECT_TRUE(epg::parse_scoreboard(json::parse(doc)).empty()) << doc;
  // "leagues" is an object with a key "0" here, which must not pass for an array's first element.
  // Two competitors are enough for an event even when one of them is an empty object; whatever
  // cannot be read stays empty.
  auto no_league = epg::parse_scoreboard(json::parse(
      R"({"leagues": {"0": 1}, "events": [{"competitions": [{"competitors": [{"homeAway": "home"}, {}]}]}]})"));
  ASSERT_EQ(no_league.size(), 1u);
  EXPECT_EQ(no_league[0].league_logo, "");
  EXPECT_EQ(no_league[0].state, "");
}

// The form is lower case, without accents, split into words at blanks and hyphens, freed of stop
// words and joined again. "Vasco da Gama" loses "da" and becomes "vascogama"; "Sport Club do
// Recife" keeps only "recife". Words such as "CR" and "FBPA" are no stop words and stay.
TEST(TeamNames, WordFormsAndMatching) {
  EXPECT_EQ(epg::team_name_words("CR Flamengo"), "crflamengo");
  EXPECT_EQ(epg::team_name_words("Grêmio FBPA"), "gremiofbpa");
  EXPECT_EQ(epg::team_name_words("Vasco da Gama"), "vascogama");
  EXPECT_EQ(epg::team_name_words("Atlético-MG"), "atletico");
  EXPECT_EQ(epg::team_name_words("Sport Club do Recife"), "recife");

  // Two names match when their forms are equal or when one holds the other and the shorter has at
  // least 4 characters. "ABC FC" reduces to "abc" and equals "ABC", so the length does not matter
  // there; "abc" inside "abcd" is too short. An empty form matches nothing, not even another empty
  // one.
  const struct {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"Flamengo", "CR Flamengo", true},
      {"Sport", "Sport Recife", false},  // "sport" is a stop word: nothing left of the first
      {"São Paulo", "Sao Paulo FC", true},
      {"Atlético-MG", "Atletico Mineiro", true},
      {"Bahia", "EC Bahia", true},
      {"ABC", "ABC FC", true},
      {"ABC", "ABCD", false},  // a contained form needs at least 4 characters
      {"PSG", "Paris Saint-Germain", false},
      {"FC", "FC", false},  // both forms empty
      {"", "", false},
  };
  for (const auto& c : cases) {
    // Both orders are asked, because the result must not depend on which of the names is the
    // longer.
    EXPECT_EQ(epg::team_names_match(c.a, c.b), c.match) << c.a << " / " << c.b;
    EXPECT_EQ(epg::team_names_match(c.b, c.a), c.match) << c.b << " / " << c.a;
  }
}

// State, score, clock and logos stay at their defaults, so a test can tell a value written by the
// completion from one that was there before.
EventRecord event(const char* home, const char* away, int64_t start) {
  EventRecord r;
  r.home_name = home;
  r.away_name = away;
  r.start_ms = start;
  r.end_ms = start + 7'200'000;
  return r;
}

// The half hour is exclusive on both sides: 1'799'999 ms apart is the same match, 1'800'000 ms is
// another one. Both teams have to match, straight or crossed. "Sport" has an empty word form, so
// that row is kept although the other team and the start agree.
TEST(EventMerge, SameMatchWithinHalfAnHour) {
  const struct {
    const char* home;
    const char* away;
    int64_t delta;
    bool kept;
  } cases[] = {
      {"CR Flamengo", "Palmeiras", 1'799'999, false},
      {"CR Flamengo", "Palmeiras", -1'799'999, false},
      {"Flamengo", "Palmeiras", 1'800'000, true},
      {"Palmeiras", "Flamengo", 0, false},  // crossed
      {"Flamengo", "Corinthians", 0, true},
      {"Sport", "Palmeiras", 0, true},
  };
  for (const auto& c : cases) {
    auto merged = epg::merge_event_feeds({event("Flamengo", "Palmeiras", kMay1_20h)},
                                         {event(c.home, c.away, kMay1_20h + c.delta)});
    EXPECT_EQ(merged.size(), c.kept ? 2u : 1u) << c.home << " x " << c.away << " " << c.delta;
    // Whichever way the case goes, the outside feed's record is the one in front: a duplicate is
    // dropped from the mirror and does not replace it, so the name is "Flamengo" and not "CR
    // Flamengo".
    EXPECT_EQ(merged.front().home_name, "Flamengo");
  }
}

TEST(EventMerge, OutsideFirstThenTheRestInOrder) {
  std::vector<EventRecord> outside = {event("A1", "B1", 0),
                                      event("Flamengo", "Palmeiras", kMay1_20h)};
  std::vector<EventRecord> mirror = {event("Grêmio", "Inter", 5),
                                     event("Flamengo", "Palmeiras", kMay1_20h),
                                     event("Grêmio", "Inter", 5)};  // not compared within one feed
  auto merged = epg::merge_event_feeds(outside, mirror);
  // 2 outside events plus 3 from the mirror, less the one Flamengo game found in both, make 4.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].home_name, "A1");
  EXPECT_EQ(merged[1].home_name, "Flamengo");
  EXPECT_EQ(merged[2].home_name, "Grêmio");
  EXPECT_EQ(merged[3].home_name, "Grêmio");
}

// Built like a parsed board event: no score while "pre", a clock only while "in". Each logo
// address carries its team's name, which lets the crossed case show whose logo was copied.
ScoreboardEvent board_event(const char* home, const char* away, const char* state, int64_t date) {
  ScoreboardEvent s;
  s.home_name = home;
  s.away_name = away;
  s.home_logo = std::string("https://placar/") + home + ".png";
  s.away_logo = std::string("https://placar/") + away + ".png";
  s.league_logo = "https://placar/liga.png";
  s.state = state;
  s.date_ms = date;
  if (s.state != "pre") s.scores = std::pair<std::string, std::string>{"2", "1"};
  if (s.state == "in") s.detail = "67'";
  return s;
}

// The board may list the teams the other way round. There Palmeiras is at home with 2 and Flamengo
// away with 1; the feed has Flamengo at home, so the score is turned to "1 x 2" and the home logo
// is taken from the board's away side.
TEST(EventCompletion, StraightAndCrossedWithTheScoreOriented) {
  const struct {
    ScoreboardEvent s;
    const char* placar;
    const char* home_logo;
    const char* why;
  } cases[] = {
      {board_event("Flamengo", "Palmeiras", "in", kMay1_20h), "2 x 1",
       "https://placar/Flamengo.png", "straight"},
      {board_event("SE Palmeiras", "CR Flamengo", "in", kMay1_20h), "1 x 2",
       "https://placar/CR Flamengo.png", "crossed: the board's away team is the feed's home team"},
  };
  for (const auto& c : cases) {
    std::vector<EventRecord> events = {event("Flamengo", "Palmeiras", kMay1_20h)};
    events[0].league_logo = "https://feed/liga.png";
    epg::complete_events_from_scoreboards(events, {c.s});
    EXPECT_EQ(events[0].placar, c.placar) << c.why;
    EXPECT_EQ(events[0].home_logo, c.home_logo) << c.why;
    EXPECT_EQ(events[0].estado, "in") << c.why;
    EXPECT_EQ(events[0].tempo, "67'") << c.why;
    EXPECT_EQ(events[0].league_logo, "https://feed/liga.png") << c.why;  // the feed's own kept
  }
}

// State, score and clock follow the board even when it has nothing to say, otherwise a stale "1 x
// 0" would stay beside "pre". Logos follow other rules: a team logo is replaced only by a
// non-empty one, and the league's only when the feed gave none.
TEST(EventCompletion, PreClearsTheFeedsScoreAndClock) {
  std::vector<EventRecord> events = {event("Flamengo", "Palmeiras", kMay1_20h)};
  events[0].placar = "1 x 0";
  events[0].tempo = "10'";
  events[0].estado = "in";
  events[0].home_logo = "https://feed/fla.png";
  auto s = board_event("Flamengo", "Palmeiras", "pre", kMay1_20h);
  s.home_logo.clear();
  epg::complete_events_from_scoreboards(events, {s});
  EXPECT_EQ(events[0].estado, "pre");
  EXPECT_EQ(events[0].placar, "");
  EXPECT_EQ(events[0].tempo, "");
  EXPECT_EQ(events[0].home_logo, "https://feed/fla.png");  // an empty board logo does not erase
  EXPECT_EQ(events[0].away_logo, "https://placar/Palmeiras.png");
  EXPECT_EQ(events[0].league_logo, "https://placar/liga.png");  // the feed had none
}

TEST(EventCompletion, FourHourBoundAndFirstMatchWins) {
  // Four hours are 14'400'000 ms, and the bound itself is already outside, in both directions.
  const struct {
    int64_t gap;
    bool completed;
  } cases[] = {{14'399'999, true}, {-14'399'999, true}, {14'400'000, false}, {-14'400'000, false}};
  for (const auto& c : cases) {
    std::vector<EventRecord> events = {event("Flamengo", "Palmeiras", kMay1_20h)};
    epg::complete_events_from_scoreboards(
        events, {board_event("Flamengo", "Palmeiras", "in", kMay1_20h + c.gap)});
    EXPECT_EQ(events[0].estado, c.completed ? "in" : "") << c.gap;
  }

  std::vector<EventRecord> events = {event("Flamengo", "Palmeiras", kMay1_20h)};
  // The first fitting board event wins, not the nearest: this one starts an hour early and still
  // beats the second, which starts exactly on time. The "Sport" event ahead of both is passed over
  // because its home team matches nothing.
  auto first = board_event("Flamengo", "Palmeiras", "post", kMay1_20h - kHour);
  auto second = board_event("Flamengo", "Palmeiras", "in", kMay1_20h);
  epg::complete_events_from_scoreboards(
      events, {board_event("Sport", "Palmeiras", "in", kMay1_20h), first, second});
  EXPECT_EQ(events[0].estado, "post");
  EXPECT_EQ(events[0].tempo, "");
}

// The merge and the completion look candidates up by team words; a plain scan over every
// pair, written from the matching rules alone, must pick the same events. The names mix
// equal words, words inside others (both ways), stop words and one over the index's length.
TEST(EventMatching, IndexedLookupAgreesWithAPlainScan) {
  const char* names[] = {"Flamengo",
                         "Flamengo RJ",
                         "Clube de Regatas do Flamengo",
                         "Fla",
                         "Palmeiras",
                         "Sociedade Esportiva Palmeiras",
                         "Sport",
                         "Sport Recife",
                         "Inter",
                         "Internacional",
                         "Real Madrid",
                         "Real",
                         "Time Com Um Nome Muito Muito Comprido Demais Para Indexar Agora",
                         "Nome Muito Muito Comprido",
                         "Atletico MG",
                         "Atletico"};
  const size_t n = std::size(names);
  std::vector<EventRecord> outside, mirror, events;
  std::vector<ScoreboardEvent> board;
  // A fixed seed gives the same draws on each run, so a failure can be repeated. The shift by 8
  // discards the generator's lowest bits, which repeat after very few steps when the arithmetic
  // wraps at a power of two.
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (int i = 0; i < 300; ++i) {
    const char* home = names[next() % n];
    const char* away = names[next() % n];
    // Starts fall on 16 quarter hours, from 0 to 3 h 45 min. Many pairs are therefore exactly 30
    // minutes apart, right on the merge bound.
    const int64_t at = kMay1_20h + static_cast<int64_t>(next() % 16) * (kHour / 4);
    (i % 3 == 0 ? outside : mirror).push_back(event(home, away, at));
    events.push_back(event(home, away, at));
    const char* states[] = {"pre", "in", "post"};
    // The board event lies 0 to 4.5 hours after its game in half-hour steps, so the draws include
    // the 4-hour bound itself and a gap beyond it.
    board.push_back(board_event(home, away, states[next() % 3], at + (next() % 10) * kHour / 2));
  }

  // The expected list starts as all outside events. The scan below compares with outside and not
  // with plain_merged, so mirror events are never weighed against each other.
  std::vector<EventRecord> plain_merged = outside;
  for (const auto& b : mirror) {
    bool duplicate = false;
    for (size_t i = 0; i < outside.size() && !duplicate; ++i) {
      const auto& a = outside[i];
      // A gap equal to the constant still counts as the same match, so kMergeWindowMs has to be
      // below the 1'800'000 ms that SameMatchWithinHalfAnHour keeps apart.
      if (std::llabs(a.start_ms - b.start_ms) > epg::kMergeWindowMs) continue;
      duplicate = (epg::team_names_match(a.home_name, b.home_name) &&
                   epg::team_names_match(a.away_name, b.away_name)) ||
                  (epg::team_names_match(a.home_name, b.away_name) &&
                   epg::team_names_match(a.away_name, b.home_name));
    }
    if (!duplicate) plain_merged.push_back(b);
  }
  EXPECT_EQ(epg::merge_event_feeds(outside, mirror), plain_merged);

  // The completion works on a copy; the scan needs the untouched names and starts.
  std::vector<EventRecord> completed = events;
  epg::complete_events_from_scoreboards(completed, board);
  for (size_t k = 0; k < events.size(); ++k) {
    const auto& r = events[k];
    std::optional<size_t> first;
    // Stopping at the first fit repeats the rule that board order decides. An index that returned
    // its candidates in another order would show up here as a different state.
    for (size_t i = 0; i < board.size() && !first; ++i) {
      const auto& s = board[i];
      if (std::llabs(s.date_ms - r.start_ms) > epg::kScoreboardWindowMs) continue;
      bool straight = epg::team_names_match(s.home_name, r.home_name) &&
                      epg::team_names_match(s.away_name, r.away_name);
      bool crossed = epg::team_names_match(s.home_name, r.away_name) &&
                     epg::team_names_match(s.away_name, r.home_name);
      if (straight || crossed) first = i;
    }
    // event() leaves the state empty, so "" proves that a record without a fitting board event was
    // not touched.
    EXPECT_EQ(completed[k].estado, first ? board[*first].state : "") << k;
    if (first) {
      EXPECT_EQ(completed[k].league_logo, board[*first].league_logo) << k;
    }
  }
}

TEST(EventRun, AssemblesBothFeedsAndTheScoreboards) {
  auto events = epg::assemble_sports_events(
      fixture("feed_externo.json"), fixture("feed_espelho.json"),
      {fixture("placar_bra1.json"), fixture("placar_nba.json")}, live_channels(), kLogoHost);
  ASSERT_TRUE(events);
  std::vector<std::string> names;
  for (const auto& e : *events) names.push_back(e.home_name + " x " + e.away_name);
  // The mirror's Flamengo and crossed Barcelona games are the outside ones; its Celtics game
  // starts exactly 30 min later and stays.
  EXPECT_EQ(names, (std::vector<std::string>{"Flamengo x Palmeiras", "Real Madrid x Barcelona",
                                             "Boston Celtics x New York Knicks", "Celtics x Knicks",
                                             "Sport x Náutico"}));
  EXPECT_EQ((*events)[0].placar, "2 x 1");
  EXPECT_EQ((*events)[0].home_logo, "https://placar.exemplo/fla.png");
  EXPECT_EQ((*events)[1].placar, "1 x 0");  // no scoreboard: as the feed said
  EXPECT_EQ((*events)[2].placar, "91 x 88");
  EXPECT_EQ((*events)[2].home_logo, "https://placar.exemplo/bos.png");
  EXPECT_EQ((*events)[2].league_logo, "https://placar.exemplo/ligas/nba.png");
  EXPECT_EQ((*events)[3].tempo, "Q3 4:12");
  EXPECT_EQ((*events)[4].estado, "");  // "Sport" never matches "Sport Recife"
}

// nullopt is kept for the case that neither feed could be had. The scoreboard passed along does
// not help then: boards complete events but add none.
TEST(EventRun, FailsOnlyWithoutBothFeeds) {
  auto board = std::vector<json>{fixture("placar_bra1.json")};
  EXPECT_EQ(epg::assemble_sports_events(std::nullopt, std::nullopt, board, live_channels(), ""),
            std::nullopt);
  auto only_mirror = epg::assemble_sports_events(std::nullopt, fixture("feed_espelho.json"), {},
                                                 live_channels(), "");
  ASSERT_TRUE(only_mirror);
  EXPECT_EQ(only_mirror->size(), 4u);
  auto empty =
      epg::assemble_sports_events(json::object(), std::nullopt, board, live_channels(), "");
  ASSERT_TRUE(empty);  // a feed that is no array is an empty success
  EXPECT_TRUE(empty->empty());
}

}  // namespace
