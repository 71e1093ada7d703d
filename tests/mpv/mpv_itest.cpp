// Real playback through libmpv inside the window, under a private Xvfb: streams made with
// ffmpeg at test time, served by the fixture service.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "base/configuracao.h"
#include "base/interruptores.h"
#include "mpv/internos.h"
#include "mpv/janela_teste.h"
#include "mpv/opcoes.h"
#include "mpv/saida_som.h"
#include "rede/formas_guardadas.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_guardado.h"

namespace {

using namespace teste_mpv;
using mpv::PlayerEvent;
namespace fs = std::filesystem;

class PlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Config cfg;
    cfg.hwdec = "no";  // software decoding: no GPU under Xvfb
    base::set_config_for_tests(cfg);
  }

  mpv::PlayerRef make_player(mpv::UpscalingMode mode = mpv::UpscalingMode::Off) {
    mpv::PlayerRef p;
    gui->run([&] {
      auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mode, false,
                                         [] { janela::repaint_soon(); });
      ASSERT_TRUE(made) << made.error();
      p = *made;
      // No sound card here: libmpv would end every file with an audio-output error.
      mpv::set_property_string(*p, "ao", "null");
      EXPECT_FALSE(p->last_render_error()) << *p->last_render_error();
    });
    return p;
  }

  void release(mpv::PlayerRef& p) {
    gui->paint(nullptr);
    gui->run([&] { p.reset(); });
  }

  // A shown player playing `url` (a red picture), once the window shows it.
  mpv::PlayerRef play_red(const std::string& url) {
    auto player = make_player();
    show(player);
    load(player, url);
    EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
    EXPECT_TRUE(wait_for_picture(
        *gui, [](const janela::FrameImage& i) { return is_red(mean_colour(i, 200, 40, 440, 320)); },
        5s));
    return player;
  }

  void load(mpv::PlayerRef& p, const std::string& url, std::optional<fs::path> sub = std::nullopt,
            std::optional<std::string> extra = std::nullopt) {
    gui->run(
        [&] { mpv::loadfile_with_options(*p, url, url, std::nullopt, std::nullopt, sub, extra); });
  }

  void show(mpv::PlayerRef p) {
    gui->paint([p](ImDrawList* dl, mpv::VideoRect r) { mpv::add_single_screen_video(dl, p, r); });
  }

  apoio::DataFolderScope data;
  apoio::TempDir media;
  apoio::VirtualDisplay display{"1280x720x24"};
  std::unique_ptr<GuiThread> gui = std::make_unique<GuiThread>();
};

// Top half red and bottom half blue for 1.5 s, then green for 1.5 s, as 1-s HLS segments.
void make_colour_hls(const fs::path& dir) {
  ffmpeg_hls({"-f",
              "lavfi",
              "-i",
              "color=c=red:s=320x90:r=25:d=1.5",
              "-f",
              "lavfi",
              "-i",
              "color=c=blue:s=320x90:r=25:d=1.5",
              "-f",
              "lavfi",
              "-i",
              "color=c=0x00C000:s=320x180:r=25:d=1.5",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=44100:duration=3",
              "-filter_complex",
              "[0][1]vstack[top];[top][2]concat=n=2:v=1:a=0[v]",
              "-map",
              "[v]",
              "-map",
              "3"},
             dir / "cores-%03d.ts", dir / "cores.m3u8");
}

TEST_F(PlayerWindow, PlaysHlsUprightAndFramesKeepComing) {
  make_colour_hls(media.path());
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  load(player, svc.url("/cores.m3u8"));
  ASSERT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));

  janela::FrameImage img;
  // The picture is letterboxed into 640x360: top quarter of the window red, bottom blue.
  EXPECT_TRUE(wait_for_picture(
      *gui,
      [](const janela::FrameImage& i) {
        return is_red(mean_colour(i, 200, 40, 440, 140)) &&
               is_blue(mean_colour(i, 200, 220, 440, 320));
      },
      5s, &img))
      << "top " << describe(mean_colour(img, 200, 40, 440, 140)) << " bottom "
      << describe(mean_colour(img, 200, 220, 440, 320));
  // Later frames arrive: the whole picture turns green.
  EXPECT_TRUE(wait_for_picture(
      *gui, [](const janela::FrameImage& i) { return is_green(mean_colour(i, 100, 40, 540, 320)); },
      8s, &img))
      << describe(mean_colour(img, 100, 40, 540, 320));
  std::vector<PlayerEvent> seen;
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Ended, 10s, &seen));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), PlayerEvent::Failed), 0);
  release(player);
}

// A plain colour with a tone, `seconds` long, as one MPEG-TS file.
void make_solid_ts(const fs::path& file, const std::string& colour, int seconds,
                   const std::string& size = "320x180") {
  const std::string d = std::to_string(seconds);
  ffmpeg({"-f",         "lavfi",   "-i",       "color=c=" + colour + ":s=" + size + ":r=25:d=" + d,
          "-f",         "lavfi",   "-i",       "sine=frequency=330:sample_rate=44100:duration=" + d,
          "-c:v",       "libx264", "-preset",  "ultrafast",
          "-g",         "25",      "-pix_fmt", "yuv420p",
          "-c:a",       "aac",     "-f",       "mpegts",
          file.string()});
}

