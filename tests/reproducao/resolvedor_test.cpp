// The resolver's parsers: the IMDb table, the address check, embed pages, the split and
// the merge, on literals.
#include <gtest/gtest.h>

#include "reproducao/resolvedor.h"

namespace {

using namespace reproducao;
using V = std::vector<std::string>;

// A malformed line does not end the search, so a later valid line for the same id can still be
// used. The id itself must match in full: 2307 and 112307 do not count as 12307.
TEST(ImdbTable, FirstValidLineOfTheIdWins) {
  const struct {
    const char* text;
    std::optional<std::string> id;
    const char* why;
  } cases[] = {
      {" 12307 \ttt0111161   \tx\n", "tt0111161", "blanks around both fields, third field"},
      {"12307\t tt1\n12307\ttt2\n", "tt2", "a second field starting with a blank is skipped"},
      {"12307\txx1\n12307\ttt3\r\n", "tt3", "not tt, then a CR line end"},
      {"12307 tt1\n", std::nullopt, "no tab"},
      {"12307\ttt1\n12307\ttt2\n", "tt1", "only the first matching line counts"},
      {"2307\ttt1\n112307\ttt2\n", std::nullopt, "other ids"},
      {"12307\ttt1/../x\n12307\ttt9\n", "tt9", "a path in the id is malformed"},
      {"12307\ttt\n", std::nullopt, "no digits"},
      {"12307\ttt1234567890123\n", std::nullopt, "13 digits"},
      {"12307\ttt123456789012\n", "tt123456789012", "12 digits"},
      {"12307\ttt12a\n", std::nullopt, "a letter after the digits"},
      {"", std::nullopt, "empty"},
  };
  // The table holds an empty optional where no valid line exists, so a found id and a missing one
  // go through the same comparison.
  for (const auto& c : cases) EXPECT_EQ(parse_imdb_table(c.text, 12307), c.id) << c.why;
}

// The shard number is the id modulo 100 with two digits, so 100 lands in 00 and 12307 in 07.
TEST(ImdbTable, ShardNames) {
  EXPECT_EQ(imdb_table_path(12307, false), "vod/imdb/f-07.txt");
  EXPECT_EQ(imdb_table_path(5, true), "vod/imdb/s-05.txt");
  EXPECT_EQ(imdb_table_path(99, false), "vod/imdb/f-99.txt");
  EXPECT_EQ(imdb_table_path(100, true), "vod/imdb/s-00.txt");
}

TEST(OutsideAddress, OnlyHttpWithAHost) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://h/x.m3u8", true},
      {"HTTP://H/x", true},
      {"http://h", true},
      {"http", false},
      {"http://", false},
      {"http:///etc/passwd", false},
      {"rtmp://h/x", false},
      {"file:///etc/passwd", false},
      {"ytdl://x", false},
      {"av://v4l2:/dev/video0", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"httpx://h/", false},
      {"http://user@:80/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_outside_stream_address(c.url), c.ok) << c.url;
}

TEST(AddonAnswer, KeepsHttpUrlsInOrder) {
  // Unusable elements, such as plain text, an object without a url or a numeric url, are skipped
  // one by one, so the valid addresses around them keep their order.
  auto answer = nlohmann::json::parse(R"({"streams":[
      {"url":"rtmp://h/a"},{"url":"http"},{"url":"https://h/b"},{"url":42},{"name":"x"},
      "text",{"url":"file:///etc/passwd"},{"url":"ytdl://x"},{"url":"av://v4l2:/dev/video0"},
      {"url":"http://h/c"}]})");
  EXPECT_EQ(parse_addon_streams(answer), (V{"https://h/b", "http://h/c"}));
  // A streams value that is not an array, or a reply that is not an object, gives an empty list
  // instead of an exception.
  EXPECT_TRUE(parse_addon_streams(nlohmann::json::parse(R"({"streams":{}})")).empty());
  EXPECT_TRUE(parse_addon_streams(nlohmann::json::parse("[1]")).empty());
}

// The array is cut out between its marker and the first "];" and then parsed as JSON. If either
// end is missing or the text does not parse, as with the trailing comma, the page yields nothing,
// even when a valid address stands in it.
TEST(EmbedPage, ReadsTheFirstSourcesArray) {
  const struct {
    const char* page;
    V files;
    const char* why;
  } cases[] = {
      {R"(<script>var sources = [{"file":"https://e/1.m3u8"},{"label":"x"},{"file":""}];)"
       R"(var sources = [{"file":"https://e/2"}];</script>)",
       {"https://e/1.m3u8"},
       "no file and empty file dropped; the first array only"},
      {R"j(var sources = [{"file":"javascript:alert(1)"},{"file":"http"},{"file":"HTTPS://E/3"}];)j",
       {"HTTPS://E/3"},
       "only http(s) with a host"},
      {R"(var source = [{"file":"https://e/1"}];)", {}, "no marker"},
      {R"(var sources = [{"file":"https://e/1"}])", {}, "cut before ];"},
      {R"(var sources = {"file":"https://e/1"};)", {}, "no bracket"},
      {R"(var sources = [{"file":"https://e/1"},];)", {}, "not JSON"},
      {R"(var sources = [{"file":"https://e/1"}, 3, "s", {"file": 5}];)",
       {"https://e/1"},
       "elements that are no objects"},
  };
  // Within an array that does parse, the loss is per element: the number, the text and the object
  // with a numeric file are skipped and the first address stays.
  for (const auto& c : cases) EXPECT_EQ(parse_embed_sources(c.page), c.files) << c.why;
}

TEST(Split, OwnHostVideoFirstStable) {
  EXPECT_EQ(split_addon_first({"https://o/a.m3u8", "https://a1:80/x/video.mp4",
                               "https://o/video.mp4", "https://a1:80/y/video.mp4"},
                              "a1:80"),
            (V{"https://a1:80/x/video.mp4", "https://a1:80/y/video.mp4", "https://o/a.m3u8",
               "https://o/video.mp4"}));
  // The port belongs to the result, since the split compares against "a1:80". Scheme and path are
  // left out.
  EXPECT_EQ(base_host("https://a1:80/qualities%3D4k"), "a1:80");
  EXPECT_EQ(base_host("http://h"), "h");
}

TEST(Merge, FirstOccurrenceKept) {
  // Duplicates are dropped both between the lists ("a") and inside one ("b"). The result follows
  // first appearance and is not sorted, so "c" stays in front.
  EXPECT_EQ(merge_unique_urls({"c", "a"}, {"a", "b", "b"}), (V{"c", "a", "b"}));
  EXPECT_TRUE(merge_unique_urls({}, {}).empty());
}

}  // namespace
