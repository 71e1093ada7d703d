/*
 * Exercises how hand-built channel lists become the rows a viewer sees: categories are derived,
 * playlists parsed, lists merged and sorted, and the rows searched. Most tests fill the inputs of
 * a LiveChannelList, run a rebuild or one of the apply functions, and then read the resulting
 * rows, usually flattened into one string for comparison. The rebuild has to come before any look
 * at the rows or any search, because both work on its result. Row numbers tie the parts together:
 * the selected row, the playing row and the search results are all indexes into the rebuilt list,
 * so they depend on its order.
 */
#include "catalogo/lista_canais.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/texto.h"

namespace {

using catalogo::ChannelEntry;
using catalogo::ChannelList;
using catalogo::LiveChannelList;

// Leaving the category out makes the later code derive one from the name, so "ESPN" sorts and
// searches as "Esportes" without saying so here. The addresses are taken by value so that each
// string can be moved into its source.
ChannelEntry channel(std::string name, std::vector<std::string> urls,
                     std::optional<std::string> category = std::nullopt) {
  ChannelEntry c;
  c.set_name(name);
  for (auto& u : urls) c.sources.emplace_back().url = std::move(u);
  c.set_category(category);
  return c;
}

// Plain lists and live rows alike.
template <class Rows>
std::string names(const Rows& list) {
  // The comma is added only once something has been written, so two channels give "A,B" and an
  // empty list gives "".
  std::string out;
  for (const auto& c : list) out += (out.empty() ? "" : ",") + std::string(c.name());
  return out;
}

TEST(ChannelCategory, Table) {
  const struct {
    const char* name;
    std::optional<std::string> category;
    const char* expected;
  } cases[] = {
      {"ESPN 2", std::nullopt, "Esportes"},
      {"Discovery Kids", std::nullopt, "Infantil"},  // "Infantil" row before "Documentários"
      {"Discovery Channel", std::nullopt, "Documentários"},
      {"Record News", std::nullopt, "Notícias"},  // "Notícias" row before "TV Aberta"
      {"Record", std::nullopt, "TV Aberta"},
      {"CAZÉ TV", std::nullopt, "Esportes"},  // Unicode lower case keeps the accent
      {"Playboy TV", std::nullopt, "Adulto"},
      {"Pluto TV Filmes", std::nullopt, "Pluto TV"},
      {"Canal Qualquer", std::nullopt, "Variedades"},
      {"ESPN", std::string(""), "Esportes"},  // an empty category counts as absent
      {"ESPN", std::string("Minha Categoria"), "Minha Categoria"},  // any text, as given
  };
  for (const auto& c : cases) {
    // The category goes in exactly as the row gives it, so nullopt and "" reach the function as
    // different inputs and still have to give the same answer.
    ChannelEntry e = channel(c.name, {"http://a"}, c.category);
    EXPECT_EQ(catalogo::channel_category_name(e), c.expected) << c.name;
  }
  // Ranks run from 0 for the first known category to 9 for "Adulto", and an unknown name gets 10.
  // The sort cases further down rely on this: "Canal Y" in "Adulto" comes before "Canal X" in the
  // unknown "Outra".
  EXPECT_EQ(catalogo::category_rank("TV Aberta"), 0);
  EXPECT_EQ(catalogo::category_rank("Adulto"), 9);
  EXPECT_EQ(catalogo::category_rank("Minha Categoria"), 10);
}

TEST(M3uGroup, Table) {
  const struct {
    const char* group;
    const char* expected;
  } cases[] = {
      {"FUTEBOL Brasil", "Esportes"},     {"Filmes e Séries", "Filmes e Séries"},
      {"Séries", "Variedades"},    // the accent stays: no "serie" in "séries"
      {"Notícias", "Variedades"},  // no "noticia" in "notícias"
      {"NEWS 24h", "Notícias"},           {"Kids", "Infantil"},
      {"Documentários", "Documentários"}, {"XXX", "Adulto"},
      {"Canais Abertos", "TV Aberta"},    {"Outros", "Variedades"},
  };
  // Groups are compared in lower case but with accents kept, so "FUTEBOL Brasil" is recognised
  // while "Séries" drops to the fallback "Variedades".
  for (const auto& c : cases)
    EXPECT_EQ(catalogo::m3u_group_category(c.group), c.expected) << c.group;
}

TEST(M3uPlaylist, Table) {
  const struct {
    const char* text;
    const char* expected;  // name|url|logo|category per channel, ";"-separated
    const char* why;
  } cases[] = {
      {"#EXTM3U\n#EXTINF:-1 tvg-logo=\"http://l/a.png\" group-title=\"Esportes, Futebol\",Canal A\n"
       "http://s/a.m3u8\n",
       "Canal A|http://s/a.m3u8|http://l/a.png|Esportes;",
       "a comma inside an attribute, attributes"},
      {"#EXTINF:-1,Canal A, HD\nhttp://1\n", "Canal A, HD|http://1|-|-;",
       "the name is everything after the first comma"},
      {"#EXTINF:-1 group-title=\"A, B\" tvg-name=\"x,y\",Canal A, HD\nhttp://1\n",
       "Canal A, HD|http://1|-|Variedades;", "commas inside quotes are not the separator"},
      {"#EXTINF:-1 tvg-name=\"Canal B, HD\nhttp://1\n", "HD|http://1|-|-;",
       "a quote left open is taken literally"},
      {"#EXTINF:-1,A\n#EXTINF:-1 group-title=\"x,y\"\nhttp://1\n", "A|http://1|-|Variedades;",
       "a comma only inside quotes keeps the pending name"},
      {"#EXTINF:-1,A\nhttp://1\nhttp://2\n", "A|http://1|-|-;",
       "second address has no pending name"},
      {"#EXTINF:-1,A\r\n  http://1  \r\n", "A|http://1|-|-;", "lines trimmed"},
      {"#EXTINF:-1 tvg-logo=\"http://broken,B\nhttp://1\n", "B|http://1|-|-;",
       "unclosed quote leaves the logo as it was"},
      {"#EXTINF:-1,A\n#EXTINF:-1 no comma\nhttp://1\n", "A|http://1|-|-;",
       "a line without a comma keeps the pending name"},
      {"#EXTINF:-1 group-title=\"\",A\nhttp://1\n", "A|http://1|-|-;", "empty group: no category"},
      {"#EXTINF:-1 group-title=\"Qualquer\",A\nhttp://1\n#EXTINF:-1,B\nhttp://2\n",
       "A|http://1|-|Variedades;B|http://2|-|-;", "pending values are emptied after a channel"},
      {"http://sem-nome\n#EXTINF:-1,\nhttp://1\nrtmp://x\n", "", "no name, empty name, non-http"},
      {"#EXTINF:-1,A\nHTTP://1\n", "", "address must begin with lower-case http"},
  };
  for (const auto& c : cases) {
    // Starts empty for each case, so a playlist whose entries are all rejected must leave it equal
    // to the expected "".
    std::string got;
    for (const auto& e : catalogo::parse_m3u_playlist(c.text)) {
      // Each parsed channel carries exactly one address. The fatal check also guards the
      // sources[0] read below, and a failure ends the whole test, not just this case.
      ASSERT_EQ(e.sources.size(), 1u);
      // A "-" marks a value that is absent, which keeps it apart from one that is present but
      // empty. That is how the group-title="" case shows that an empty group yields no category at
      // all.
      got += std::string(e.name()) + "|" + e.sources[0].url + "|" +
             std::string(e.logo().value_or("-")) + "|" + std::string(e.category().value_or("-")) +
             ";";
    }
    // For the open-quote case, the quote before "Canal B" never closes, so the comma after it does
    // separate, and the name is the trimmed rest, "HD".
    EXPECT_EQ(got, c.expected) << c.why;
  }
}

// A filter that drops sources on the "off" host, as the playback engine's does.
ChannelList drop_off_host(ChannelList in) {
  for (auto& c : in)
    std::erase_if(c.sources, [](const auto& s) { return s.url.starts_with("http://off/"); });
  std::erase_if(in, [](const auto& c) { return c.sources.empty(); });
  return in;
}

TEST(Rebuild, Table) {
  // The cases are filled by position: catalogue, restricted, extra, user, favourites, flag. An
  // empty {} therefore still counts as a place, and a new field must be added to every case in the
  // same order.
  struct Case {
    ChannelList catalogue, restricted, extra, user;
    std::vector<std::string> favourites;
    bool restricted_on;
    const char* expected;
    const char* why;
  };
  const Case cases[] = {
      {{channel("Globo", {"http://g"}), channel("ESPN", {"http://e"}),
        channel("Zeta", {"http://z"}), channel("alfa", {"http://a"})},
       {},
       {},
       {},
       {},
       false,
       "Globo,ESPN,alfa,Zeta",
       "category rank, then folded name"},
      {{channel("Globo", {"http://g"}), channel("Zeta", {"http://z"})},
       {},
       {},
       {},
       {"Zeta"},
       false,
       "Zeta,Globo",
       "favourites first"},
      {{channel("Canal X", {"http://x"}, "Outra"), channel("Playboy", {"http://p"}, "Adulto2"),
        channel("Canal Y", {"http://y"}, "Adulto")},
       {},
       {},
       {},
       {},
       true,
       "Canal Y,Canal X,Playboy",
       "unknown categories rank after Adulto"},
      {{channel("Playboy TV", {"http://p"}), channel("Globo", {"http://g"})},
       {},
       {channel("Extra Adulto", {"http://e"}, "Adulto")},
       {},
       {},
       false,
       "Globo,Extra Adulto",
       "flag off: catalogue adult gone, extra adult stays"},
      {{channel("Globo", {"http://g"})},
       {channel("Globo", {"http://r"}), channel("Hot", {"http://h"}, "Adulto")},
       {},
       {},
       {},
       true,
       "Globo,Hot",
       "flag on: restricted channel with a catalogue name is not added"},
      {{channel("Hot", {"http://off/1"})},
       {channel("Hot", {"http://r"}, "Adulto")},
       {},
       {},
       {},
       true,
       "Hot",
       "a catalogue channel emptied by the filter no longer blocks the restricted one"},
      {{channel("Globo", {"http://g"})},
       {channel("Hot", {"http://h"})},
       {},
       {},
       {},
       false,
       "Globo",
       "flag off: no restricted channels"},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps rows, selection and generation from leaking into the next
    // one.
    LiveChannelList list;
    list.catalogue = c.catalogue;
    list.restricted = c.restricted;
    list.extra = c.extra;
    list.user_list = c.user;
    list.favourites = c.favourites;
    list.restricted_enabled = c.restricted_on;
    // The filter runs in all cases but only changes those with an address on the "off" host. The
    // null last argument means there is no playing row to follow.
    catalogo::rebuild_channel_list(list, drop_off_host, nullptr);
    // In the first case "alfa" precedes "Zeta" only because names are folded; by plain bytes the
    // capital "Z" (0x5A) would sort before "a" (0x61).
    EXPECT_EQ(names(list.channels), c.expected) << c.why;
    // The opening words of the reason pick out the case, so that text must go on beginning with "a
    // catalogue". The extra check is needed because both channels are called "Hot": only the
    // address tells the restricted one from the filtered one.
    if (c.restricted_on && std::string(c.why).starts_with("a catalogue")) {
      EXPECT_EQ(list.channels[0].sources[0].url, "http://r") << c.why;
    }
    // The order is the one channel_sort_less gives.
    EXPECT_TRUE(std::is_sorted(list.channels.begin(), list.channels.end(),
                               [&](const auto& a, const auto& b) {
                                 return catalogo::channel_sort_less(c.favourites, a, b);
                               }))
        << c.why;
  }
}

// Catalogue channels are never merged with each other, while extra and user channels join an
// existing row whose folded name matches. The joined row keeps its own name and gains the sources
// at its end.
TEST(Rebuild, ExtraChannelsMergeByFoldedName) {
  LiveChannelList list;
  list.catalogue = {channel("sbt", {"http://1"}), channel("SBT", {"http://2"})};
  list.extra = {channel("SBT", {"http://off/e1", "http://e2"}), channel("Nova", {"http://n"})};
  // "NOVA" has no partner in the catalogue; it finds "Nova" only because the extra list has
  // already been merged by then.
  list.user_list = {channel("Sbt", {"http://u"}), channel("NOVA", {"http://m"})};
  catalogo::rebuild_channel_list(list, drop_off_host, nullptr);
  // Names differing in case are two catalogue channels; extra ones join the first of them
  // in list order (the extra list is not filtered), the user's list after the extra list.
  ASSERT_EQ(names(list.channels), "sbt,SBT,Nova");
  // Joins the addresses in order, so one comparison checks their number, their sequence and the
  // absence of strays.
  auto urls = [](const ChannelEntry& c) {
    std::string s;
    for (const auto& src : c.sources) s += src.url + " ";
    return s;
  };
  EXPECT_EQ(urls(list.channels[0]), "http://1 http://off/e1 http://e2 http://u ");
  EXPECT_EQ(urls(list.channels[1]), "http://2 ");
  EXPECT_EQ(urls(list.channels[2]), "http://n http://m ");
}

TEST(Rebuild, PlayingRowFollowsItsChannelSelectedRowIsClamped) {
  LiveChannelList list;
  list.catalogue = {channel("B", {"http://b"}), channel("C", {"http://c"}),
                    channel("D", {"http://d"})};
  catalogo::rebuild_channel_list(list, nullptr, nullptr);
  size_t playing = 1;  // "C"
  list.selected_row = 2;
  // Inserting at the front shifts the stored entries, so rows that point into the catalogue are
  // stale until the next rebuild. The playing channel has to be found through the names the rows
  // keep for themselves.
  list.catalogue.insert(list.catalogue.begin(), channel("A", {"http://a"}));
  // The playing row is both input and output: 1 stands for "C" in the old rows, and with "A" in
  // front it comes back as 2.
  catalogo::rebuild_channel_list(list, nullptr, &playing);
  EXPECT_EQ(list.channels[playing].name(), "C");
  // Row 2 was "D" and is now "C". With four rows the number is still in range, so it stays.
  EXPECT_EQ(list.selected_row, 2u) << "the selected row is only clamped, never moved";

  // The channel is gone: the playing row is left as it was; the selection is clamped.
  catalogo::apply_channel_list(list, {channel("Z", {"http://z"})}, false, nullptr, &playing);
  // Only one row is left, yet the playing row still says 2. A caller has to check it against the
  // row count before using it as an index.
  EXPECT_EQ(playing, 2u);
  EXPECT_EQ(list.selected_row, 0u);

  catalogo::apply_channel_list(list, {}, false, nullptr, &playing);
  // With no rows there is no last row to clamp to, so the selection must settle at 0 and not wrap
  // round from size minus one.
  EXPECT_EQ(list.selected_row, 0u);
}

TEST(Rebuild, ExtraAndUserListsAreReplacedOnlyByTheirOwnMessages) {
  LiveChannelList list;
  list.catalogue = {channel("Globo", {"http://g"})};
  using catalogo::ExtraListOrigin;
  // The user's playlist arrives first on purpose: the catalogue's extra list that follows must
  // take its own place and leave "Minha" alone.
  EXPECT_TRUE(catalogo::apply_extra_channels(
      list, {{channel("Minha", {"http://m"})}, ExtraListOrigin::UserPlaylist}, nullptr, nullptr));
  EXPECT_TRUE(catalogo::apply_extra_channels(
      list, {{channel("Extra", {"http://e"})}, ExtraListOrigin::Catalogue}, nullptr, nullptr));
  EXPECT_EQ(names(list.channels), "Globo,Extra,Minha");
  // The generation tells the search whether its cached rows still hold, so an ignored message must
  // leave it unchanged.
  const uint64_t generation = list.generation;
  // An empty list is refused with false and does not clear the channels already there: "Extra"
  // stays.
  EXPECT_FALSE(
      catalogo::apply_extra_channels(list, {{}, ExtraListOrigin::Catalogue}, nullptr, nullptr));
  EXPECT_EQ(list.generation, generation) << "an empty list changes nothing";
  EXPECT_EQ(names(list.channels), "Globo,Extra,Minha");
}

// The rows point into the inputs: replacing an input (and freeing the old one) must leave
// nothing pointing at it, a merged row must not keep sources of a list that is gone, and a
// copy of the rows must outlive the list it came from. Run under ASan.
TEST(Rebuild, RowsFollowReplacedInputs) {
  using catalogo::ExtraListOrigin;
  LiveChannelList list;
  list.catalogue = {channel("Globo", {"http://g"}), channel("ESPN", {"http://e"})};
  // "globo" folds to the same text as "Globo" and joins that row as a second source, while "Minha"
  // becomes a row of its own.
  catalogo::apply_extra_channels(list,
                                 {{channel("globo", {"http://u1"}), channel("Minha", {"http://m"})},
                                  ExtraListOrigin::UserPlaylist},
                                 nullptr, nullptr);
  ASSERT_EQ(names(list.channels), "Globo,ESPN,Minha");
  ASSERT_EQ(list.channels[0].sources.size(), 2u);
  // Declared outside the block so that it outlives the list it is copied from.
  catalogo::ChannelRows kept;
  {
    LiveChannelList other;
    other.catalogue = {channel("Temporário", {"http://t"})};
    catalogo::rebuild_channel_list(other, drop_off_host, nullptr);
    // The filter hands back a new list, so these rows cannot rely on the catalogue alone to keep
    // their channels alive. The copy has to hold on to them after the list is destroyed at the
    // closing brace.
    kept = other.channels;
  }
  EXPECT_EQ(names(kept), "Temporário") << "a copy keeps what its rows own";

  size_t playing = 2;  // "Minha", from the user's list about to be replaced
  catalogo::apply_extra_channels(list,
                                 {{channel("Outra", {"http://o"}), channel("Minha", {"http://m2"})},
                                  ExtraListOrigin::UserPlaylist},
                                 nullptr, &playing);
  EXPECT_EQ(names(list.channels), "Globo,ESPN,Minha,Outra");
  // "Minha" is found again by name although its old entry is gone; "Outra" sorts after it, so the
  // number happens to stay the same.
  EXPECT_EQ(playing, 2u);
  // The address proves that the row now shows the new list's entry and not a remnant of the old
  // one.
  EXPECT_EQ(list.channels[2].sources[0].url, "http://m2");
  EXPECT_EQ(list.channels[0].sources.size(), 1u) << "no merged source left from the old list";

  playing = 0;  // "Globo": its catalogue goes, so the row stays where it was
  catalogo::apply_channel_list(list, {channel("SBT", {"http://s"})}, false, drop_off_host,
                               &playing);
  EXPECT_EQ(names(list.channels), "SBT,Minha,Outra");
  EXPECT_EQ(playing, 0u);
  // The input is emptied directly, which leaves the rows of "Minha" and "Outra" without their
  // channels. The rebuild must follow before any row is read.
  list.user_list = {};
  catalogo::rebuild_channel_list(list, nullptr, &playing);
  EXPECT_EQ(names(list.channels), "SBT");
}

TEST(Search, Table) {
  LiveChannelList list;
  list.catalogue = {channel("Globo News", {"http://1"}), channel("Récord", {"http://2"}),
                    channel("ESPN", {"http://3"}),
                    channel("Canal Notável", {"http://4"}, "Outros")};
  catalogo::rebuild_channel_list(list, nullptr, nullptr);
  // "Récord" keeps its accent when lower-cased, so it is not "TV Aberta".
  ASSERT_EQ(names(list.channels), "ESPN,Globo News,Récord,Canal Notável");
  const struct {
    const char* text;
    std::vector<size_t> rows;
    const char* why;
  } cases[] = {
      {"", {0, 1, 2, 3}, "empty: every row"},
      {"   ", {0, 1, 2, 3}, "blanks only: every row"},
      {"  ESPN ", {0}, "trimmed and folded"},
      {"record", {2}, "accents folded away"},
      {"not", {1, 3}, "'not' in the folded category 'noticias', and in a folded name"},
      {"esportes", {0}, "category of a name-derived channel"},
      {"outros", {3}, "a channel's own category"},
      {"zzz", {}, "nothing"},
  };
  for (const auto& c : cases) {
    // The result holds ascending indexes into the rows, not channels. For "not", row 1 matches
    // through its category "noticias" and row 3 through its name "notavel".
    auto rows = catalogo::filter_channels_by_search(list, c.text);
    EXPECT_EQ(*rows, c.rows) << c.why;
  }
}

TEST(Search, CacheFollowsTextAndGeneration) {
  LiveChannelList list;
  list.catalogue = {channel("Alfa", {"http://1"}), channel("Alfabeto", {"http://2"}),
                    channel("Beta", {"http://3"})};
  catalogo::rebuild_channel_list(list, nullptr, nullptr);
  auto first = catalogo::filter_channels_by_search(list, "alf");
  // This compares the two returned handles and not their contents, so an equal but newly built
  // result would fail. The lines below dereference the handle to compare rows.
  EXPECT_EQ(first, catalogo::filter_channels_by_search(list, " ALF "))
      << "same folded text: shared";
  // Typing on narrows the earlier rows; deleting widens again.
  EXPECT_EQ(*catalogo::filter_channels_by_search(list, "alfab"), (std::vector<size_t>{1}));
  // The previous search left only row 1. Since "a" does not extend "alfab", narrowing that result
  // would lose rows 0 and 2, so the search has to start from all rows.
  EXPECT_EQ(*catalogo::filter_channels_by_search(list, "a"), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(*catalogo::filter_channels_by_search(list, "ab"), (std::vector<size_t>{1}));
  // A rebuild changes the generation: the cached rows are not reused.
  list.catalogue.push_back(channel("Abacate", {"http://4"}));
  catalogo::rebuild_channel_list(list, nullptr, nullptr);
  // "Abacate" sorts first and pushes "Alfabeto" from row 1 to row 2. The cached {1} for the same
  // text would now point at "Alfa".
  EXPECT_EQ(*catalogo::filter_channels_by_search(list, "ab"), (std::vector<size_t>{0, 2}));
}

// The rebuild and the search against a plain, slow rendering of their rules, on a random
// list where folded names collide often (case and accent variants).
TEST(Rebuild, AgreesWithAStraightforwardMergeSortAndSearch) {
  // The fixed seed repeats the same lists on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // The long parts make names that agree on their first two dozen bytes and differ after.
  const char* parts[] = {"Cão",
                         "cao",
                         "CÃO",
                         "Ação",
                         "acao",
                         "Globo",
                         "GLOBO",
                         "Sport",
                         "ESPN",
                         "Notícia",
                         "Kids",
                         "Zé",
                         "ze",
                         "Filme",
                         "Série",
                         "news",
                         "Documentários Internacionais",
                         "documentarios internacionais"};
  // Two of the 18 parts make 324 possible spellings, so 1500 catalogue channels are bound to
  // repeat names, and folding merges still more of them.
  const size_t part_count = std::size(parts);
  auto random_list = [&](size_t count, const char* prefix) {
    ChannelList out;
    for (size_t i = 0; i < count; ++i) {
      std::string name = std::string(parts[rng() % part_count]) + " " + parts[rng() % part_count];
      std::optional<std::string> category;
      // About a quarter of the channels get a category of their own, either a ranked one or the
      // unknown "Própria"; the rest have it derived from the name. This exercises both paths of
      // the sort and the search.
      if (rng() % 4 == 0) category = std::string(rng() % 2 ? "Esportes" : "Própria");
      // Prefix and counter make each address unique, so a source that lands in the wrong row or
      // the wrong order can be told apart.
      out.push_back(channel(name, {std::string(prefix) + std::to_string(i)}, category));
    }
    return out;
  };
  LiveChannelList list;
  list.catalogue = random_list(1500, "http://c/");
  list.extra = random_list(700, "http://e/");
  list.user_list = random_list(700, "http://u/");
  list.favourites = {"Globo Kids", "ze Zé", "Cão cao"};
  list.restricted_enabled = true;  // nothing here is adult, so the catalogue stays whole
  catalogo::rebuild_channel_list(list, nullptr, nullptr);

  // The whole catalogue goes in unmerged, repeated names included, because only later lists join
  // existing channels.
  ChannelList expected = list.catalogue;
  for (const ChannelList* extra : {&list.extra, &list.user_list}) {
    for (const ChannelEntry& e : *extra) {
      // Takes the first match in list order. The expected list grows as it goes, so an entry can
      // also join one added earlier from the same extra list.
      auto same = std::find_if(expected.begin(), expected.end(), [&](const ChannelEntry& c) {
        return base::fold_text(c.name()) == base::fold_text(e.name());
      });
      if (same == expected.end()) {
        expected.push_back(e);
      } else {
        same->sources.insert(same->sources.end(), e.sources.begin(), e.sources.end());
      }
    }
  }
  // Must be stable: channels that compare equal keep the merge order of catalogue, then extra,
  // then user list.
  std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
    return catalogo::channel_sort_less(list.favourites, a, b);
  });
  ASSERT_EQ(list.channels, expected);
  // The rows' own copy of the names (what finds the playing channel after the next rebuild).
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(list.channels.name(i), expected[i].name()) << i;