// A slow video in a GUI that repaints every 10 ms: libmpv draws once per new picture, and the
// frames in between show the kept one.
TEST_F(PlayerWindow, DrawsOncePerPictureAndKeepsItBetween) {
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=4:d=6", "-c:v", "libx264", "-preset",
          "ultrafast", "-g", "4", "-pix_fmt", "yuv420p", "-f", "mpegts",
          (media.path() / "lento.ts").string()});
  apoio::FixtureService svc(media.path());
  auto player = play_red(svc.url("/lento.ts"));
  if (HasFailure()) return release(player);

  int first_frame = 0, last_frame = 0;
  uint64_t drawn_before = 0, drawn_after = 0, shown_before = 0, shown_after = 0;
  gui->run([&] {
    first_frame = ImGui::GetFrameCount();
    drawn_before = mpv::frames_rendered(*player);
    shown_before = janela::frames_presented();
  });
  std::this_thread::sleep_for(2s);
  gui->run([&] {
    last_frame = ImGui::GetFrameCount();
    drawn_after = mpv::frames_rendered(*player);
    shown_after = janela::frames_presented();
  });
  const int gui_frames = last_frame - first_frame;
  const auto drawn = static_cast<int>(drawn_after - drawn_before);
  const auto shown = static_cast<int>(shown_after - shown_before);
  // 2 s at 4 pictures a second, with room for libmpv's own redraws.
  EXPECT_GT(gui_frames, 40);
  EXPECT_GE(drawn, 4);
  EXPECT_LE(drawn, 16) << "GUI frames: " << gui_frames;
  // Nothing but the video changes: the window shows a frame again only for a new picture.
  EXPECT_GE(shown, 4);
  EXPECT_LE(shown, drawn + 4) << "GUI frames: " << gui_frames;
  // Every GUI frame still shows the picture.
  for (int k = 0; k < 5; ++k) {
    const auto img = gui->capture();
    EXPECT_TRUE(is_red(mean_colour(img, 200, 40, 440, 320)))
        << describe(mean_colour(img, 200, 40, 440, 320));
  }
  release(player);
}

// At the App's cadence, where nothing but the video changes, each new picture is painted
// around the last frame: no GUI frame is built for it, also when libmpv hands it over ahead
// of its display time and it is painted only then.
TEST_F(PlayerWindow, NewPicturesAloneBuildNoGuiFrame) {
  gui.reset();
  gui = std::make_unique<GuiThread>(640, 360, GuiThread::Cadence::App);
  make_solid_ts(media.path() / "vermelho.ts", "red", 6);
  apoio::FixtureService svc(media.path());
  auto player = play_red(svc.url("/vermelho.ts"));
  if (HasFailure()) return release(player);

  uint64_t built_before = 0, built_after = 0, shown_before = 0, shown_after = 0;
  gui->run([&] {
    built_before = janela::frames_built();
    shown_before = janela::frames_presented();
  });
  std::this_thread::sleep_for(2s);
  gui->run([&] {
    built_after = janela::frames_built();
    shown_after = janela::frames_presented();
  });
  const auto built = static_cast<int>(built_after - built_before);
  const auto shown = static_cast<int>(shown_after - shown_before);
  // 2 s at 25 pictures a second; a loaded machine drops some.
  EXPECT_GE(shown, 15);
  // The once-a-second frame and the one that reads the counters.
  EXPECT_LE(built, 5) << "window painted " << shown << " times";
  release(player);
}

// The black a render gives before the file's first picture is no picture: a caller that
// keeps something else on screen until then (the opening's veil) asks for the real one.
TEST_F(PlayerWindow, HasAPictureOnlyOnceLibmpvHandsOne) {
  make_solid_ts(media.path() / "verde.ts", "0x00C000", 3);
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  std::this_thread::sleep_for(500ms);
  uint64_t drawn = 0;
  bool has = true;
  gui->run([&] {
    drawn = mpv::frames_rendered(*player);
    has = mpv::has_picture(*player);
  });
  EXPECT_GT(drawn, 0u) << "the window painted the idle player";
  EXPECT_FALSE(has);

  load(player, svc.url("/verde.ts"));
  ASSERT_TRUE(wait_for_picture(
      *gui, [](const janela::FrameImage& i) { return is_green(mean_colour(i, 200, 40, 440, 320)); },
      10s));
  gui->run([&] { has = mpv::has_picture(*player); });
  EXPECT_TRUE(has);
  release(player);
}

