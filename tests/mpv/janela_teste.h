#pragma once
// Support for the player's window tests: the window host on a thread of its own (which
// becomes the GUI thread), driven from the test's thread. `run` executes a task on the GUI
// thread at the next frame and waits for it; `paint` sets what every frame draws;
// `capture` returns the next finished frame. Streams are made with ffmpeg at test time.
// Frames are built every 10 ms, or, with `Cadence::App`, as the App has them while a video
// plays: a poll every 16 ms, and a frame built only when a task waits.
#include <spawn.h>
#include <sys/wait.h>

#include <imgui.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoio/grupo.h"
#include "janela/janela.h"
#include "mpv/player.h"
#include "mpv/video_gui.h"

extern char** environ;

namespace teste_mpv {

using namespace std::chrono_literals;

class GuiThread {
 public:
  using Painter = std::function<void(ImDrawList*, mpv::VideoRect)>;
  enum class Cadence { EveryFrame, App };

  explicit GuiThread(int width = 640, int height = 360, Cadence cadence = Cadence::EveryFrame)
      : cadence_(cadence) {
    std::promise<void> started;
    auto started_future = started.get_future();
    thread_ = std::thread([this, width, height, p = std::move(started)]() mutable {
      janela::WindowOptions opt;
      opt.width = width;
      opt.height = height;
      opt.min_width = 200;
      opt.min_height = 100;
      bool signalled = false;
      auto result = janela::run_native(opt, [&](const janela::CreationContext&) {
        signalled = true;
        p.set_value();
        return std::make_unique<Host>(*this);
      });
      if (!signalled)
        p.set_exception(std::make_exception_ptr(std::runtime_error(result ? "" : result.error())));
      std::lock_guard lock(mutex_);
      closed_ = true;
      cv_.notify_all();
    });
    try {
      started_future.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }

  ~GuiThread() {
    // Let go of what the test painted, on the GUI thread, before the window goes.
    try {
      run([this] { painter_ = nullptr; });
    } catch (const std::exception&) {
    }
    janela::request_close();
    thread_.join();
  }

  // Runs `task` on the GUI thread during the next frame and waits for it.
  void run(std::function<void()> task) {
    std::packaged_task<void()> pt(std::move(task));
    auto done = pt.get_future();
    {
      std::lock_guard lock(mutex_);
      if (closed_) throw std::runtime_error("window closed");
      tasks_.push_back(std::move(pt));
    }
    janela::repaint_soon();
    done.get();
  }

  void paint(Painter painter) {
    run([this, p = std::move(painter)]() mutable { painter_ = std::move(p); });
  }

  janela::FrameImage capture() {
    std::promise<janela::FrameImage> img;
    auto f = img.get_future();
    run([&] {
      janela::capture_next_frame([&](janela::FrameImage i) { img.set_value(std::move(i)); });
    });
    return f.get();
  }

 private:
  struct Host : janela::Shell {
    GuiThread& owner;
    explicit Host(GuiThread& o) : owner(o) {}
    bool poll() override {
      if (owner.cadence_ == Cadence::EveryFrame) return true;
      janela::request_repaint_after(16ms);
      std::lock_guard lock(owner.mutex_);
      return !owner.tasks_.empty();
    }
    void update(ImGuiContext*) override {
      mpv::begin_video_frame();
      std::deque<std::packaged_task<void()>> tasks;
      {
        std::lock_guard lock(owner.mutex_);
        tasks.swap(owner.tasks_);
      }
      for (auto& t : tasks) t();
      if (owner.painter_) {
        ImVec2 size = ImGui::GetIO().DisplaySize;
        owner.painter_(ImGui::GetBackgroundDrawList(), mpv::VideoRect{0, 0, size.x, size.y});
      }
      // Keep frames coming.
      if (owner.cadence_ == Cadence::EveryFrame) janela::request_repaint_after(10ms);
    }
    void on_exit() override {}
    std::array<float, 4> clear_color() const override { return {0.2f, 0.2f, 0.2f, 1.0f}; }
  };

  const Cadence cadence_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool closed_ = false;
  Painter painter_;  // GUI thread
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Mean colour of a rectangle of the image (top-left origin).
inline Rgb mean_colour(const janela::FrameImage& img, int x0, int y0, int x1, int y1) {
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = img.rgba.data() + (static_cast<size_t>(y) * img.width + x) * 4;
      r += p[0];
      g += p[1];
      b += p[2];
      ++n;
    }
  if (n == 0) return {};
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

inline bool is_red(Rgb c) {
  return c.r > 180 && c.g < 70 && c.b < 70;
}
inline bool is_blue(Rgb c) {
  return c.b > 180 && c.r < 70 && c.g < 70;
}
inline bool is_green(Rgb c) {
  return c.g > 90 && c.r < 70 && c.b < 70;
}
inline bool is_black(Rgb c) {
  return c.r < 20 && c.g < 20 && c.b < 20;
}

inline std::string describe(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Runs a program with an argument vector and waits; true when it exits with 0.
inline bool run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  apoio::lead_own_group(attr);
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  apoio::track_group(pid);
  int status = apoio::reap_group(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg with lavfi inputs, quiet, overwriting.
inline void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  if (!run_program(args)) throw std::runtime_error("ffmpeg failed");
}

// ffmpeg on `inputs` (input and mapping arguments), encoded as H.264 with a key frame every
// 25 pictures (AAC for any sound) and cut into a finished HLS playlist of 1-s segments named
// by `segments` (a "%03d" pattern; its extension sets the segments' form).
inline void ffmpeg_hls(std::vector<std::string> inputs, const std::filesystem::path& segments,
                       const std::filesystem::path& playlist) {
  inputs.insert(inputs.end(), {"-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-g",
                               "25",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "aac",
                               "-f",
                               "hls",
                               "-hls_time",
                               "1",
                               "-hls_list_size",
                               "0",
                               "-hls_playlist_type",
                               "vod",
                               "-hls_segment_filename",
                               segments.string(),
                               playlist.string()});
  ffmpeg(std::move(inputs));
}

// Polls the player's channel until `want` arrives; every code seen is appended to `seen`.
inline bool wait_for_event(mpv::MpvPlayer& player, mpv::PlayerEvent want,
                           std::chrono::milliseconds limit,
                           std::vector<mpv::PlayerEvent>* seen = nullptr) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (auto e = player.try_receive_event()) {
      if (seen) seen->push_back(*e);
      if (*e == want) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Waits until `ok(capture())` holds, capturing frame after frame.
template <typename Pred>
bool wait_for_picture(GuiThread& gui, Pred ok, std::chrono::milliseconds limit,
                      janela::FrameImage* last = nullptr) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto img = gui.capture();
    bool good = ok(img);
    if (last) *last = std::move(img);
    if (good) return true;
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

}  // namespace teste_mpv