  // The order of the texts matters. "c", "ca", "cao" and "cao g" each extend the one before and
  // can narrow cached rows, while "z" after "zé" must widen again.
  for (const char* text :
       {"c", "ca", "cao", "cao g", "esp", "espo", "PROP", "zé", "z", "news", "x"}) {
    // The matcher compares text that is already folded, so all three arguments are folded here;
    // the cached search takes the raw text and folds it itself.
    const std::string folded = base::fold_text(text);
    std::vector<size_t> naive;
    for (size_t i = 0; i < expected.size(); ++i)
      if (catalogo::match_channel_search(
              folded, base::fold_text(expected[i].name()),
              base::fold_text(catalogo::channel_category_name(expected[i]))))
        naive.push_back(i);
    EXPECT_EQ(*catalogo::filter_channels_by_search(list, text), naive) << text;
  }
}

TEST(Search, MatchChannelSearch) {
  EXPECT_TRUE(catalogo::match_channel_search("", "x", "y"));
  EXPECT_TRUE(catalogo::match_channel_search("lob", "globo", "tv aberta"));
  // The text is found only in the category, which counts as much as the name, and a match anywhere
  // inside is enough.
  EXPECT_TRUE(catalogo::match_channel_search("abert", "globo", "tv aberta"));
  EXPECT_FALSE(catalogo::match_channel_search("sbt", "globo", "tv aberta"));
}

}  // namespace
