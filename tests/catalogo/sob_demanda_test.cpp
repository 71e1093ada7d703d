// The on-demand parsers, names and the protected cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "apoio/apoio.h"
#include "catalogo/servidores_desativados.h"
#include "catalogo/sob_demanda.h"

namespace {

using namespace catalogo;
namespace fs = std::filesystem;

// Checks the on-demand code with no service running: the tab-separated parsers, link expansion,
// file naming and the protected cache on disk. The parsers take text, plus the base list where
// links are numbered, and return values that can be compared whole, so one input mixes good and
// malformed lines to show which are dropped and which are kept with defaults. The cache tests work
// in a temporary data folder, through the same write and read calls the index text relies on. The
// disabled-server set is shared state, so the test that fills it also resets it.
TEST(VodParsers, IndexLinesAndBases) {
  auto idx = parse_index_text(
      "base:  3  A/ \nbase:A/\nA\t120\nA\t120\t\nB\tx9\tq\nC\t+7\tq\n\t5\tq\r\nD\t+\tq\n");
  EXPECT_EQ(idx.bases, std::vector<std::string>{"A/"});
  EXPECT_EQ(idx.entries, (std::vector<VodIndexEntry>{{"A", 120}, {"B", 0}, {"C", 7}, {"D", 0}}));
}

TEST(VodParsers, SearchListAndSeriesList) {
  // Three fields are required, so "X\tf" is dropped, as is the line with a blank name. The same
  // title may appear as a film and as a series; the date is optional.
  auto s = parse_search_list("Duna\tf\tD\nDuna\ts\tD\t2021-10-21\nX\tf\n\tf\tD\n");
  EXPECT_EQ(
      s, (std::vector<SearchEntry>{{"Duna", "D", "", false}, {"Duna", "D", "2021-10-21", true}}));
  // A count that isn't a number becomes 0 and keeps the line ("x" gives 0, "+2" gives 2), but a
  // line of three fields is dropped.
  auto series = parse_series_list("Dark\tLeg\t3\t26\nOutra\t\tx\t+2\nCurta\ta\t1\n");
  EXPECT_EQ(series, (std::vector<SeriesEntry>{{"Dark", "Leg", 3, 26}, {"Outra", "", 0, 2}}));
}

TEST(VodParsers, TitleSheets) {
  auto idx = build_title_sheet_index(
      "capa:  http://c/ \ns\tDark\t0\tp.jpg\tDrama\nf\tX\t70\t \tAção, ,Drama\n# f\tY\t1\ta\tb\n"
      "s\tOutra\t70\t\t\nf\tX2\t70\tq.jpg\t\nS\tZ\t71\t\t\n");
  EXPECT_EQ(idx.cover("s|Dark"), "http://c/p.jpg");
  // Id 0 counts as no id, though the same line still records its cover.
  EXPECT_FALSE(idx.id("s|Dark"));
  EXPECT_EQ(idx.id("f|X"), 70u);
  EXPECT_FALSE(idx.cover("f|X"));
  EXPECT_EQ(idx.genres_of("f|X"), (std::vector<std::string_view>{"Ação", "Drama"}));
  EXPECT_EQ(idx.genres, (std::vector<std::string>{"Ação", "Drama"}));
  EXPECT_EQ(idx.title_of(70), "X") << "the first line naming an id wins";
  // Series ids are stored negated, so film 70 ("X") and series 70 ("Outra") don't collide in the
  // lookup by id.
  EXPECT_EQ(idx.title_of(-70), "Outra");
  EXPECT_EQ(idx.title_of(71), "Z") << "only a lower-case s negates";
  EXPECT_FALSE(idx.title_of(-71));
  EXPECT_FALSE(idx.id("f|Y"));
  // The lookup ignores a trailing year, so "X (1999)" finds the sheet of "X".
  EXPECT_EQ(lookup_title_metadata_id(idx, "X (1999)", false), 70u);
  EXPECT_FALSE(lookup_title_cover(idx, "Outra", true)) << "a blank cover path records nothing";
  EXPECT_FALSE(lookup_title_cover(idx, "Dark", false));
  // An empty genre means no filter, so even a title without a sheet passes; a given genre has to
  // match a whole name, which is why "Dram" fails below.
  EXPECT_TRUE(title_sheet_index_contains(idx, "Ninguém", false, ""));
  EXPECT_TRUE(title_sheet_index_contains(idx, "X", false, "Drama"));
  EXPECT_FALSE(title_sheet_index_contains(idx, "X", false, "Dram"));
}

// A title named again: a later non-blank cover, valid id or non-empty genre list replaces
// the earlier one, each on its own; a new "capa:" line applies from there on; only the fifth
// field holds genres, and a line of four fields records nothing.
TEST(VodParsers, TitleSheetsLaterLinesAndPrefixes) {
  auto idx = build_title_sheet_index(
      "capa:http://a/\r\nf\tUm título bem longo\t5\tx.jpg\tDrama\r\ncapa:http://b/\n"
      "f\tUm título bem longo\t6\ty.jpg\t\textra\nf\tUm título bem longo\tx\t \tTerror,Drama,"
      "Terror,\ns\tY\t4294967296\tz.jpg\tAção\nf\tW\t7\tw.jpg\n\nf\tV\t+8\tv.jpg\tDrama\tZen");
  const std::string x = "f|Um título bem longo";
  EXPECT_EQ(idx.size(), 3u) << "the four-field line and the blank line make no sheet";
  EXPECT_EQ(idx.cover(x), "http://b/y.jpg");
  // The id 4294967296 is 2^32, one past the largest 32-bit value. Only the id is discarded; the
  // cover and genre of that line are still recorded.
  EXPECT_EQ(idx.cover("s|Y"), "http://b/z.jpg");
  EXPECT_EQ(idx.cover("f|V"), "http://b/v.jpg");
  EXPECT_FALSE(idx.cover("f|W"));
  // The third line for this title has the id "x" and a blank cover, so the 6 and y.jpg of the
  // second line survive while its genres are taken.
  EXPECT_EQ(idx.id(x), 6u);
  EXPECT_FALSE(idx.id("s|Y")) << "an id past 32 bits records nothing";
  EXPECT_EQ(idx.id("f|V"), 8u);
  // An id replaced later still leads back to its title, so both 5 and 6 resolve.
  EXPECT_EQ(idx.title_of(5), "Um título bem longo");
  EXPECT_EQ(idx.title_of(6), "Um título bem longo");
  EXPECT_EQ(idx.title_of(8), "V");
  EXPECT_FALSE(idx.title_of(7));
  using Genres = std::vector<std::string_view>;
  // A title's own list keeps repeats and file order, and the trailing comma adds nothing. The
  // overall list further down holds each genre once, sorted.
  EXPECT_EQ(idx.genres_of(x), (Genres{"Terror", "Drama", "Terror"}));
  EXPECT_EQ(idx.genres_of("s|Y"), (Genres{"Ação"}));
  EXPECT_EQ(idx.genres_of("f|V"), (Genres{"Drama"}));
  EXPECT_EQ(idx.genres, (std::vector<std::string>{"Ação", "Drama", "Terror"}));
}

TEST(VodParsers, LinkExpansion) {
  // With these bases "1:f/x" takes the second address and gains ".mp4" because it has no
  // extension, while "0:a.mkv" keeps its own. Full links pass unchanged. A number with no base,
  // such as 7, or a prefix that isn't a number drops just that link.
  const std::vector<std::string> bases{"http://a/", "http://b/"};
  struct Case {
    const char* list;
    std::vector<std::string> want;
  } cases[] = {
      {"1:f/x,https://w/v.m3u8,0:a.mkv,7:z",
       {"http://b/f/x.mp4", "https://w/v.m3u8", "http://a/a.mkv"}},
      {"0:serie/ep1", {"http://a/serie/ep1.mp4"}},
      {"0:serie/ep1.m3u8", {"http://a/serie/ep1.m3u8"}},
      {" 1 :x", {"http://b/x.mp4"}},
      {"0: y", {"http://a/ y.mp4"}},  // the path is not trimmed
      {"semdois,x:1,+0:p", {"http://a/p.mp4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_link_list(c.list, bases), c.want) << c.list;
  EXPECT_EQ(expand_link_list("0:a,http://h/x", {}), std::vector<std::string>{"http://h/x"});
}

TEST(VodParsers, FilmsPageDropsEmptyVersionsAndFilms) {
  // Sources are filtered during parsing, so the set must be in place before the call. "Zorro"
  // loses its "leg" version and "Só off" its only source, which removes the whole film.
  reset_disabled_servers_for_tests(std::set<std::string>{"off.tv"});
  auto films = parse_films_page(
      "Zorro\tdub=0:z\tsem-igual\tleg=http://off.tv/x\nSó off\tdub=http://off.tv/y\n\tdub=0:q\n",
      true, {"http://a/"});
  // Reset before the assertions: a failing ASSERT leaves the test at once and would keep off.tv
  // disabled for later tests.
  reset_disabled_servers_for_tests();
  ASSERT_EQ(films.size(), 1u);
  EXPECT_EQ(films[0], (FilmEntry{"Zorro", {{"dub", {"http://a/z.mp4"}}}, true}));
}

TEST(VodParsers, FoldedSortIsStable) {
  std::vector<FilmEntry> f(4);
  // "Árvore" and "arvore" fold to the same key, so they must come out in the order they went in.
  for (size_t i = 0; const char* n : {"Zorro", "Árvore", "avião", "arvore"}) f[i++].name = n;
  sort_films_by_folded_title(f);
  std::vector<std::string> names;
  for (auto& e : f) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Árvore", "arvore", "avião", "Zorro"}));
}

TEST(VodParsers, SeasonFileTakesOnlyTheFirstMatchingSection) {
  const std::vector<std::string> bases{"http://a/"};
  const char* text =
      "1\t1\tx\t0:antes\n@Dark\tDublado\n1\t1\tdub\t0:d\n@Dark\tLegendado\n2\t1\tdub\t0:a\n"
      "1\t3\tdub\t0:b\n1\t3\tleg\t0:c\nx\t+2\tv\t0:e\n1\t4\tv\t9:sem-base\n1\t5\n"
      "@Dark\tLegendado\n9\t9\tdepois\t0:f\n";
  // Only the first "Legendado" section counts: lines before a header, the "Dublado" section and
  // the repeated section with 9/9 are ignored. In it, the season "x" reads as 0 and so sorts
  // first, "9:sem-base" leaves its episode without a link and drops it, and "1\t5" is too short.
  auto eps = parse_season_file(text, SeriesEntry{"Dark", "Legendado"}, bases);
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> got;
  for (auto& e : eps) got.emplace_back(e.season, e.episode, e.version);
  EXPECT_EQ(got, (decltype(got){{0, 2, "v"}, {1, 3, "dub"}, {1, 3, "leg"}, {2, 1, "dub"}}));
  // A header without a second field matches a series whose second field is empty.
  EXPECT_EQ(parse_season_file("@Dark\n1\t1\tv\t0:a\n", SeriesEntry{"Dark", ""}, bases).size(), 1u);
  EXPECT_TRUE(parse_season_file("@Dark\n1\t1\tv\t0:a\n", SeriesEntry{"Dark", ""}, {}).empty())
      << "numbered links need the base addresses";
}

TEST(VodParsers, SectionList) {
  // Each header starts its own series, so the two "Naruto" sections stay apart. The last number in
  // the entry counts the episodes kept: 2 and 1. "Vazio" is dropped because its one link names a
  // base that doesn't exist.
  auto s = parse_section_list(
      "1\t1\tv\t0:antes\n@Naruto\tDub\n1\t1\tv\t0:a\n1\t2\tv\t0:b\n@Vazio\n1\t1\tv\t7:x\n"
      "@Naruto\n2\t1\tv\t0:c\n",
      {"http://a/"});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].series, (SeriesEntry{"Naruto", "Dub", 0, 2}));
  EXPECT_EQ(s[1].series, (SeriesEntry{"Naruto", "", 0, 1}));
  EXPECT_EQ(s[1].episodes[0].urls, std::vector<std::string>{"http://a/c.mp4"});
}

TEST(VodParsers, Highlights) {
  // Entries before the first "fila" and rows left without entries are dropped. The kind is the
  // first byte of the line, untrimmed, so " f" gives ' ', and an empty kind becomes 'f'. "capa:"
  // applies only to later lines: p.jpg stays bare while q.jpg gets the prefix.
  auto rows = parse_highlights(
      "f\tAntes\tA\nfila\tVazia\nfila\t Novos \r\n# c\n\n f\tUm\tA\n"
      "s\tDois\t\tLeg\tp.jpg\ncapa: http://i/\n\tTres\tB\t\tq.jpg\nx\ty\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Novos");
  EXPECT_EQ(rows[0].entries,
            (std::vector<HighlightEntry>{{"Um", "A", "", "", ' '},
                                         {"Dois", "", "Leg", "p.jpg", 's'},
                                         {"Tres", "B", "", "http://i/q.jpg", 'f'}}));
}

TEST(VodNames, KeysAndCacheNames) {
  struct Case {
    const char* key;
    const char* remote;
    const char* cache;  // null: not cached
  } cases[] = {
      {"A", "filmes-A.txt", "filmes-A.txt"},
      {"#", "filmes-%23.txt", "filmes-hash.txt"},
      {"A#", "filmes-A%23.txt", "filmes-Ahash.txt"},
      {"a b", "filmes-a%20b.txt", "filmes-a%20b.txt"},
      {"../x", "filmes-..%2Fx.txt", nullptr},
      {"a/b", "filmes-a%2Fb.txt", nullptr},
      {"a?b", "filmes-a%3Fb.txt", nullptr},
      {"a\\b", "filmes-a%5Cb.txt", nullptr},
  };
  for (const auto& c : cases) {
    // The remote name escapes the key for the URL, where a raw "#" or "?" would end the path. A
    // key holding a path separator or "?" gets no cache name, so its file can be downloaded but
    // not stored.
    auto n = vod_file_name("filmes-", c.key, ".txt");
    EXPECT_EQ(n.remote, c.remote) << c.key;
    if (c.cache)
      EXPECT_EQ(n.cache, std::optional<std::string>(c.cache)) << c.key;
    else
      EXPECT_FALSE(n.cache) << c.key;
  }
  EXPECT_FALSE(vod_cache_name(".."));
  EXPECT_FALSE(vod_cache_name("."));
  // The explicit length keeps the NUL inside the view; a plain literal would end at "a" and be an
  // acceptable name.
  EXPECT_FALSE(vod_cache_name(std::string_view("a\0b", 3)));
}

class ProtectedCache : public ::testing::Test {
 protected:
  apoio::DataFolderScope scope_;
  // Initialised after scope_, so that vod_cache_dir() already resolves inside the temporary data
  // folder.
  fs::path path_ = vod_cache_dir() / "busca.txt";
};

TEST(VodCacheFolder, PrivateWhateverTheUmask) {
  apoio::DataFolderScope scope;
  // Removing the data folder makes the calls below create every level themselves, under a umask
  // that would otherwise allow 0755.
  fs::remove_all(scope.data_folder());
  const mode_t old = ::umask(022);
  const fs::path dir = vod_cache_dir();
  write_protected_cache(scope.data_folder() / "vod" / "sub" / "x.txt", "y");
  ::umask(old);
  for (const fs::path& p : {scope.data_folder(), dir, dir / "sub"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask 07777 also covers the set-id and sticky bits, so the mode has to be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
}

TEST_F(ProtectedCache, RoundTripMigrationAndOtherKey) {
  write_protected_cache(path_, "linha\n");
  EXPECT_EQ(apoio::read_all(path_).substr(0, 4), "QRV1");
  EXPECT_EQ(read_protected_cache(path_), "linha\n");

  apoio::write_all(path_, "antigo");
  EXPECT_EQ(read_protected_cache(path_), "antigo");
  EXPECT_EQ(apoio::read_all(path_).substr(0, 4), "QRV1") << "a plain file is rewritten protected";
  EXPECT_EQ(read_protected_cache(path_), "antigo");

  // The header marks the file as protected, so content that can't be opened gives nothing instead
  // of being returned as plain text.
  apoio::write_all(path_, "QRV1lixo-de-outra-chave");
  EXPECT_FALSE(read_protected_cache(path_));
  // With no header the file could pass for an old plain one, but these bytes are not valid UTF-8,
  // so it is rejected.
  apoio::write_all(path_, "\xff\xfe");
  EXPECT_FALSE(read_protected_cache(path_));
  for (const auto& e : fs::directory_iterator(path_.parent_path()))
    EXPECT_EQ(e.path().filename(), "busca.txt") << "no temporary left behind";
}

// With no protection key to be had, no outdated cache stays behind.
TEST_F(ProtectedCache, AProtectionFailureDeletesTheCache) {
  write_protected_cache(path_, "antigo");
  ASSERT_TRUE(fs::exists(path_));
  // No folder can be created beneath a regular file, so using one as XDG_CONFIG_HOME makes the key
  // unavailable for the second write.
  const fs::path not_a_folder = scope_.root() / "arquivo";
  apoio::write_all(not_a_folder, "x");
  apoio::EnvScope env{{"XDG_CONFIG_HOME", not_a_folder.string()}};
  write_protected_cache(path_, "novo");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ProtectedCache, FreshnessNeverFallsBackToAStaleCopy) {
  // The data service is not configured: every download fails.
  auto set_age = [&](int64_t seconds) {
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = std::time(nullptr) - seconds;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), t, 0), 0);
  };
  const VodFileName name{"busca.txt", "busca.txt"};
  write_protected_cache(path_, "x");
  // The limit is six hours, and exactly six is already stale: 5 h 59 min is served from disk,
  // while 6 h needs a download, which fails here and gives nothing.
  set_age(5 * 3600 + 59 * 60);
  EXPECT_EQ(get_index_text(name), "x");
  set_age(6 * 3600);
  EXPECT_FALSE(get_index_text(name));
  set_age(-600);
  EXPECT_FALSE(get_index_text(name)) << "a future time counts as stale";
  // Reading a plain file rewrites it in protected form, which would renew its modification time,
  // so the seven hours must still count after that.
  apoio::write_all(path_, "plano");
  set_age(7 * 3600);
  EXPECT_FALSE(get_index_text(name)) << "the migration must not make an old file fresh";
}

}  // namespace
