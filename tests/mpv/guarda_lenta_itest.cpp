// The guard against servers that trickle their lists: a live channel on the user's road keeps
// playing while a second player tunes a trickling list a hundred times and a client that
// never gives up asks another trickling server for more places than one origin gets; then
// the guard's threads and the process's descriptors come back to where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "base/configuracao.h"
#include "mpv/janela_teste.h"
#include "mpv/player_quieto.h"
#include "mpv/relogio_parado.h"
#include "plataforma/rede.h"
#include "rede/proxy_caminho.h"
#include "rede/proxy_guardado.h"

namespace {

using namespace teste_mpv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An HLS server that answers every request with a list's head, then one byte a second for
// ever; it notices within 100 ms when a client has gone, and counts who is still there. It
// listens on a loopback address of its own: the guard shares its places out by machine.
class TricklingServer {
 public:
  explicit TricklingServer(std::string address) : address_(std::move(address)) {
    auto l = plataforma::listen_tcp(address_, 0, nullptr);
    if (!l) throw std::runtime_error("trickling server: no listener");
    listener_ = *l;
    acceptor_ = std::thread([this] {
      while (auto c = plataforma::accept_connection(listener_.fd)) {
        (void)plataforma::write_all(c->fd,
                                    "HTTP/1.1 200 OK\r\nContent-Type: application/x-mpegurl\r\n"
                                    "\r\n#EXTM3U\n");
        std::lock_guard lock(mutex_);
        open_.push_back(c->fd);
        most_ = std::max(most_, open_.size());
      }
    });
    trickler_ = std::thread([this] {
      auto next_byte = Clock::now() + 1s;
      while (!stop_) {
        std::this_thread::sleep_for(100ms);
        const bool byte = Clock::now() >= next_byte;
        if (byte) next_byte += 1s;
        std::lock_guard lock(mutex_);
        std::erase_if(open_, [byte](int fd) {
          if (!plataforma::peer_left(fd) && (!byte || plataforma::write_all(fd, "#"))) return false;
          plataforma::close_socket(fd);
          return true;
        });
      }
    });
  }
  ~TricklingServer() {
    stop_ = true;
    plataforma::shutdown_listener(listener_.fd);
    acceptor_.join();
    trickler_.join();
    plataforma::close_socket(listener_.fd);
    for (int fd : open_) plataforma::close_socket(fd);
  }
  std::string url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(listener_.port) + path;
  }
  size_t open() {
    std::lock_guard lock(mutex_);
    return open_.size();
  }
  // The most clients held at once since the last call.
  size_t most_and_reset() {
    std::lock_guard lock(mutex_);
    return std::exchange(most_, open_.size());
  }

 private:
  const std::string address_;
  plataforma::Listener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> open_;  // guarded by mutex_
  size_t most_ = 0;        // guarded by mutex_
  std::thread acceptor_;
  std::thread trickler_;
};