TEST_F(PlayerWindow, TwoHalvesShowTwoPlayersSideBySide) {
  // Smaller than a half, so both are scaled up: under load, Mesa's software renderer
  // sometimes leaves black bands in libmpv's separable downscaler, whatever the target.
  make_solid_ts(media.path() / "vermelho.ts", "red", 6, "160x90");
  make_solid_ts(media.path() / "azul.ts", "blue", 6, "160x90");
  apoio::FixtureService svc(media.path());
  auto main_player = make_player();
  auto second = make_player();
  EXPECT_NE(main_player->player_id(), second->player_id());
  bool main_on_right = false;
  gui->paint([&](ImDrawList* dl, mpv::VideoRect r) {
    mpv::add_two_screen_video(dl, r, main_player, second, main_on_right);
  });
  load(main_player, svc.url("/vermelho.ts"));
  load(second, svc.url("/azul.ts"));
  ASSERT_TRUE(wait_for_event(*main_player, PlayerEvent::Started, 15s));
  ASSERT_TRUE(wait_for_event(*second, PlayerEvent::Started, 15s));

  // 640 px wide: the left half covers x 0..318, the right half 321..639; 319-320 stay black.
  auto left = [](const janela::FrameImage& i) { return mean_colour(i, 40, 120, 280, 240); };
  auto right = [](const janela::FrameImage& i) { return mean_colour(i, 360, 120, 600, 240); };
  janela::FrameImage img;
  auto state = [](mpv::MpvPlayer& p) {
    std::string s;
    for (const char* name :
         {"time-pos", "vo-configured", "video-params/w", "frame-drop-count",
          "estimated-frame-number", "pause", "core-idle", "paused-for-cache", "eof-reached"})
      s += std::string(" ") + name + "=" + mpv::get_property_string(p, name).value_or("-");
    return s;
  };
  EXPECT_TRUE(wait_for_picture(
      *gui, [&](auto& i) { return is_red(left(i)) && is_blue(right(i)); }, 5s, &img))
      << describe(left(img)) << " " << describe(right(img)) << state(*main_player) << " |"
      << state(*second);
  EXPECT_TRUE(is_black(mean_colour(img, 319, 120, 321, 240)))
      << describe(mean_colour(img, 319, 120, 321, 240));
  // Letterboxed within the half: 319x179 centred in 360 rows, black above and below.
  EXPECT_TRUE(is_black(mean_colour(img, 40, 10, 280, 80)));

  gui->run([&] { main_on_right = true; });
  EXPECT_TRUE(wait_for_picture(
      *gui, [&](auto& i) { return is_blue(left(i)) && is_red(right(i)); }, 5s, &img))
      << describe(left(img)) << " " << describe(right(img));

  // A narrower window: both framebuffers follow the new half size.
  gui->run([] { SDL_SetWindowSize(janela::main_window(), 400, 300); });
  EXPECT_TRUE(wait_for_picture(
      *gui,
      [&](auto& i) {
        return i.width == 400 && is_blue(mean_colour(i, 30, 130, 170, 170)) &&
               is_red(mean_colour(i, 230, 130, 370, 170));
      },
      5s, &img))
      << img.width << " " << describe(mean_colour(img, 30, 130, 170, 170));
  release(main_player);
  release(second);
}

TEST_F(PlayerWindow, EventCodesForGoodMissingRefusedAndForbiddenSources) {
  make_solid_ts(media.path() / "bom.ts", "red", 3);
  apoio::FixtureService svc(media.path());
  // A port nobody listens on: bind, read the port, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const std::string closed_port =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.m3u8";

  const struct {
    std::string url;
    PlayerEvent want;
    const char* why;
  } cases[] = {
      {svc.url("/nao-existe.m3u8"), PlayerEvent::Failed, "404"},
      {closed_port, PlayerEvent::Failed, "connection refused"},
      {"file://" + (media.path() / "bom.ts").string(), PlayerEvent::Failed,
       "local file from outside refused"},
      {(media.path() / "bom.ts").string(), PlayerEvent::Failed, "bare path refused"},
      {"edl://" + (media.path() / "bom.ts").string(), PlayerEvent::Failed,
       "internal scheme refused"},
  };
  auto player = make_player();
  show(player);
  for (const auto& c : cases) {
    load(player, c.url);
    std::vector<PlayerEvent> seen;
    EXPECT_TRUE(wait_for_event(*player, c.want, 15s, &seen)) << c.why;
    std::this_thread::sleep_for(300ms);
    while (auto e = player->try_receive_event()) seen.push_back(*e);
    EXPECT_EQ(seen, std::vector<PlayerEvent>{c.want}) << c.why;  // one code, nothing else
  }
  // A good stream starts and then ends at its end.
  load(player, svc.url("/bom.ts"));
  std::vector<PlayerEvent> seen;
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Ended, 15s, &seen));
  EXPECT_EQ(seen.front(), PlayerEvent::Started);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), PlayerEvent::Failed), 0);
  release(player);
}

