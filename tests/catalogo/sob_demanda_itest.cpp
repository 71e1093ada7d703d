// The on-demand loaders against the local fixture service, counted from its request log.
#include <gtest/gtest.h>

#include <filesystem>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "catalogo/sob_demanda.h"

namespace {

using namespace catalogo;
namespace fs = std::filesystem;

// Runs the on-demand loaders end to end: they download from a fixture service that serves a
// temporary folder and cache under a scoped data folder, and the tests judge them by returned
// values, files on disk and the request log. SetUp writes the served files, starts the service and
// points the configuration at it. A test whose links carry a base number must call load_vod_index
// first, because that call fills the base list. To change what the next download sees, tests
// rewrite files under vod_ or add a service rule.
class VodLoaders : public ::testing::Test {
 protected:
  void SetUp() override {
    vod_ = root_.path() / "mirror" / "vod";
    apoio::write_all(vod_ / "indice.txt", "base: 0 http://m/\nA\t2\tx\n#\t1\tx\n");
    apoio::write_all(vod_ / "busca.txt", "Zorro\tf\tA\nDark\ts\tA\t2017\n");
    apoio::write_all(vod_ / "fichas.txt", "s\tDark\t70\tp.jpg\tDrama\n");
    apoio::write_all(vod_ / "filmes-A.txt", "Zorro\tdub=0:z\nÁrvore\tdub=0:a\n");
    apoio::write_all(vod_ / "reservado-A.txt", "avião\tdub=0:v\n");
    apoio::write_all(vod_ / "series-A.txt", "Dark\tLeg\t1\t2\n");
    apoio::write_all(vod_ / "series-A-1.txt", "@Dark\tLeg\n1\t2\tv\t0:b\n1\t1\tv\t0:a\n");
    apoio::write_all(vod_ / "filmes-#.txt", "Hash\tdub=0:h\n");
    apoio::write_all(vod_ / "reservado-#.txt", "");
    apoio::write_all(vod_ / "series-#.txt", "");
    apoio::write_all(vod_ / "secoes" / "links-animes.txt", "@Naruto\n1\t1\tv\t0:n\n");
    apoio::write_all(vod_ / "destaques.txt", "fila\tNovos\nf\tZorro\tA\n");
    service_ = std::make_unique<apoio::FixtureService>(root_.path());
    base::Config c;
    c.data_service = service_->base();
    c.texts["pasta_secoes"] = "secoes";
    base::set_config_for_tests(c);
  }
  void TearDown() override { base::set_config_for_tests(base::Config{}); }

  // Paths are compared as logged, still percent-encoded: filmes-#.txt has to be counted as
  // filmes-%23.txt.
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : service_->requests())
      if (r["caminho"] == path) ++n;
    return n;
  }
  // The lambdas write into the fixture, so the sinks must not outlive the test. A sink that isn't
  // called leaves the value of the previous load in place.
  VodIndexSinks sinks() {
    return {[&](auto v) { index_ = std::move(v); }, [&](auto v) { search_ = std::move(v); },
            [&](auto v) { sheets_ = std::move(v); }};
  }

  apoio::DataFolderScope scope_;
  apoio::TempDir root_;
  fs::path vod_;
  // Built in SetUp after the files are written. Declared after root_, so it is destroyed first,
  // while the folder it serves still exists.
  std::unique_ptr<apoio::FixtureService> service_;
  std::vector<VodIndexEntry> index_;
  std::vector<SearchEntry> search_;
  std::optional<TitleSheetIndex> sheets_;
};

TEST_F(VodLoaders, IndexPurgesOnlyOnChangeAndKeepsTheSectionFolder) {
  load_vod_index(sinks());
  EXPECT_EQ(index_.size(), 2u);
  EXPECT_EQ(search_.size(), 2u);
  ASSERT_TRUE(sheets_);
  EXPECT_EQ(lookup_title_metadata_id(*sheets_, "Dark", true), 70u);
  const fs::path cache = vod_cache_dir();
  EXPECT_EQ(apoio::read_all(cache / "indice.txt").substr(0, 4), "QRV1");
  EXPECT_EQ(load_section_list(4).size(), 1u);
  EXPECT_TRUE(fs::exists(cache / "secoes" / "links-animes.txt"));

  load_vod_index(sinks());  // unchanged: the fresh search list stays, no new request
  EXPECT_EQ(count("/mirror/vod/busca.txt"), 1u);
  EXPECT_EQ(count("/mirror/vod/indice.txt"), 2u);

  // The new text has another base address and no "#" line, which makes it a changed index:
  // busca.txt is fetched again, while the section file stays.
  apoio::write_all(vod_ / "indice.txt", "base: 0 http://n/\nA\t2\tx\n");
  load_vod_index(sinks());
  EXPECT_EQ(count("/mirror/vod/busca.txt"), 2u) << "a changed index purges the cached files";
  EXPECT_TRUE(fs::exists(cache / "secoes" / "links-animes.txt"));
  EXPECT_EQ(base_urls_snapshot(), std::vector<std::string>{"http://n/"});
}

