// The catalogue, user playlist and radio loaders against the local fixture service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <variant>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "base/configuracao.h"
#include "catalogo/catalogo_arquivo.h"
#include "catalogo/lista_canais.h"
#include "catalogo/radio.h"
#include "plataforma/protecao.h"

namespace {

using namespace std::chrono_literals;
using catalogo::CatalogueMessage;

// Cofre's only source carries a "chave" line, so the parser drops the channel and it never shows
// up in the expected names.
constexpr const char* kCatalogue =
    "# catálogo\ncanal: Globo\nfonte: http://s/globo\ncanal: ESPN\nfonte: http://s/espn\n"
    "canal: Cofre\nfonte: http://s/cofre\nchave: k\n";
constexpr const char* kRestricted = "canal: Noite\ncategoria: Adulto\nfonte: http://s/noite\n";
// GLOBO differs from the catalogue's Globo only in case, and the merged list must treat them as
// one channel.
constexpr const char* kExtra =
    "canal: GLOBO\nfonte: http://s/globo-extra\ncanal: Extra Um\nfonte: http://s/extra\n";
// One channel of its own and one shared with the catalogue; the "Filmes" group is stored under the
// app's category "Filmes e Séries".
constexpr const char* kUserPlaylist =
    "#EXTM3U\n#EXTINF:-1 group-title=\"Filmes\",Meu Filme\nhttp://u/filme\n"
    "#EXTINF:-1,Globo\nhttp://u/globo\n";

// Collects what workers send, from any thread.
template <typename T>
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> items;
  void push(T item) {
    // Notified under the lock: the test may destroy the inbox as soon as it wakes.
    std::lock_guard lock(m);
    items.push_back(std::move(item));
    cv.notify_all();
  }
  // The predicate is checked under the lock before waiting and after each wake, so items pushed
  // earlier count and spurious wakes do no harm. Returns false if fewer than n items have arrived
  // when the limit runs out.
  bool wait_for_count(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return items.size() >= n; });
  }
};

// Each test gets a data folder of its own for the caches and a local service that serves root_.
// Files a test writes under root_ later are served as well, as the radio test relies on.
class Loaders : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto m = root_.path() / "mirror";
    apoio::write_all(m / "catalogo.txt", kCatalogue);
    apoio::write_all(m / "restritos.txt", kRestricted);
    apoio::write_all(m / "catalogo-extra.txt", kExtra);
    apoio::write_all(root_.path() / "listas" / "minha.m3u", kUserPlaylist);
    service_ = std::make_unique<apoio::FixtureService>(root_.path());
    point_config_at(service_->base());
  }
  // The configuration is global to the process; resetting it keeps later tests from using the
  // address of a service that has stopped.
  void TearDown() override { base::set_config_for_tests(base::Config{}); }

  // Passing nullopt sets up the case of no configured data service.
  static void point_config_at(std::optional<std::string> base) {
    base::Config c;
    c.data_service = std::move(base);
    base::set_config_for_tests(c);
  }
  std::filesystem::path cache(std::string_view name) const { return scope_.data_folder() / name; }

  apoio::DataFolderScope scope_;
  apoio::TempDir root_;
  // Declared last, so it is destroyed first and the service ends before the folder it serves from
  // goes away.
  std::unique_ptr<apoio::FixtureService> service_;
};

// The function ending in _thread is the worker's body and runs here on the test's own thread. The
// sink has been called by the time it returns, so a plain vector without a lock is enough.
TEST_F(Loaders, CatalogueRefreshReplacesTheCacheThenSends) {
  std::vector<CatalogueMessage> sent;
  auto sink = [&](CatalogueMessage m) { sent.push_back(std::move(m)); };
  // An old cache with the right tag but a blob that cannot be opened; the refresh must replace it
  // all the same.
  apoio::write_all(cache("catalogo.txt"), "QRC1velho");
  catalogo::refresh_catalogue_file_thread(catalogo::kCatalogueFiles[0], sink);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<catalogo::CatalogueLoaded>(sent[0]));
  EXPECT_EQ(std::get<catalogo::CatalogueLoaded>(sent[0]).channels,
            catalogo::parse_catalogue_text(kCatalogue));
  // The file is the four-byte tag "QRC1" followed by the protected blob, hence substr(4);
  // protect_bytes with true turns the blob back into text.
  const std::string bytes = apoio::read_all(cache("catalogo.txt"));
  ASSERT_TRUE(bytes.starts_with("QRC1"));
  EXPECT_EQ(plataforma::protect_bytes(std::string_view(bytes).substr(4), true).value(), kCatalogue)
      << "the cache protects the text exactly as downloaded";

  catalogo::refresh_catalogue_file_thread(catalogo::kCatalogueFiles[2], sink);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<catalogo::ExtraChannelsLoaded>(sent[1]));
  // GLOBO and Extra Um: the message carries the list as parsed, and merging with the catalogue
  // happens only when it is applied.
  EXPECT_EQ(std::get<catalogo::ExtraChannelsLoaded>(sent[1]).channels.size(), 2u);
  // Only unique temporary names were used, and none is left behind.
  size_t files = 0;
  // Counts names by prefix rather than exactly, so a leftover temporary file named after its
  // target would raise the count above catalogo.txt and catalogo-extra.txt.
  for (const auto& e : std::filesystem::directory_iterator(scope_.data_folder()))
    files += e.path().filename().string().starts_with("catalogo") ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