// Counts the connections made to a loopback port until it goes.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        ++connections_;
        ::close(c);
      }
    });
  }
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A stream's playlist names its second segment with a protocol that connects by itself, or
// with a protocol name the media library can't look up: nothing connects, and the stream
// still plays to its end or fails, the player alive.
TEST_F(PlayerWindow, PlaylistEntriesOpenOnlyWhatTheStreamsSchemeNeeds) {
  ffmpeg_hls({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=3", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100:duration=3"},
             media.path() / "v-%03d.ts", media.path() / "v.m3u8");
  const std::string playlist = apoio::read_all(media.path() / "v.m3u8");
  Listener target;
  const std::string where = "127.0.0.1:" + std::to_string(target.port()) + "/x";
  const std::string entries[] = {"httpproxy://" + where, "httpproxy+http://" + where,
                                 "HTTPPROXY://" + where, "httpsX://" + where, "tcp://" + where};
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  for (size_t i = 0; i < std::size(entries); ++i) {
    std::string text = playlist;
    const size_t at = text.find("v-001.ts");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, entries[i]);
    const std::string name = "h" + std::to_string(i) + ".m3u8";
    apoio::write_all(media.path() / name, text);
    load(player, svc.url("/" + name));
    std::vector<PlayerEvent> seen;
    const bool ended = wait_for_event(*player, PlayerEvent::Ended, 20s, &seen) ||
                       std::count(seen.begin(), seen.end(), PlayerEvent::Failed) > 0;
    EXPECT_TRUE(ended) << entries[i];
    EXPECT_EQ(target.connections(), 0) << entries[i];
  }
  release(player);
}

// Waits until libmpv has tried every entry of what was loaded last and sits idle.
bool wait_idle(mpv::MpvPlayer& player, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::this_thread::sleep_for(300ms);
  while (std::chrono::steady_clock::now() < end) {
    if (mpv::get_property_string(player, "idle-active") == std::optional<std::string>("yes"))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A channel of the user's own list whose HLS master names an audio rendition with a space
// in its scheme: the media library's HLS reader died on it. Played as such a channel, the
// video still plays and the player lives on.
TEST_F(PlayerWindow, AMasterWithASpaceInARenditionsSchemePlaysOnTheUsersRoad) {
  ffmpeg_hls({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=3", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100:duration=3"},
             media.path() / "v-%03d.ts", media.path() / "v.m3u8");
  apoio::write_all(media.path() / "mestre.m3u8",
                   "#EXTM3U\n"
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",DEFAULT=YES,"
                   "URI=\"http ://host/a.m3u8\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"a\"\n"
                   "v.m3u8\n");
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  const auto guard = rede::guarded_proxy_address();
  ASSERT_TRUE(guard);
  for (int round = 0; round < 3; ++round) {
    load(player, svc.url("/mestre.m3u8"));
    // The list reaches libmpv as the guard serves it, rewritten.
    EXPECT_TRUE(mpv::get_property_string(*player, "playlist/0/filename")
                    .value_or("")
                    .starts_with("http://" + *guard + "/u/"))
        << mpv::get_property_string(*player, "playlist/0/filename").value_or("");
    EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s)) << round;
    EXPECT_TRUE(wait_idle(*player, 20s)) << round;
  }
  release(player);
}

// Lists the media library expands by itself, each entry naming a protocol that connects by
// itself (or raw tcp) on a loopback canary: the entries take the allow-list of the stream
// that named them, so nothing reaches the canary; an http entry still plays.
TEST_F(PlayerWindow, EntriesOfListsTheLibraryExpandsKeepTheStreamsAllowList) {
  make_solid_ts(media.path() / "bom.ts", "red", 2);
  Listener canary;
  const std::string at = "127.0.0.1:" + std::to_string(canary.port());
  const std::vector<std::string> entries = {"rtmp://" + at + "/app/x", "gopher://" + at + "/",
                                            "rtsp://" + at + "/x", "mmsh://" + at + "/x",
                                            "tcp://" + at};
  apoio::FixtureService svc(media.path());
  std::string pls = "[playlist]\n", bare, extm3u = "#EXTM3U\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    pls += "File" + std::to_string(i + 1) + "=" + entries[i] + "\n";
    bare += entries[i] + "\n";
    extm3u += "#EXTINF:-1,x\n" + entries[i] + "\n";
  }
  pls += "NumberOfEntries=" + std::to_string(entries.size()) + "\nVersion=2\n";
  apoio::write_all(media.path() / "lista.pls", pls);
  apoio::write_all(media.path() / "lista.m3u", bare);
  apoio::write_all(media.path() / "semtags.m3u", extm3u);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/lista.pls", "PLS"}, {"/lista.m3u", "bare m3u"}, {"/semtags.m3u", "#EXTM3U, no #EXT-X-"}};
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string name = "/atalho" + std::to_string(i) + ".url";
    apoio::write_all(media.path() / name.substr(1), "[InternetShortcut]\nURL=" + entries[i] + "\n");
    cases.emplace_back(name, "[InternetShortcut] " + entries[i]);
  }
  // An HLS master at an address without extension, served as a DASH manifest.
  svc.rule({{"caminho", "/mestre"},
            {"corpo", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\ntcp://" + at + "\n"},
            {"cabecalhos", {{"Content-Type", "application/dash+xml"}}}});
  cases.emplace_back("/mestre", "HLS master served as DASH, tcp variant");

  auto player = make_player();
  show(player);
  for (const auto& [path, what] : cases) {
    load(player, svc.url(path));
    EXPECT_TRUE(wait_idle(*player, 30s)) << what;
    EXPECT_EQ(canary.connections(), 0) << what;
  }
  // The same kind of list naming a real stream plays it.
  apoio::write_all(media.path() / "bom.pls",
                   "[playlist]\nFile1=" + svc.url("/bom.ts") + "\nNumberOfEntries=1\n");
  load(player, svc.url("/bom.pls"));
  EXPECT_TRUE(wait_for_picture(
      *gui, [](const janela::FrameImage& i) { return is_red(mean_colour(i, 200, 120, 440, 240)); },
      15s));
  release(player);
}