TEST_F(VodLoaders, BaseListsSortOnlyWithRestrictedShownAndUseTheCache) {
  load_vod_index(sinks());
  auto names = [](const std::vector<FilmEntry>& f) {
    std::vector<std::string> out;
    for (auto& e : f) out.push_back(e.name);
    return out;
  };
  // Without the restricted titles the order of the file is kept; with them both files are merged
  // and sorted by folded title, so "Árvore" sorts as "arvore", ahead of "avião".
  EXPECT_EQ(names(load_film_list("A", false)), (std::vector<std::string>{"Zorro", "Árvore"}));
  EXPECT_EQ(names(load_film_list("A", true)),
            (std::vector<std::string>{"Árvore", "avião", "Zorro"}));
  EXPECT_EQ(count("/mirror/vod/filmes-A.txt"), 1u) << "the second read comes from the cache";
  auto series = load_series_list("A");
  ASSERT_EQ(series.size(), 1u);
  auto eps = load_season_file("A", series[0]);
  ASSERT_EQ(eps.size(), 2u);
  // The season file lists episode 2 first, so finding link "a" here shows that episodes are
  // sorted.
  EXPECT_EQ(eps[0].urls, std::vector<std::string>{"http://m/a.mp4"});

  EXPECT_EQ(load_film_list("#", true).size(), 1u);
  load_series_list("#");
  for (const char* p : {"filmes-%23.txt", "reservado-%23.txt", "series-%23.txt"})
    EXPECT_EQ(count(std::string("/mirror/vod/") + p), 1u) << p;
  EXPECT_TRUE(fs::exists(vod_cache_dir() / "filmes-hash.txt"));

  EXPECT_TRUE(load_film_list("nada", false).empty()) << "a 404 page gives an empty list";
}

TEST_F(VodLoaders, UnsafeKeysAreRequestedButNeverCached) {
  // Each key would be unsafe as a local file name. Joined to the prefix, "../x" names x.txt inside
  // a folder called "filmes-..", so the served files stay below vod_.
  for (const char* key : {"../x", "a/b", "a?b", "..", "a\\b"}) {
    // The service decodes the path, so these files answer.
    apoio::write_all(vod_ / (std::string("filmes-") + key + ".txt"), "F\tdub=http://h/f\n");
    EXPECT_EQ(load_film_list(key, false).size(), 1u) << key;
    EXPECT_EQ(count("/mirror/vod/filmes-" + index_file_key(key) + ".txt"), 1u) << key;
  }
  const fs::path vod = vod_cache_dir();
  size_t files = 0;
  // The walk starts at the parent of the cache folder, so that a file written one level up by a
  // ".." key would be found too.
  for (const auto& e : fs::recursive_directory_iterator(vod.parent_path())) {
    if (e.is_regular_file() && e.path().parent_path() == vod) ++files;
    EXPECT_TRUE(e.path() == vod || e.path().parent_path() == vod) << e.path();
  }
  EXPECT_EQ(files, 0u);
}

TEST_F(VodLoaders, HighlightsKeepADayAndFallBackToTheOldCopy) {
  auto copy = scope_.data_folder() / "destaques.txt";
  EXPECT_EQ(load_highlights().size(), 1u);
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(load_highlights().size(), 1u);
  EXPECT_EQ(count("/mirror/vod/destaques.txt"), 1u);
  // A copy aged 24 hours is already stale: the loader asks again, which makes the second request
  // counted below, and uses the old copy only because that request fails.
  fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24));
  service_->rule({{"caminho", "/mirror/vod/destaques.txt"}, {"status", 500}});
  EXPECT_EQ(load_highlights().size(), 1u) << "the stale copy when the service fails";
  EXPECT_EQ(count("/mirror/vod/destaques.txt"), 2u);
  fs::remove(copy);
  EXPECT_TRUE(load_highlights().empty());
}

TEST_F(VodLoaders, SectionListsNeedTheFolderSettingAndFallBackToTheCache) {
  load_vod_index(sinks());
  EXPECT_EQ(load_section_list(4).size(), 1u);
  service_->rule({{"caminho", "/mirror/vod/secoes/links-animes.txt"}, {"status", 500}});
  EXPECT_EQ(load_section_list(4).size(), 1u) << "the cache of any age";
  // Section 5 has neither a served file nor a cached one, so there is nothing to fall back to.
  EXPECT_TRUE(load_section_list(5).empty());
  base::Config c;
  c.data_service = service_->base();
  // A folder setting that climbs out with ".." is refused before any request, and the cached list
  // of section 4 isn't used either.
  c.texts["pasta_secoes"] = "../fora";
  base::set_config_for_tests(c);
  const size_t before = service_->requests().size();
  EXPECT_TRUE(load_section_list(4).empty());
  EXPECT_EQ(service_->requests().size(), before);
}

}  // namespace