// A download counts only if it succeeds and holds at least one usable channel. The status is
// decisive: a 500 is refused even though its body would parse.
TEST_F(Loaders, FailedOrEmptyDownloadLeavesTheCacheByteIdenticalAndSendsNothing) {
  const std::string previous = "QRC1conteúdo anterior";
  const struct {
    std::function<void()> arrange;
    const char* why;
  } cases[] = {
      {[&] {
         service_->rule({{"caminho", "/mirror/catalogo.txt"}, {"status", 404}});
       },
       "404"},
      {[&] {
         service_->rule({{"caminho", "/mirror/catalogo.txt"}, {"corpo", "# nada\ncanal: X\n"}});
       },
       "no channel in the download"},
      {[&] {
         service_->rule({{"caminho", "/mirror/catalogo.txt"},
                         {"status", 500},
                         {"corpo", "canal: A\nfonte: http://a\n"}});
       },
       "error status with a valid-looking body"},
      {[&] { point_config_at(std::nullopt); }, "no data service configured"},
  };
  for (const auto& c : cases) {
    // Each row starts from no rules, a working configuration and the old cache, and only then
    // arranges its own failure. Running arrange() earlier would have these lines undo it.
    service_->clear();
    point_config_at(service_->base());
    apoio::write_all(cache("catalogo.txt"), previous);
    c.arrange();
    size_t sent = 0;
    catalogo::refresh_catalogue_file_thread(catalogo::kCatalogueFiles[0],
                                            [&](CatalogueMessage) { ++sent; });
    EXPECT_EQ(sent, 0u) << c.why;
    EXPECT_EQ(apoio::read_all(cache("catalogo.txt")), previous) << c.why;
  }
}

// The file holds the playlist's address, not the playlist. Every way of not getting channels ends
// the same way, with no message at all rather than an empty one.
TEST_F(Loaders, UserPlaylistWorker) {
  const struct {
    std::string file;  // content of "m3u-personalizada.txt"; "<none>" = no file
    size_t channels;   // 0 = nothing sent
    const char* why;
  } cases[] = {
      {"  " + service_->url("/listas/minha.m3u") + " \n", 2, "address trimmed"},
      {"<none>", 0, "no file"},
      {"ftp://127.0.0.1/x", 0, "not http"},
      {service_->url("/listas/nao-existe.m3u"), 0, "404"},
      {service_->url("/mirror/catalogo.txt"), 0, "no channel in the playlist"},
  };
  for (const auto& c : cases) {
    // The data folder lasts for the whole test, so without this the "no file" row would find the
    // address left by the first row. Removing a file that does not exist is not an error.
    std::filesystem::remove(cache("m3u-personalizada.txt"));
    if (c.file != "<none>") apoio::write_all(cache("m3u-personalizada.txt"), c.file);
    std::vector<catalogo::ExtraChannelsLoaded> sent;
    catalogo::load_custom_m3u_thread(
        [&](catalogo::ExtraChannelsLoaded m) { sent.push_back(std::move(m)); });
    if (c.channels == 0) {
      EXPECT_TRUE(sent.empty()) << c.why;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.why;
    EXPECT_EQ(sent[0].origin, catalogo::ExtraListOrigin::UserPlaylist);
    ASSERT_EQ(sent[0].channels.size(), c.channels);
    // This is Meu Filme, whose group-title was "Filmes".
    EXPECT_EQ(sent[0].channels[0].category(), std::optional<std::string>("Filmes e Séries"));
  }
}

// Builds count valid "name|address" lines and a last line without a separator, which the parser
// must skip and not count towards the minimum.
std::string radio_list(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "Rádio " + std::to_string(i) + "|http://r/" + std::to_string(i) + "\n";
  return text + "linha ruim\n";
}

// Runs both sides of the limit: 9 stations send nothing and keep the old cache, 10 are sent and
// replace it.
TEST_F(Loaders, RadiosNeedTenToBeSentAndCached) {
  const std::string previous = "Antiga|http://antiga\n";
  for (int count : {9, 10}) {
    apoio::write_all(root_.path() / "mirror" / "vod" / "radios.txt", radio_list(count));
    apoio::write_all(cache("radios.txt"), previous);
    std::vector<catalogo::RadiosLoaded> sent;
    catalogo::load_radios_thread([&](catalogo::RadiosLoaded m) { sent.push_back(std::move(m)); });
    if (count == 9) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(apoio::read_all(cache("radios.txt")), previous);
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].radios.size(), 10u);
      // The cache receives the downloaded text, bad line included, not a rewritten list; reading
      // it back must then give the same ten stations.
      EXPECT_EQ(apoio::read_all(cache("radios.txt")), radio_list(10)) << "the text as downloaded";
      EXPECT_EQ(catalogo::load_radio_cache(), sent[0].radios);
    }
  }
}

