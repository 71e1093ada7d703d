// The guard's places under one machine's flood: a live channel of another server on the
// user's road keeps fetching its segments and playing while one machine, under a spelling
// per request (its address's forms and names the resolver gives its address), asks for every
// place the guard has and holds what it gets with a server that never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/servidor_mudo.h"
#include "apoio/tela_virtual.h"
#include "base/configuracao.h"
#include "mpv/janela_teste.h"
#include "mpv/player_quieto.h"
#include "mpv/relogio_parado.h"
#include "plataforma/rede.h"
#include "rede/proxy_guardado.h"

namespace {

using namespace teste_mpv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts every segment request since the service started, repeats included, so a caller wanting a
// span of time must subtract an earlier count.
size_t segments_asked(const apoio::FixtureService& live) {
  size_t n = 0;
  for (const auto& r : live.requests()) n += r["caminho"].get<std::string>().ends_with(".ts");
  return n;
}

TEST(GuardUnderFlood, AnotherServersLiveChannelPlaysOn) {
  base::Config cfg;
  cfg.hwdec = "no";
  base::set_config_for_tests(cfg);
  apoio::DataFolderScope data;
  apoio::TempDir media;
  apoio::VirtualDisplay display{"1280x720x24"};
  fs::create_directories(media.path() / "ao-vivo");
  // Forty 1-s segments, well beyond the 2 s of settling and 12 s of flood that the test sits
  // through.
  ffmpeg_hls({"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=40", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100:duration=40"},
             media.path() / "ao-vivo" / "c-%03d.ts", media.path() / "ao-vivo" / "c.m3u8");
  apoio::FixtureService live(media.path(), "/ao-vivo/", "127.0.0.2");
  apoio::SilentServer mute;
  auto gui = std::make_unique<GuiThread>();
  mpv::PlayerRef watched = make_quiet_player(*gui);
  ASSERT_TRUE(watched);
  gui->paint(
      [p = watched](ImDrawList* dl, mpv::VideoRect r) { mpv::add_single_screen_video(dl, p, r); });
  const std::string url = live.url("/ao-vivo/c.m3u8");
  gui->run(
      [&] { mpv::loadfile_with_options(*watched, url, url, std::nullopt, std::nullopt, {}, {}); });
  ASSERT_TRUE(wait_for_event(*watched, mpv::PlayerEvent::Started, std::chrono::seconds(30)));
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string own = users->substr(0, users->find('/'));
  const auto guard_port = static_cast<uint16_t>(std::stoi(own.substr(own.find(':') + 1)));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the channel settles into its reloads

  std::vector<std::string> spellings = {
      "127.0.0.1", "0x7f000001",         "2130706433",      "127.1",     "0177.0.0.1",
      "127.0.1",   "[::ffff:127.0.0.1]", "[::FFFF:7f00:1]", "localhost", "LOCALHOST"};
  // Made-up names fill the list up to the guard's total, so a guard that counted each spelling as
  // its own origin could give every place away.
  for (int i = 0; spellings.size() < rede::kProxyPlaces.total; ++i)
    spellings.push_back("m" + std::to_string(i) + ".localhost");
  const size_t segments_before = segments_asked(live);
  PlayWatch watch(*watched);
  std::vector<int> flood;
  for (const auto& host : spellings) {
    auto fd = plataforma::connect_tcp("127.0.0.1", guard_port);
    ASSERT_TRUE(fd);
    flood.push_back(*fd);
    ASSERT_TRUE(plataforma::write_all(*fd, "GET " + users->substr(own.size()) + "/g/http/" + host +
                                               ":" + std::to_string(mute.port()) +
                                               "/x.ts HTTP/1.1\r\nHost: " + own + "\r\n\r\n"));
  }
  // Longer than the player's buffer of a live channel (a few one-second segments).
  std::this_thread::sleep_for(std::chrono::seconds(12));
  // Both counts are taken while the flood's sockets are still open; closing them first would let
  // the places go.
  const size_t held = mute.open();
  const size_t segments = segments_asked(live) - segments_before;
  watch.stop();
  std::printf(
      "flood of %zu spellings held %zu places; the live channel fetched %zu segments in "
      "12 s and stood still at most %lld ms\n",
      flood.size(), held, segments, static_cast<long long>(watch.longest().count()));
  EXPECT_LE(held, rede::kProxyPlaces.per_origin);
  // Twelve seconds of 1-s segments is about 12 requests in real time; 8 leaves room for a slow
  // machine but not for a channel cut off from the guard.
  EXPECT_GE(segments, 8u);
  EXPECT_LT(watch.longest(), std::chrono::seconds(4)) << "the live channel stood still";
  EXPECT_NE(mpv::get_property_string(*watched, "idle-active"), "yes");

  for (int fd : flood) plataforma::close_socket(fd);
  // The guard notices the closed clients in its own time, so the count of held connections is
  // polled for up to 10 s before it must be zero.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (mute.open() > 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mute.open(), 0u);
  // The painter holds its own copy of the player reference, so it is dropped first; the reset on
  // the GUI thread then releases the test's last one.
  gui->paint(nullptr);
  gui->run([&] { watched.reset(); });
}

}  // namespace