// The start-up race of a resumed title: the channel left behind has reported its start,
// but nobody has read the codes yet when the title is loaded over it.
TEST_F(PlayerWindow, CodesOfAReplacedFileAreNeverTakenForTheNewOne) {
  make_solid_ts(media.path() / "canal.ts", "red", 8);
  make_solid_ts(media.path() / "filme.ts", "blue", 8);
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  load(player, svc.url("/canal.ts"));
  // Playing, its codes left waiting on the channel.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!mpv::get_position_and_duration(*player) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(mpv::get_position_and_duration(*player));
  std::this_thread::sleep_for(300ms);

  load(player, svc.url("/filme.ts"));
  std::vector<PlayerEvent> early;
  while (auto e = player->try_receive_event()) early.push_back(*e);
  EXPECT_EQ(std::count(early.begin(), early.end(), PlayerEvent::Started), 0)
      << "a start of the replaced file was read as the new file's";
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  EXPECT_TRUE(wait_for_picture(
      *gui, [](auto& i) { return is_blue(mean_colour(i, 200, 120, 440, 240)); }, 5s));
  release(player);
}

TEST_F(PlayerWindow, ReplacingSeekingAndPerFileOptions) {
  make_solid_ts(media.path() / "longo.ts", "red", 8);
  make_solid_ts(media.path() / "outro.ts", "blue", 8);
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  load(player, svc.url("/longo.ts"));
  ASSERT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  std::this_thread::sleep_for(300ms);
  while (player->try_receive_event()) {
  }

  // The replaced file's end says nothing; the new one starts.
  load(player, svc.url("/outro.ts"));
  std::vector<PlayerEvent> seen;
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s, &seen));
  EXPECT_EQ(seen, std::vector<PlayerEvent>{PlayerEvent::Started});
  EXPECT_TRUE(wait_for_picture(
      *gui, [](auto& i) { return is_blue(mean_colour(i, 200, 120, 440, 240)); }, 5s));

  // A seek is another start.
  std::this_thread::sleep_for(300ms);
  while (player->try_receive_event()) {
  }
  gui->run([&] { mpv::seek_absolute(*player, 5.4); });
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Started, 10s));
  auto pd = mpv::get_position_and_duration(*player);
  ASSERT_TRUE(pd);
  EXPECT_GE(pd->first, 4.9);
  EXPECT_GT(pd->second, 7.5);

  // Per-file options reach libmpv in the form this version takes, and last for that file.
  std::this_thread::sleep_for(300ms);
  while (player->try_receive_event()) {
  }
  load(player, svc.url("/longo.ts"), std::nullopt, std::string("volume=37"));
  ASSERT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  EXPECT_TRUE(wait_for_picture(
      *gui, [](auto& i) { return is_red(mean_colour(i, 200, 120, 440, 240)); }, 5s));
  EXPECT_EQ(mpv::get_property_string(*player, "volume"), "37.000000");
  load(player, svc.url("/outro.ts"));
  ASSERT_TRUE(wait_for_picture(
      *gui, [](auto& i) { return is_blue(mean_colour(i, 200, 120, 440, 240)); }, 5s));
  EXPECT_EQ(mpv::get_property_string(*player, "volume"), "100.000000");
  release(player);
}

// The library's latency shortcuts are on for each file until its first picture, so a new
// channel shows at once; then off, so late pictures are dropped on a slow computer. Each
// file has them again, whatever the one before it did.
TEST_F(PlayerWindow, EachFileTakesTheShortcutToItsFirstPictureOnly) {
  make_solid_ts(media.path() / "a.ts", "red", 8);
  make_solid_ts(media.path() / "b.ts", "blue", 8);
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  const auto hacks = [&] { return mpv::get_property_string(*player, "video-latency-hacks"); };
  EXPECT_EQ(hacks(), "no") << "the player's own setting";
  for (const auto& [file, red] : {std::pair{"/a.ts", true}, std::pair{"/b.ts", false}}) {
    SCOPED_TRACE(file);
    // The answer waits: the load is under way, its picture not come yet.
    svc.rule({{"caminho", file}, {"atraso", 2.0}, {"vezes", 1}});
    load(player, svc.url(file));
    std::optional<std::string> loading;
    for (const auto end = std::chrono::steady_clock::now() + 1500ms;
         loading != "yes" && std::chrono::steady_clock::now() < end;)
      loading = hacks(), std::this_thread::sleep_for(20ms);
    EXPECT_EQ(loading, "yes");
    EXPECT_TRUE(wait_for_picture(
        *gui,
        [red](auto& i) {
          const auto c = mean_colour(i, 200, 120, 440, 240);
          return red ? is_red(c) : is_blue(c);
        },
        15s));
    std::optional<std::string> after;
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         after != "no" && std::chrono::steady_clock::now() < end;)
      after = hacks(), std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after, "no") << "still on after the first picture";
  }
  release(player);
}

