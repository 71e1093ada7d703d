// Online subtitles without a network: id table lines, the offers taken from an add-on
// reply, the request resource and the file name.
#include <gtest/gtest.h>

#include "reproducao/legendas.h"

namespace {

using namespace reproducao;
using nlohmann::json;

// Only four ids survive: the lines for 7, 8, 9 and 10 and the negative one fail on their own
// without stopping the parse. Id 1 appears twice and the last line wins, so the map holds tt11,
// not tt1. The two-argument overload with a wanted id does the reverse and keeps the first valid
// line.
TEST(SubtitleIds, TableLines) {
  auto t = parse_imdb_table(
      "1\ttt1\n"
      "+2\ttt2\textra\n"
      " 3 \t tt3 \r\n"
      "4294967295\ttt4\n"  // the largest 32-bit id
      "4294967296\ttt5\n"  // beyond it: skipped, not wrapped to 0
      "-6\ttt6\n"
      "7\ttt1/../x\n"
      "8\ttt1234567890123\n"  // 13 digits
      "9\t\n"
      "10 tt10\n"
      "1\ttt11\n");
  const ImdbTable expected{{1, "tt11"}, {2, "tt2"}, {3, "tt3"}, {4294967295u, "tt4"}};
  EXPECT_EQ(t, expected);
  // The shard is the id modulo 100, padded to two digits, so 1207 gives 07. The flag picks the
  // letter: s when true, f when false.
  EXPECT_EQ(imdb_table_path(1207, false), "vod/imdb/f-07.txt");
  EXPECT_EQ(imdb_table_path(7, true), "vod/imdb/s-07.txt");
  EXPECT_EQ(imdb_table_path(99, false), "vod/imdb/f-99.txt");
}

std::vector<std::string> ids(const std::vector<SubtitleOffer>& offers) {
  std::vector<std::string> out;
  for (const auto& o : offers) out.push_back(o.id);
  return out;
}

// The id goes into the url through dump(), so an integer id gives each element its own address.
json element(std::string lang, json id) {
  return json{{"lang", lang}, {"url", "http://s/" + id.dump()}, {"id", id}};
}

// The limit depends on the language: pob stops at five offers, eng at three (eng-7 is dropped),
// and ger yields none. Languages come out in a fixed order, so pob leads although eng arrived
// first, while arrival order is kept inside a language.
TEST(SubtitleOffers, LimitsPerLanguageInTableOrder) {
  json seven_pob = json::array();
  for (int i = 0; i < 7; ++i) seven_pob.push_back(element("pob", i));
  EXPECT_EQ(ids(collect_subtitle_offers({{"subtitles", seven_pob}})),
            (std::vector<std::string>{"pob-0", "pob-1", "pob-2", "pob-3", "pob-4"}));

  json mixed =
      json::array({element("eng", 1), element("pob", 2), element("eng", 3), element("ger", 4),
                   element("eng", 5), element("pob", 6), element("eng", 7)});
  EXPECT_EQ(ids(collect_subtitle_offers({{"subtitles", mixed}})),
            (std::vector<std::string>{"pob-2", "pob-6", "eng-1", "eng-3", "eng-5"}));

  // Five usable elements follow the one without a url. If that one used up a place, only four
  // offers would be left.
  json no_url = json::array({{{"lang", "pob"}, {"id", 1}},
                             element("pob", 2),
                             element("pob", 3),
                             element("pob", 4),
                             element("pob", 5),
                             element("pob", 6)});
  EXPECT_EQ(collect_subtitle_offers({{"subtitles", no_url}}).size(), 5u)
      << "an element without a url does not count";

  // An array at the root, a list that is text and an absent list must each give an empty result
  // rather than an exception.
  for (json bad : {json::array(), json{{"subtitles", "x"}}, json{{"outro", seven_pob}}})
    EXPECT_TRUE(collect_subtitle_offers(bad).empty()) << bad.dump();
}

TEST(SubtitleOffers, LabelsIdsAndAddresses) {
  json list = json::array({
      {{"lang", "pob"},
       {"url", " http://a "},
       {"releaseGroup", " "},
       {"releaseFormat", " WEB "},
       {"id", "abc"}},
      {{"lang", "pob"}, {"url", 5}, {"releaseGroup", 3}},
      {{"lang", "por"}, {"url", "u"}, {"releaseGroup", "GRP"}, {"id", 42}},
      {{"lang", "spa"}, {"url", "u"}, {"id", "\"q\""}},
      {{"lang", "POB"}, {"url", "u"}},
  });
  // Five elements give four offers, because the language code is matched with its case and "POB"
  // is unknown.
  auto offers = collect_subtitle_offers({{"subtitles", list}});
  ASSERT_EQ(offers.size(), 4u);
  // The release group is blank once trimmed, so the trimmed format takes its place in the label.
  EXPECT_EQ(offers[0].label, "Português (Brasil) · WEB");
  EXPECT_EQ(offers[0].id, "pob-abc");
  EXPECT_EQ(offers[0].address, "http://a");
  EXPECT_EQ(offers[0].language, "pob");
  // One pob offer is already collected at this point, so the label shows 2 while the fallback id
  // uses 1.
  EXPECT_EQ(offers[1].label, "Português (Brasil) · 2") << "no detail: the count plus 1";
  EXPECT_EQ(offers[1].id, "pob-1") << "no id: the count";
  EXPECT_EQ(offers[1].address, "") << "a url that is not text";
  EXPECT_EQ(offers[2].label, "Português (Portugal) · GRP");
  EXPECT_EQ(offers[2].id, "por-42");
  // The id is the text "q" with its quotes, which dumps as "\"q\"". Taking the quote characters
  // off both ends removes one in front and two behind, up to the backslash, and leaves \"q\.
  EXPECT_EQ(offers[3].id, "spa-\\\"q\\") << "only the outer quotes go";
}

TEST(SubtitleOffers, ResourceAndFileName) {
  EXPECT_EQ(subtitle_resource("tt1", false, 0, 0), "movie/tt1");
  // Season 0 falls back to the movie form even with the series flag set.
  EXPECT_EQ(subtitle_resource("tt1", true, 0, 4), "movie/tt1");
  EXPECT_EQ(subtitle_resource("tt1", true, 2, 3), "series/tt1:2:3");
  EXPECT_EQ(subtitle_file_name("pob-a_B-9"), "quorvex-legenda-pob-a_B-9.srt");
  // Replacement works byte by byte: "../" becomes three underscores, and the blank plus the two
  // UTF-8 bytes of é become three more.
  EXPECT_EQ(subtitle_file_name("pob-../x é"), "quorvex-legenda-pob-___x___.srt");
  // Twelve digits are the longest id accepted. The check does not trim or fold case, so a leading
  // blank or "TT" fails.
  EXPECT_TRUE(is_imdb_id("tt123456789012"));
  for (const char* bad : {"tt", "tt1234567890123", "TT1", "tt1x", "tt-1", " tt1"})
    EXPECT_FALSE(is_imdb_id(bad)) << bad;
}

}  // namespace