size_t count_entries(const char* dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(GuardUnderTrickle, TheLiveChannelPlaysOnAndEverythingComesBack) {
  base::Config cfg;
  cfg.hwdec = "no";
  base::set_config_for_tests(cfg);
  apoio::DataFolderScope data;
  apoio::TempDir media;
  apoio::VirtualDisplay display{"1280x720x24"};
  fs::create_directories(media.path() / "ao-vivo");
  // Long enough that the fixture's live loop wraps (a short wait at its discontinuity) at
  // most once during the flood.
  ffmpeg_hls({"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=40", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100:duration=40"},
             media.path() / "ao-vivo" / "c-%03d.ts", media.path() / "ao-vivo" / "c.m3u8");
  apoio::FixtureService live(media.path(), "/ao-vivo/", "127.0.0.2");
  TricklingServer tuned("127.0.0.3");     // the channel tuned again and again
  TricklingServer stubborn("127.0.0.1");  // asked by a client that never gives up
  auto gui = std::make_unique<GuiThread>();
  auto make_player = [&] { return make_quiet_player(*gui); };
  auto load = [&](mpv::PlayerRef& p, const std::string& url) {
    gui->run([&] { mpv::loadfile_with_options(*p, url, url, std::nullopt, std::nullopt, {}, {}); });
  };
  mpv::PlayerRef watched = make_player();
  mpv::PlayerRef zapper = make_player();
  ASSERT_TRUE(watched && zapper);
  gui->paint(
      [p = watched](ImDrawList* dl, mpv::VideoRect r) { mpv::add_single_screen_video(dl, p, r); });
  load(watched, live.url("/ao-vivo/c.m3u8"));
  ASSERT_TRUE(wait_for_event(*watched, mpv::PlayerEvent::Started, 30s));
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const auto guard_port =
      static_cast<uint16_t>(std::stoi(users->substr(users->find(':') + 1, users->find('/'))));
  std::this_thread::sleep_for(2s);  // the live channel settles into its reloads
  const size_t threads_before = count_entries("/proc/self/task");
  const size_t fds_before = count_entries("/proc/self/fd");
  PlayWatch watch(*watched);

  // The stubborn client: more requests than one origin's share, each held open.
  std::vector<int> stubborn_fds;
  const std::string stubborn_target = stubborn.url("/lista.m3u8");
  const std::string stubborn_path =
      users->substr(users->find('/')) + "/g/http/" + stubborn_target.substr(7);
  for (size_t i = 0; i < rede::kProxyPlaces.per_origin + 6; ++i) {
    auto fd = plataforma::connect_tcp("127.0.0.1", guard_port);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(plataforma::write_all(
        *fd, "GET " + stubborn_path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(guard_port) +
                 "\r\n\r\n"));
    stubborn_fds.push_back(*fd);
  }
  const auto stubborn_sent = Clock::now();

  // A hundred tunes of the trickling list, one every 300 ms, each leaving the one before.
  size_t most_tuned = 0;
  for (int i = 0; i < 100; ++i) {
    load(zapper, tuned.url("/canal-" + std::to_string(i) + ".m3u8"));
    std::this_thread::sleep_for(300ms);
    most_tuned = std::max(most_tuned, tuned.most_and_reset());
  }
  mpv::run_command(*zapper, {"stop"});
  // The guard leaves a list the media library no longer waits for: the trickling server
  // sees one tune or two at a time, not one per tune.
  EXPECT_LE(most_tuned, 6u);

  // The stubborn client got its origin's share and 503 for the rest at once, then 502 for
  // each list that never came whole.
  size_t refused = 0, late = 0;
  for (int fd : stubborn_fds) {
    std::string reply;
    const auto until = stubborn_sent + rede::kGuardedAnswerDeadline + 20s;
    while (reply.find("\r\n\r\n") == std::string::npos &&
           plataforma::read_some(fd, reply, 4096, until) == plataforma::ReadResult::Data) {
    }
    if (reply.starts_with("HTTP/1.1 503 ")) ++refused;
    if (reply.starts_with("HTTP/1.1 502 ")) ++late;
    plataforma::close_socket(fd);
  }
  EXPECT_EQ(refused, 6u);
  EXPECT_EQ(late, rede::kProxyPlaces.per_origin);
  std::this_thread::sleep_for(5s);
  watch.stop();
  EXPECT_LT(watch.longest(), 10s) << "the live channel stood still";
  EXPECT_NE(mpv::get_property_string(*watched, "idle-active"), "yes");

  // Within a minute the guard's threads and the descriptors are back where they were.
  size_t threads = 0, fds = 0;
  const auto back_by = Clock::now() + 60s;
  do {
    std::this_thread::sleep_for(500ms);
    threads = count_entries("/proc/self/task");
    fds = count_entries("/proc/self/fd");
  } while ((threads > threads_before + 3 || fds > fds_before + 6) && Clock::now() < back_by);
  std::printf(
      "held at once: %zu tunes; refused %zu, late %zu; live still at most %lld ms; "
      "threads %zu -> %zu, descriptors %zu -> %zu\n",
      most_tuned, refused, late, static_cast<long long>(watch.longest().count()), threads_before,
      threads, fds_before, fds);
  EXPECT_LE(threads, threads_before + 3);
  EXPECT_LE(fds, fds_before + 6);
  EXPECT_EQ(tuned.open() + stubborn.open(), 0u);

  gui->paint(nullptr);
  gui->run([&] {
    watched.reset();
    zapper.reset();
  });
}

}  // namespace