// With the media library's messages on, what it says about a user's stream names the
// address it opened, in the user's road form: the run's key never reaches the terminal.
TEST_F(PlayerWindow, LibraryMessagesNameTheUsersRoadWithoutItsKey) {
  const auto users = rede::users_guard_address();
  ASSERT_TRUE(users);
  const std::string key = users->substr(users->rfind('/') + 1);
  ASSERT_EQ(key.size(), 32u);
  // A manifest the DASH reader takes up and then refuses, naming its address.
  apoio::write_all(media.path() / "ruim.mpd",
                   "<?xml version=\"1.0\"?>\n<Raiz "
                   "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\"><MPD/></Raiz>\n");
  apoio::FixtureService svc(media.path());
  std::string said;
  {
    // The switches change on the window's thread, which reads them every frame.
    std::optional<apoio::EnvScope> noise;
    gui->run([&] { noise.emplace(apoio::EnvScope::Vars{{"QUORV_RUIDO_MIDIA", "1"}}); });
    auto player = make_player();
    testing::internal::CaptureStderr();
    load(player, svc.url("/ruim.mpd"));
    wait_for_event(*player, PlayerEvent::Failed, 15s);
    release(player);
    said = testing::internal::GetCapturedStderr();
    gui->run([&] { noise.reset(); });
  }
  EXPECT_NE(said.find("/u/***/p/" + rede::cookie_partition_of(svc.url("/")) + "/g/http/127.0.0.1"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(key), std::string::npos) << said;
  // Percent-encoding keeps the key's hex digits as they are: masked too.
  EXPECT_EQ(rede::hide_users_key("/hls?u=%2Fu%2F" + key + "%2Fg%2F"), "/hls?u=%2Fu%2F***%2Fg%2F");
}

// With the phone link on, what is loaded is the link's relay of the address the user chose:
// the guarded form is the relay's, its cookie partition the chosen channel's.
TEST_F(PlayerWindow, ARelayedLoadKeepsTheChosenChannelsPartition) {
  const std::string relay = "http://127.0.0.1:1/hls?u=canal";
  const std::string chosen = "https://canal.example:8443/ao-vivo.m3u8";
  ASSERT_NE(rede::cookie_partition_of(chosen), rede::cookie_partition_of(relay));
  auto player = make_player();
  gui->run([&] {
    mpv::loadfile_with_options(*player, relay, chosen, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt);
  });
  mpv::LoadRoad road;
  {
    auto& box = *player->core().road;
    std::lock_guard lock(box.mutex);
    road = box.road;
  }
  const auto users = rede::users_guard_address(chosen);
  ASSERT_TRUE(users);
  EXPECT_EQ(road.guard_form, *users);
  EXPECT_EQ(road.loaded, rede::guarded_form(*users, relay));
  release(player);
}

TEST_F(PlayerWindow, TxtPlaylistWithJpgSegmentsPlaysWithSubtitle) {
  ffmpeg_hls({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=3", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100:duration=3"},
             media.path() / "parte-%03d.jpg", media.path() / "lista.txt");
  ASSERT_TRUE(fs::exists(media.path() / "parte-000.jpg"));
  // A path with a comma: the length-prefixed form needs no escaping.
  const fs::path sub = media.path() / "legenda, pt.srt";
  apoio::write_all(sub, "1\n00:00:00,000 --> 00:00:05,000\nOlá\n");
  apoio::FixtureService svc(media.path());
  auto player = make_player();
  show(player);
  const std::string url = svc.url("/lista.txt?canal=1");
  gui->run([&] {
    mpv::loadfile_with_options(*player, url, url, "http://origem.example/", std::nullopt, sub,
                               std::nullopt);
  });
  ASSERT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  EXPECT_TRUE(wait_for_picture(
      *gui, [](auto& i) { return is_red(mean_colour(i, 200, 120, 440, 240)); }, 5s));
  auto subs = mpv::list_tracks(*player, "sub");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_TRUE(subs[0].selected);
  EXPECT_EQ(mpv::list_tracks(*player, "video").size(), 1u);
  // Subtitles off, then back on by id.
  gui->run([&] { mpv::select_track(*player, "sub", std::nullopt); });
  EXPECT_EQ(mpv::get_property_string(*player, "sid"), "no");
  EXPECT_FALSE(mpv::list_tracks(*player, "sub").at(0).selected);
  gui->run([&] { mpv::select_track(*player, "sub", subs[0].id); });
  EXPECT_TRUE(mpv::list_tracks(*player, "sub").at(0).selected);
  // The segments went out with the referrer.
  bool segment_with_referrer = false;
  for (const auto& r : svc.requests())
    if (r["caminho"].get<std::string>().ends_with(".jpg") &&
        r["cabecalhos"].value("Referer", "") == "http://origem.example/")
      segment_with_referrer = true;
  EXPECT_TRUE(segment_with_referrer) << svc.requests().dump();
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Ended, 15s));
  release(player);
}

// Pixels whose colour differs by more than a little in any channel.
long changed_pixels(const janela::FrameImage& a, const janela::FrameImage& b) {
  if (a.rgba.size() != b.rgba.size()) return -1;
  long n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    for (size_t k = 0; k < 3; ++k)
      if (std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k])) > 6) {
        ++n;
        break;
      }
  return n;
}