// Copies each name into a string, because name() is only a view into the channel's own text.
std::vector<std::string> channel_names(const catalogo::LiveChannelList& list) {
  std::vector<std::string> out;
  for (const auto& c : list.channels) out.emplace_back(c.name());
  return out;
}

// Applies one message the way the App's message pump does.
void apply(catalogo::LiveChannelList& list, CatalogueMessage m) {
  std::visit(
      [&](auto&& msg) {
        using T = std::decay_t<decltype(msg)>;
        // The last branch takes ExtraChannelsLoaded from both origins, the catalogue's extra file
        // and the user's playlist; the origin inside the message tells them apart. A new message
        // type would also land there unless it gets its own branch.
        if constexpr (std::is_same_v<T, catalogo::CatalogueLoaded>)
          catalogo::apply_channel_list(list, std::move(msg.channels), false, nullptr, nullptr);
        else if constexpr (std::is_same_v<T, catalogo::RestrictedCatalogueLoaded>)
          catalogo::apply_channel_list(list, std::move(msg.channels), true, nullptr, nullptr);
        else
          catalogo::apply_extra_channels(list, std::move(msg), nullptr, nullptr);
      },
      std::move(m));
}

// The first run uses real worker threads, so messages may arrive in any order, yet the expected
// list is one fixed order. The second run has only the caches to work with.
TEST_F(Loaders, StartUpFillsTheListAndASecondRunWithTheServiceDownUsesTheCaches) {
  apoio::write_all(cache("m3u-personalizada.txt"), service_->url("/listas/minha.m3u"));
  Inbox<CatalogueMessage> inbox;

  catalogo::LiveChannelList first;
  first.restricted_enabled = true;
  catalogo::load_cached_channel_lists(first);
  catalogo::rebuild_channel_list(first, nullptr, nullptr);
  EXPECT_TRUE(first.channels.empty()) << "nothing cached yet";
  for (const auto& row : catalogo::kCatalogueFiles)
    catalogo::start_catalogue_refresh(row, [&](CatalogueMessage m) { inbox.push(std::move(m)); });
  catalogo::start_custom_m3u_loader(
      [&](catalogo::ExtraChannelsLoaded m) { inbox.push(std::move(m)); });
  // Four messages: one for each of the three catalogue files and one for the user's playlist.
  ASSERT_TRUE(inbox.wait_for_count(4, 20s));
  // Read without the lock, since each of the four loaders has delivered its message by now.
  for (auto& m : inbox.items) apply(first, std::move(m));
  EXPECT_EQ(channel_names(first),
            (std::vector<std::string>{"Globo", "Meu Filme", "ESPN", "Extra Um", "Noite"}));
  // Globo gathers the catalogue's source, then the extra list's, then the user's.
  ASSERT_EQ(first.channels[0].sources.size(), 3u);
  EXPECT_EQ(first.channels[0].sources[1].url, "http://s/globo-extra");
  EXPECT_EQ(first.channels[0].sources[2].url, "http://u/globo");

  // The service goes away. The user's playlist is not kept on disk (its address may carry
  // a password), so the second run matches the first without the user's channels.
  service_.reset();
  // Starts from an empty list, so whatever it shows must come from the files the first run's
  // workers stored.
  catalogo::LiveChannelList second;
  second.restricted_enabled = true;
  catalogo::load_cached_channel_lists(second);
  catalogo::rebuild_channel_list(second, nullptr, nullptr);
  // The workers' bodies run directly here, so any message sent with the service down is reported
  // before the comparison below.
  for (const auto& row : catalogo::kCatalogueFiles)
    catalogo::refresh_catalogue_file_thread(row,
                                            [&](CatalogueMessage) { ADD_FAILURE() << "sent"; });
  catalogo::load_custom_m3u_thread([&](catalogo::ExtraChannelsLoaded) { ADD_FAILURE() << "sent"; });

  // Rebuilding derives the channels again from the lists kept for each origin, so clearing the
  // user's list removes Meu Filme and also Globo's third source.
  first.user_list.clear();
  catalogo::rebuild_channel_list(first, nullptr, nullptr);
  EXPECT_EQ(second.channels, first.channels);
  EXPECT_EQ(channel_names(second),
            (std::vector<std::string>{"Globo", "ESPN", "Extra Um", "Noite"}));
}

}  // namespace
