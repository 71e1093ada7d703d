// Real playback through libmpv inside the window, under a private Xvfb: streams made with
// ffmpeg at test time, served by the fixture service.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "mpv/janela_teste.h"
#include "mpv/opcoes.h"
#include "nucleo/configuracao.h"

namespace {

using namespace teste_mpv;
using mpv::PlayerEvent;
namespace fs = std::filesystem;

class PlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    nucleo::Config cfg;
    cfg.hwdec = "no";  // software decoding: no GPU under Xvfb
    nucleo::set_config_for_tests(cfg);
  }

  mpv::PlayerRef make_player(mpv::UpscalingMode mode = mpv::UpscalingMode::Off) {
    mpv::PlayerRef p;
    gui->run([&] {
      auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mode, false);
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

  void load(mpv::PlayerRef& p, const std::string& url, std::optional<fs::path> sub = std::nullopt,
            std::optional<std::string> extra = std::nullopt) {
    gui->run([&] { mpv::loadfile_with_options(*p, url, url, std::nullopt, std::nullopt, sub, extra); });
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
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x90:r=25:d=1.5", "-f", "lavfi", "-i",
          "color=c=blue:s=320x90:r=25:d=1.5", "-f", "lavfi", "-i", "color=c=0x00C000:s=320x180:r=25:d=1.5",
          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-filter_complex",
          "[0][1]vstack[top];[top][2]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "3", "-c:v", "libx264",
          "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "hls", "-hls_time", "1",
          "-hls_list_size", "0", "-hls_playlist_type", "vod", "-hls_segment_filename",
          (dir / "cores-%03d.ts").string(), (dir / "cores.m3u8").string()});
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
        return is_red(mean_colour(i, 200, 40, 440, 140)) && is_blue(mean_colour(i, 200, 220, 440, 320));
      },
      5s, &img))
      << "top " << describe(mean_colour(img, 200, 40, 440, 140)) << " bottom "
      << describe(mean_colour(img, 200, 220, 440, 320));
  // Later frames arrive: the whole picture turns green.
  EXPECT_TRUE(wait_for_picture(
      *gui, [](const janela::FrameImage& i) { return is_green(mean_colour(i, 100, 40, 540, 320)); }, 8s, &img))
      << describe(mean_colour(img, 100, 40, 540, 320));
  std::vector<PlayerEvent> seen;
  EXPECT_TRUE(wait_for_event(*player, PlayerEvent::Ended, 10s, &seen));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), PlayerEvent::Failed), 0);
  release(player);
}

}  // namespace