// A capture that no longer changes (the paused picture after a settings change).
janela::FrameImage settled_capture(GuiThread& gui) {
  auto prev = gui.capture();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(100ms);
    auto next = gui.capture();
    if (changed_pixels(prev, next) == 0) return next;
    prev = std::move(next);
  }
  return prev;
}

TEST_F(PlayerWindow, SharpeningLevelsChangeThePicture) {
  ffmpeg({"-f", "lavfi", "-i", "smptebars=s=320x180:r=25:d=4", "-c:v", "libx264", "-preset",
          "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-f", "mpegts",
          (media.path() / "barras.ts").string()});
  apoio::FixtureService svc(media.path());
  auto player = make_player(mpv::UpscalingMode::Off);
  show(player);
  load(player, svc.url("/barras.ts"));
  ASSERT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  ASSERT_TRUE(wait_for_picture(
      *gui, [](auto& i) { return !is_black(mean_colour(i, 100, 60, 540, 300)); }, 5s));
  gui->run([&] { mpv::set_property_string(*player, "pause", "yes"); });
  const auto off = settled_capture(*gui);

  // A slow renderer can show the old picture for a while after a change, and two equal
  // captures of it would pass for settled: wait for libmpv to draw again first.
  uint64_t drawn = 0;
  auto mark = [&] { drawn = mpv::frames_rendered(*player); };
  auto redrawn_capture = [&] {
    for (int i = 0; i < 200 && mpv::frames_rendered(*player) == drawn; ++i)
      std::this_thread::sleep_for(50ms);
    return settled_capture(*gui);
  };
  auto apply = [&](mpv::UpscalingMode m) {
    tl::expected<void, std::string> r;
    gui->run([&] {
      mark();
      r = mpv::apply_upscaling_mode(*player, m);
    });
    EXPECT_TRUE(r) << r.error();
  };
  apply(mpv::UpscalingMode::Hd);
  EXPECT_TRUE(fs::exists(data.data_folder() / "shaders" / "quorvex-cas.glsl"));
  const auto hd = redrawn_capture();
  EXPECT_GT(changed_pixels(off, hd), 500);

  // The shader itself, not only the scaler, changes the picture (a shader libmpv refused,
  // or a renderer in its reduced mode, would change nothing).
  gui->run([&] {
    mark();
    mpv::set_property_string(*player, "glsl-shaders", "");
  });
  const auto hd_without_shader = redrawn_capture();
  EXPECT_GT(changed_pixels(hd, hd_without_shader), 100);

  apply(mpv::UpscalingMode::Ultra);
  const auto ultra = redrawn_capture();
  EXPECT_GT(changed_pixels(hd, ultra), 100);

  apply(mpv::UpscalingMode::Off);
  EXPECT_EQ(mpv::get_property_string(*player, "scale"), "bilinear");
  EXPECT_EQ(mpv::get_property_string(*player, "glsl-shaders"), "");
  EXPECT_LT(changed_pixels(off, settled_capture(*gui)), 50);
  // No shader left, not a list of one empty path (which keeps libmpv off its single pass).
  gui->run([&] {
    mpv::run_command(*player, {"change-list", "glsl-shaders", "append", "/x.glsl"});
  });
  EXPECT_EQ(mpv::get_property_string(*player, "glsl-shaders"), "/x.glsl");
  release(player);
}

TEST_F(PlayerWindow, TearDownReturnsPromptly) {
  make_colour_hls(media.path());
  apoio::FixtureService svc(media.path());
  // An idle player: its event thread is waiting inside libmpv.
  auto idle = make_player();
  std::this_thread::sleep_for(200ms);
  auto t0 = std::chrono::steady_clock::now();
  gui->run([&] { idle.reset(); });
  // Well under the event thread's 1-s wait: the wake-up ends that wait at once.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 600ms);

  // A playing one, released on the GUI thread.
  auto player = make_player();
  show(player);
  load(player, svc.url("/cores.m3u8"));
  ASSERT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  gui->paint(nullptr);
  gui->run([] {});  // the last painted frame lets go of its callbacks
  gui->run([] {});
  t0 = std::chrono::steady_clock::now();
  gui->run([&] { player.reset(); });
  // libmpv closes the stream and the decoders; nothing waits on the network or a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  // Released on another thread: the core waits for the next frame, which frees it with the
  // GL context current.
  auto other = make_player();
  load(other, svc.url("/cores.m3u8"));
  ASSERT_TRUE(wait_for_event(*other, PlayerEvent::Started, 15s));
  std::weak_ptr<mpv::MpvHandle> handle = other->core().handle;
  other.reset();  // this is the test's thread, not the GUI thread
  EXPECT_FALSE(handle.expired());
  gui->run([] {});
  gui->run([] {});
  EXPECT_TRUE(handle.expired());
}

