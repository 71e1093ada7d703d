/*
 * Tests a streaming reader of XMLTV text and the text helpers under it. Text is fed in pieces and
 * held until an element is whole. Channel elements build an index from matching key to ids; the
 * first programme hands that index once to a matcher, whose table of id to channel name decides
 * which programmes are kept. finish() then gives the guide, with each channel's entries in order
 * of start. Several tests compare two ways of reading the same text rather than fixed values.
 */
#include "epg/xmltv.h"

#include <gtest/gtest.h>

#include "apoio/apoio.h"
#include "base/texto.h"

namespace {

using epg::GuideMap;
using epg::ProgrammeEntry;

constexpr int64_t kWindowStart = 1741600400;  // 2025-03-10 09:53:20 UTC
constexpr int64_t kWindowEnd = 1741726000;    // 2025-03-11 20:46:40 UTC

std::string fixture() {
  return apoio::read_all(QUORVEX_SOURCE_DIR "/tests/fixtures/epg/guia.xml");
}

// Maps the fixture's three named channels by their matching keys and records the index.
struct Matcher {
  // Pointers, so that a copy of the matcher held by the reader still writes to the caller's
  // variables, which must outlive the reader.
  epg::FeedChannelIndex* seen;
  int* calls;
  epg::FeedIdTable operator()(const epg::FeedChannelIndex& index) const {
    *seen = index;
    ++*calls;
    epg::FeedIdTable t;
    const std::pair<std::string_view, std::string_view> names[] = {
        {"globo sp", "Globo"},
        {"band", "Band"},
        {"cancao musica", "Can\xC3\xA7\xC3\xA3o"},
        {"tarde", "Tarde"}};
    // In the fixture "tarde" isn't in the index, because that channel comes after the first
    // programme; it is skipped and no id maps to "Tarde".
    for (auto [key, name] : names) {
      auto it = index.find(key);
      if (it == index.end()) continue;
      for (const auto& id : it->second) t[id] = std::string(name);
    }
    return t;
  }
};

GuideMap read_in_chunks(std::string_view text, size_t chunk, epg::FeedChannelIndex* index = nullptr,
                        int* calls = nullptr) {
  // Declared before the reader so that they outlive it when the caller passes null.
  epg::FeedChannelIndex dummy;
  int dummy_calls = 0;
  epg::XmltvReader reader(kWindowStart, kWindowEnd,
                          Matcher{index ? index : &dummy, calls ? calls : &dummy_calls});
  for (size_t i = 0; i < text.size(); i += chunk) reader.feed(text.substr(i, chunk));
  return reader.finish();
}

TEST(XmltvReader, ReadsTheFixture) {
  epg::FeedChannelIndex index;
  int calls = 0;
  GuideMap guide = read_in_chunks(fixture(), fixture().size(), &index, &calls);

  EXPECT_EQ(calls, 1);
  // Only channels before the first programme, with both id and display name.
  epg::FeedChannelIndex want_index{{"globo sp", {"globo.br"}},
                                   {"band", {"band.br"}},
                                   {"cancao musica", {"can\xC3\xA7\xC3\xA3o.br"}}};
  EXPECT_EQ(index, want_index);

  // Some literals are split because a hex escape takes in all the hex digits after it: joined, the
  // "c" of "cias" would be read as part of \xAD.
  std::vector<ProgrammeEntry> globo{
      {"Acaba logo depois", "", "", 1741600400, 1741600800},
      {"Jornal & Cia", "Not'cias do dia, com previs\xC3\xA3o",
       "Not\xC3\xAD"
       "cias",
       1741635000, 1741638600},
      {"Tom & Jerry", "", "", 1741638600, 1741640400},
      {"Segundo no mesmo hor\xC3\xA1rio", "", "", 1741638600, 1741638600},  // file order kept
      {"S\xC3\xA1"
       "bado Animado",
       "", "", 1741649400, 1741656600},
  };
  // Comes before the lookups below, since operator[] would add a missing channel.
  ASSERT_EQ(guide.size(), 3u);
  EXPECT_EQ(guide["Globo"], globo);
  EXPECT_EQ(
      guide["Band"],
      (std::vector<ProgrammeEntry>{{"&lt;b&gt; <b>", "", "Variedades", 1741629600, 1741633200}}));
  ASSERT_EQ(guide["Can\xC3\xA7\xC3\xA3o"].size(), 1u);
  EXPECT_EQ(guide["Can\xC3\xA7\xC3\xA3o"][0].title,
            "M\xC3\xBAsica ao vivo \xE2\x80\x94 \xE2\x80\x9C"
            "aspas\xE2\x80\x9D");
}

TEST(XmltvReader, ChunkBoundariesDoNotMatter) {
  const std::string text = fixture();
  GuideMap whole = read_in_chunks(text, text.size());
  ASSERT_FALSE(whole.empty());
  // One byte at a time splits each tag and each multi-byte character, so both must be carried from
  // one feed to the next.
  for (size_t chunk : {1u, 2u, 7u, 4096u}) EXPECT_EQ(read_in_chunks(text, chunk), whole) << chunk;
}

TEST(XmltvReader, RunawayElementIsDroppedAndReadingGoesOn) {
  std::string text =
      "<channel id=\"a\"><display-name>Band</display-name></channel>"
      "<programme channel=\"a\" start=\"20250310120000\" stop=\"20250310130000\"><title>Lixo ";
  // 5 MiB of title, more than the reader may hold. Both programmes lie in the window, so "Lixo"
  // can't go missing for its times.
  text.append(5u << 20, 'x');
  text += "</title></programme>";
  text +=
      "<programme channel=\"a\" start=\"20250310140000\" "
      "stop=\"20250310150000\"><title>Depois</title></programme>";

  epg::XmltvReader reader(kWindowStart, kWindowEnd, [](const epg::FeedChannelIndex& index) {
    epg::FeedIdTable t;
    for (const auto& [key, ids] : index)
      for (const auto& id : ids) t[id] = key;
    return t;
  });
  size_t most = 0;
  for (size_t i = 0; i < text.size(); i += 65536) {
    reader.feed(std::string_view(text).substr(i, 65536));
    // Measured after each of some 80 feeds, since the buffer could outgrow its limit midway and be
    // small again at the end.
    most = std::max(most, reader.pending_text_size());
  }
  EXPECT_LE(most, epg::kXmltvMaxPendingText);
  GuideMap guide = reader.finish();
  ASSERT_EQ(guide.size(), 1u);
  ASSERT_EQ(guide["band"].size(), 1u);
  EXPECT_EQ(guide["band"][0].title, "Depois");
}

TEST(XmltvReader, ProgrammeBeforeAnyChannelGivesTheMatcherAnEmptyIndex) {
  std::string text =
      "<programme channel=\"a\" start=\"20250310120000\" "
      "stop=\"20250310130000\"><title>T</title></programme>"
      "<channel id=\"a\"><display-name>Band</display-name></channel>"
      "<programme channel=\"a\" start=\"20250310140000\" "
      "stop=\"20250310150000\"><title>U</title></programme>";
  // Starts false so that a matcher that was never called fails the test too.
  bool empty_index = false;
  epg::XmltvReader reader(kWindowStart, kWindowEnd, [&](const epg::FeedChannelIndex& index) {
    empty_index = index.empty();
    // With no id in the table both programmes are dropped, even the one that follows its channel.
    return epg::FeedIdTable{};
  });
  reader.feed(text);
  EXPECT_TRUE(reader.finish().empty());
  EXPECT_TRUE(empty_index);
}

TEST(XmltvReader, StreamReaderStopsAtAReadError) {
  const std::string text = fixture();
  size_t at = 0;
  int reads = 0;
  auto read = [&](char* buf, size_t n) -> std::optional<size_t> {
    // Two reads of 900 bytes pass and the third fails, which gives the 1800 bytes used below. Had
    // the text run out first, k would be 0, the end of the stream.
    if (++reads == 3) return std::nullopt;
    size_t k = std::min<size_t>({n, 900, text.size() - at});
    std::copy_n(text.data() + at, k, buf);
    at += k;
    return k;
  };
  epg::FeedChannelIndex index;
  int calls = 0;
  GuideMap partial =
      epg::read_xmltv_stream(read, kWindowStart, kWindowEnd, Matcher{&index, &calls});
  // What was read before the error stays: the same as a file cut after 1800 bytes.
  GuideMap cut = read_in_chunks(std::string_view(text).substr(0, 1800), 1800);
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(partial, cut);
  // Shows that the cut did cost programmes, so the match above isn't between two full guides.
  EXPECT_LT(partial["Globo"].size(), read_in_chunks(text, text.size())["Globo"].size());
}

TEST(XmltvText, Timestamps) {
  // The zone is taken off to reach UTC: 20:30 at +0100 is 19:30, and at -0300 it is 23:30.
  // Out-of-range fields carry over instead of being refused, so day 32 of January is 1 February
  // and hour 24 moves it on one more day.
  const struct {
    std::string_view in;
    std::optional<int64_t> out;
  } cases[] = {
      {"20250310203000 +0100", 1741635000},   {"20250310203000 -0300", 1741649400},
      {"20250310203000", 1741638600},         {"  ", std::nullopt},
      {"2025031020300", std::nullopt},         // 13 digits
      {"2025031020300a +0000", std::nullopt},  // a letter among the first 14
      {"20250310203000 +01", 1741638600},      // too short for a zone: offset 0
      {"20250310203000 +0a00", 1741638600},    // zone that is no number: offset 0
      {"20250310203000 x0100", 1741635000},    // any sign but "-" subtracts
      {"20250132240000", 1738454400},          // day 32, hour 24: 2 February 00:00
      {"20251301000000", 1767225600},          // month 13: January of the next year
  };
  for (const auto& c : cases) EXPECT_EQ(epg::parse_guide_timestamp(c.in), c.out) << c.in;
  EXPECT_TRUE(epg::parse_guide_timestamp("99999999999999 -9999"));  // odd but accepted
}

TEST(XmltvText, CivilDatesRoundTripAndStayBounded) {
  EXPECT_EQ(epg::civil_to_unix_seconds(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(epg::civil_to_unix_seconds(2025, 0, 1, 0, 0, 0),
            epg::civil_to_unix_seconds(2024, 12, 1, 0, 0, 0));
  EXPECT_EQ(epg::civil_to_unix_seconds(2025, 6, 14, 19, 75, 0),
            epg::civil_to_unix_seconds(2025, 6, 14, 20, 15, 0));
  // Among these are a day in a year below zero, the day before the epoch, 1 March 1970 (59) and 31
  // December 9999 (2932896).
  for (int64_t days : {-800000, -1, 0, 59, 20000, 2932896}) {
    auto d = epg::civil_from_days(days);
    EXPECT_EQ(epg::civil_to_unix_seconds(d.year, d.month, d.day, 0, 0, 0), days * 86400) << days;
  }
  // Huge fields are bounded, not overflowed: the results stay ordered and finite.
  int64_t big =
      epg::civil_to_unix_seconds(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX);
  int64_t small =
      epg::civil_to_unix_seconds(INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN);
  EXPECT_GT(big, 0);
  EXPECT_LT(small, 0);
}

TEST(XmltvText, Unescape) {
  // Decoded text isn't scanned again; otherwise a tag written in escaped form would turn into a
  // real one. An unknown reference or a bare "&" stays as written.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},  // decoded once
      {"&lt;b&gt;", "<b>"},
      {"&quot;x&quot; &apos;y&#39;", "\"x\" 'y'"},
      {"&eacute; &#233; & &", "&eacute; &#233; & &"},
      {"sem entidades", "sem entidades"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::xml_unescape(c.in), c.out) << c.in;
}

TEST(XmltvText, AttributesAndChildren) {
  std::string_view el =
      "<programme start=\"1\" xstop=\"9\" channel='c'><title>  A &amp; B "
      "</title><desc>\n</desc></programme>";
  EXPECT_EQ(epg::xml_attribute_value(el, "start"), "1");
  EXPECT_EQ(epg::xml_attribute_value(el, "stop"), "9");  // what precedes the name isn't looked at
  EXPECT_EQ(epg::xml_attribute_value(el, "channel"), std::nullopt);
  EXPECT_EQ(epg::xml_attribute_value("<a title=\"x>\">", "title"),
            std::nullopt);  // value cut by ">"
  // Trimmed as well as unescaped; an absent child and a blank one give the same nullopt.
  EXPECT_EQ(epg::xml_child_text(el, "title"), "A & B");
  EXPECT_EQ(epg::xml_child_text(el, "desc"), std::nullopt);  // white space only
  EXPECT_EQ(epg::xml_child_text(el, "category"), std::nullopt);
}

TEST(XmltvText, NextElementWaitsForTheWholeElement) {
  // The text breaks off inside the closing tag. On nullopt a caller keeps the text and tries again
  // once more has come, as done here.
  std::string_view text = "<tv><channel id=\"a\"><display-name>A</display-name></chan";
  EXPECT_EQ(epg::next_xmltv_element(text), std::nullopt);
  std::string whole = std::string(text) + "nel><programme></programme>";
  auto e = epg::next_xmltv_element(whole);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->second.starts_with("<channel"));
  EXPECT_TRUE(e->second.ends_with("</channel>"));
  // An incomplete channel before a complete programme blocks: elements come in order.
  auto blocked = epg::next_xmltv_element("<channel id=\"b\"><programme></programme>");
  EXPECT_EQ(blocked, std::nullopt);
}

TEST(XmltvText, Utf8CarriedAcrossPieces) {
  const std::string text =
      "a\xC3\xA7\xE2\x80\x94\xF0\x9F\x93\xBA"
      "b";
  // The bounds include 0 and the full 11 bytes, so either piece may be empty. At a cut of 2 the
  // first call leaves \xC3 in the carry and the second completes it with \xA7.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::string out, carry;
    epg::append_utf8_lossy(out, std::string_view(text).substr(0, cut), &carry);
    epg::append_utf8_lossy(out, std::string_view(text).substr(cut), &carry);
    EXPECT_EQ(out, text) << cut;
    EXPECT_TRUE(carry.empty());
  }
  const struct {
    std::string_view in, out;
  } bad[] = {
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x80"
       "x",
       "\xEF\xBF\xBDx"},  // a cut-short sequence is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC3", "\xEF\xBF\xBD"},  // without a carry, the end is replaced
  };
  for (const auto& c : bad) {
    std::string out;
    epg::append_utf8_lossy(out, c.in, nullptr);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace

#include <random>

namespace {

// The reader remembers where the next tags are instead of searching from each element to
// the end of the buffer; it must find exactly the elements the plain search finds, in
// the same order, however the text is cut.
TEST(XmltvReader, FindsTheSameElementsAsThePlainSearch) {
  // Besides whole tags there are halves that join, such as "<chan" with "nel>", and a closing tag
  // that lacks its ">", so tags also form across tokens.
  const std::string_view tokens[] = {"<channel",    "</channel>", "<programme", "</programme>",
                                     "<chan",       "nel>",       "</",         "x",
                                     "<programme>", ">",          "\xC3\xA7",   "</programme"};
  // A fixed seed makes mt19937 give the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  size_t found = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += tokens[rng() % std::size(tokens)];

    std::vector<std::string> plain;
    // e->first is the offset just past the element, so each search starts where the last one
    // ended.
    for (std::string_view rest = text; auto e = epg::next_xmltv_element(rest);) {
      plain.emplace_back(e->second);
      rest.remove_prefix(e->first);
    }
    std::vector<std::string> pushed;
    // The observer sees elements before any choice by window or channel, so a one-second window
    // and no matcher are enough.
    epg::XmltvReader reader(0, 1, nullptr);
    reader.set_element_observer([&](std::string_view e) { pushed.emplace_back(e); });
    for (size_t i = 0; i < text.size();) {
      // Pieces of 1 to 23 bytes can end inside a tag or between the two bytes of \xC3\xA7.
      size_t k = 1 + rng() % 23;
      reader.feed(std::string_view(text).substr(i, k));
      i += k;
    }
    reader.finish();
    ASSERT_EQ(pushed, plain) << text;
    found += plain.size();
  }
  EXPECT_GT(found, 300u);  // the texts do hold elements
}

}  // namespace