TEST_F(PlayerWindow, RenderContextFailureIsKeptReportedAndClearedBySuccess) {
  // Made off the GUI thread: no render context yet.
  auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                     [] { janela::repaint_soon(); });
  ASSERT_TRUE(made) << made.error();
  auto player = *made;
  EXPECT_FALSE(player->last_render_error());

  std::vector<std::string> reported;
  mpv_render_context* squatter = nullptr;
  gui->run([&] {
    mpv::set_render_error_reporter([&](const std::string& e) { reported.push_back(e); });
    // libmpv allows one render context per instance: occupy it so ours fails for real.
    mpv_opengl_init_params gl{[](void*, const char* name) { return SDL_GL_GetProcAddress(name); },
                              nullptr};
    char api[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    auto& core = player->core();
    ASSERT_GE(core.library->render_context_create(&squatter, core.handle->raw, params), 0);
  });
  gui->paint(
      [&](ImDrawList* dl, mpv::VideoRect r) { mpv::add_single_screen_video(dl, player, r); });
  gui->run([] {});
  gui->run([] {});
  auto error = player->last_render_error();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("mpv_render_context_create falhou (-")) << *error;
  EXPECT_TRUE(error->ends_with(")"));
  gui->run([&] {
    // Read on the GUI thread: every painted frame tries and reports.
    EXPECT_FALSE(reported.empty());
    if (!reported.empty()) {
      EXPECT_EQ(reported.front(), *error);
    }
  });

  // The quiet body (the opening video) keeps the text but reports nothing.
  gui->paint([&](ImDrawList* dl, mpv::VideoRect r) {
    mpv::add_direct_video_callback(dl, player, r, true);
  });
  gui->run([&] { reported.clear(); });
  gui->run([] {});
  gui->run([&] { EXPECT_TRUE(reported.empty()); });

  gui->run([&] { player->core().library->render_context_free(squatter); });
  gui->run([] {});
  gui->run([] {});
  EXPECT_FALSE(player->last_render_error());
  gui->run([] { mpv::set_render_error_reporter(nullptr); });
  release(player);
}

TEST_F(PlayerWindow, UnwritableShaderStillCreatesThePlayerButApplyingFails) {
  // A folder where the hd shader file should be.
  fs::create_directories(data.data_folder() / "shaders" / "quorvex-cas.glsl" / "x");
  auto player = make_player(mpv::UpscalingMode::Hd);
  EXPECT_EQ(mpv::get_property_string(*player, "glsl-shaders"), "");
  // Empty, not a list of one empty path.
  gui->run([&] {
    mpv::run_command(*player, {"change-list", "glsl-shaders", "append", "/x.glsl"});
  });
  EXPECT_EQ(mpv::get_property_string(*player, "glsl-shaders"), "/x.glsl");
  gui->run([&] { mpv::run_command(*player, {"change-list", "glsl-shaders", "clr", ""}); });
  EXPECT_EQ(mpv::get_property_string(*player, "scale"), "ewa_lanczossharp");
  gui->run([&] { mpv::set_property_string(*player, "scale", "bilinear"); });
  tl::expected<void, std::string> r;
  gui->run([&] { r = mpv::apply_upscaling_mode(*player, mpv::UpscalingMode::Hd); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("nao consegui preparar o shader de upscaling: ")) << r.error();
  EXPECT_EQ(mpv::get_property_string(*player, "scale"), "bilinear");  // nothing was set
  release(player);
}

TEST_F(PlayerWindow, EventThreadLeavesOnShutdown) {
  auto player = make_player();
  auto& core = player->core();
  // The event thread holds references to the handle box while it runs.
  EXPECT_GT(core.handle.use_count(), 1);
  gui->run([&] { mpv::run_command(*player, {"quit"}); });
  auto end = std::chrono::steady_clock::now() + 5s;
  while (core.handle.use_count() > 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(core.handle.use_count(), 1);
  auto t0 = std::chrono::steady_clock::now();
  release(player);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

size_t thread_count() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Start-up makes the run's probe and a player but loads nothing: no throw-away player runs
// until the first stream is loaded, and then the answer comes.
TEST_F(PlayerWindow, TheSoundOutputIsProbedAtTheFirstStreamOnly) {
  make_colour_hls(media.path());
  apoio::FixtureService svc(media.path());
  mpv::set_sound_output({});
  const size_t before = thread_count();
  mpv::SoundOutputProbe probe(mpv::resolve_libmpv_path());
  EXPECT_EQ(thread_count(), before) << "the probe started with nothing loaded";
  auto player = make_player();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(mpv::sound_output().state, mpv::SoundOutput::State::Unknown);

  show(player);
  load(player, svc.url("/cores.m3u8"));
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Started, 15s));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (mpv::sound_output().state == mpv::SoundOutput::State::Unknown &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(mpv::sound_output().state, mpv::SoundOutput::State::Unknown)
      << "the first stream started the probe";
  release(player);
  mpv::set_sound_output({});
}

size_t script_threads() {
  size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.find("lua") != std::string::npos) ++n;
  }
  return n;
}

// Each script the library loads by itself is an interpreter on its own thread, started with
// every player; our window draws its own controls and needs none of them.
TEST_F(PlayerWindow, APlayerStartsNoScriptInterpreter) {
  auto player = make_player();
  show(player);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(script_threads(), 0u);
  release(player);
}

}  // namespace
