#include "mpv/video_gui.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "mpv/internos.h"

namespace mpv {
namespace {

enum class Body { Direct, DirectQuiet, Offscreen };

struct PendingCallback {
  PlayerRef player;
  VideoRect rect;
  Body body;
  int frame;
};

struct OffscreenTarget {
  GLuint framebuffer = 0;
  GLuint texture = 0;
  int width = 0, height = 0;
};

struct TargetEntry {
  std::weak_ptr<MpvPlayer> owner;
  OffscreenTarget target;
  // Whole-window players: whether `target` holds the picture on screen, and when the window
  // was last painted without a new picture (the GUI changed over the video).
  bool kept = false;
  std::chrono::steady_clock::time_point last_gui_only{};
};

// After the window was painted over an unchanged picture, the whole-window video goes
// through the player's own framebuffer for this long, so that further GUI changes copy
// the picture instead of having libmpv draw it again; then it is drawn straight again.
constexpr auto kKeepAfterGuiChange = std::chrono::seconds(1);

// GUI-thread state.
std::deque<std::unique_ptr<PendingCallback>> pending;
std::map<const MpvPlayer*, TargetEntry> targets;
std::function<void(const std::string&)> error_reporter;
int prepared_frame = -1;
// The earliest time a picture held back for its display time is due.
std::optional<std::chrono::steady_clock::time_point> next_due;

void note_due(const std::optional<std::chrono::microseconds>& due_in) {
  if (!due_in) return;
  const auto at = std::chrono::steady_clock::now() + *due_in;
  if (!next_due || at < *next_due) next_due = at;
}

void delete_target(OffscreenTarget& t) {
  if (t.framebuffer != 0) {
    glDeleteFramebuffers(1, &t.framebuffer);
    glDeleteTextures(1, &t.texture);
  }
  t = {};
}

bool make_target(OffscreenTarget& t, int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return false;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  if (framebuffer == 0) {
    glDeleteTextures(1, &texture);
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  t = {framebuffer, texture, width, height};
  return true;
}

bool render_context_ready(MpvPlayer& player, bool report) {
  auto ok = ensure_render_context(player);
  if (ok) return true;
  if (report && error_reporter) error_reporter(ok.error());
  return false;
}

GLint current_draw_framebuffer() {
  GLint fb = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
  return fb;
}

// The player's entry in the table, made when missing; an entry of a player that is gone
// (the same address reused) is dropped first.
TargetEntry& entry_of(const PlayerRef& player) {
  auto it = targets.find(player.get());
  if (it != targets.end() && it->second.owner.expired()) {
    delete_target(it->second.target);
    targets.erase(it);
    it = targets.end();
  }
  if (it == targets.end()) it = targets.emplace(player.get(), TargetEntry{player, {}}).first;
  return it->second;
}

// Two-screen halves, and a whole-window picture while the GUI changes over it: the player
// draws into a framebuffer of its own, which is then copied into place. libmpv draws only
// when it has a new picture (or the size changed); the frames in between copy the kept one.
// False when nothing could be drawn.
bool paint_through_target(const PlayerRef& player, int left, int bottom, int width, int height) {
  if (width < 1 || height < 1) return false;
  GLint target = current_draw_framebuffer();
  TargetEntry& entry = entry_of(player);
  bool fresh = false;
  if (entry.target.framebuffer == 0 || entry.target.width != width ||
      entry.target.height != height) {
    delete_target(entry.target);
    entry.kept = false;
    if (!make_target(entry.target, width, height)) return false;
    fresh = true;
  }
  const OffscreenTarget& t = entry.target;
  reset_gl_state_for_mpv();
  std::optional<std::chrono::microseconds> due_in;
  render_frame(*player, static_cast<int>(t.framebuffer), width, height, fresh, &due_in);
  note_due(due_in);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
  glBlitFramebuffer(0, 0, width, height, left, bottom, left + width, bottom + height,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
  return true;
}

void clear_black() {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The picture over the whole framebuffer, whatever was drawn before it (black when there
// is none). libmpv draws straight into the window: no framebuffer of our own and no copy.
// Only while the GUI changes over an unchanged picture is it kept in one (see above).
// `quiet`: the opening video, whose render-context errors are kept but not reported.
void paint_direct(const PlayerRef& player, bool quiet) {
  if (!render_context_ready(*player, !quiet)) {
    clear_black();
    return;
  }
  const ImDrawData* dd = ImGui::GetDrawData();
  const int fb_w = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
  const int fb_h = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
  if (fb_w < 1 || fb_h < 1) return;
  TargetEntry& entry = entry_of(player);
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::microseconds> due_in;
  const bool new_picture = !picture_is_current(*player, due_in);
  const bool gui_busy = now - entry.last_gui_only < kKeepAfterGuiChange;
  if (!new_picture) {
    entry.last_gui_only = now;
    const bool kept_fits = entry.kept && entry.target.width == fb_w && entry.target.height == fb_h;
    if (kept_fits && paint_through_target(player, 0, 0, fb_w, fb_h)) return;
  } else if (gui_busy) {
    if (paint_through_target(player, 0, 0, fb_w, fb_h)) {
      entry.kept = true;
      return;
    }
  }
  // Straight into the window; the back buffer holds nothing of the last picture, so libmpv
  // draws even when the picture is the same.
  entry.kept = false;
  GLint target = current_draw_framebuffer();
  reset_gl_state_for_mpv();
  render_frame(*player, target, fb_w, fb_h, true, &due_in);
  note_due(due_in);
}

void paint_video_offscreen(const PlayerRef& player, VideoRect r) {
  if (!render_context_ready(*player, true)) return;
  const ImDrawData* dd = ImGui::GetDrawData();
  const ImVec2 pos = dd->DisplayPos, scale = dd->FramebufferScale;
  const float fb_h = dd->DisplaySize.y * scale.y;
  // Whole pixels, as the ImGui OpenGL back end converts its clip rectangles.
  const int left = static_cast<int>((r.left - pos.x) * scale.x);
  const int bottom = static_cast<int>(fb_h - (r.bottom - pos.y) * scale.y);
  const int width = static_cast<int>((r.right - r.left) * scale.x);
  const int height = static_cast<int>((r.bottom - r.top) * scale.y);
  paint_through_target(player, left, bottom, width, height);
}

void run_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  auto* cb = static_cast<PendingCallback*>(cmd->UserCallbackData);
  if (!cb || !cb->player) return;
  switch (cb->body) {
    case Body::Direct:
      paint_direct(cb->player, false);
      break;
    case Body::DirectQuiet:
      paint_direct(cb->player, true);
      break;
    case Body::Offscreen:
      paint_video_offscreen(cb->player, cb->rect);
      break;
  }
}

uint64_t mix_identity(uint64_t h, uint64_t v) {
  return (h ^ v) * 0x9E3779B97F4A7C15ull;
}

void add_callback(ImDrawList* dl, PlayerRef player, VideoRect rect, Body body) {
  if (!dl || !player) return;
  begin_video_frame();
  auto cb = std::make_unique<PendingCallback>(
      PendingCallback{std::move(player), rect, body, ImGui::GetFrameCount()});
  dl->AddCallback(&run_callback, cb.get());
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  pending.push_back(std::move(cb));
}

}  // namespace

void end_video() {
  pending.clear();
  for (auto& [player, entry] : targets) delete_target(entry.target);
  targets.clear();
  release_pending_players();
  prepared_frame = -1;
}

void begin_video_frame() {
  const int frame = ImGui::GetFrameCount();
  if (frame == prepared_frame) return;
  prepared_frame = frame;
  // Last frame's draw data has been painted: its callbacks are done with their players.
  while (!pending.empty() && pending.front()->frame < frame) pending.pop_front();
  release_pending_players();
  for (auto it = targets.begin(); it != targets.end();) {
    if (it->second.owner.expired()) {
      delete_target(it->second.target);
      it = targets.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t video_callback_identity(const ImDrawCmd& cmd, bool& changed) {
  if (cmd.UserCallback != &run_callback) return 0;
  const auto* cb = static_cast<const PendingCallback*>(cmd.UserCallbackData);
  if (!cb || !cb->player) return 0;
  auto it = targets.find(cb->player.get());
  const bool kept = it != targets.end() && !it->second.owner.expired();
  std::optional<std::chrono::microseconds> due_in;
  if (!kept || !picture_is_current(*cb->player, due_in)) changed = true;
  note_due(due_in);
  uint64_t h = mix_identity(0x51ED270B27A1C3D5ull, reinterpret_cast<uintptr_t>(cb->player.get()));
  h = mix_identity(h, static_cast<uint64_t>(cb->body));
  for (float v : {cb->rect.left, cb->rect.top, cb->rect.right, cb->rect.bottom}) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    h = mix_identity(h, bits);
  }
  return h ? h : 1;
}

std::optional<std::chrono::steady_clock::time_point> take_next_picture_due() {
  return std::exchange(next_due, std::nullopt);
}

void set_render_error_reporter(std::function<void(const std::string&)> reporter) {
  error_reporter = std::move(reporter);
}

void add_direct_video_callback(ImDrawList* dl, PlayerRef player, VideoRect rect, bool quiet) {
  add_callback(dl, std::move(player), rect, quiet ? Body::DirectQuiet : Body::Direct);
}

void add_offscreen_video_callback(ImDrawList* dl, PlayerRef player, VideoRect rect) {
  add_callback(dl, std::move(player), rect, Body::Offscreen);
}

// The direct body paints the whole window (black when it has no picture), so nothing is
// filled under it: that would be one more full-window pass per frame.
void add_single_screen_video(ImDrawList* dl, PlayerRef player, VideoRect s) {
  if (!dl) return;
  add_direct_video_callback(dl, std::move(player), s, false);
}

bool video_covers_window(const ImDrawData* d) {
  if (!d) return false;
  for (int n = 0; n < d->CmdListsCount; ++n) {
    for (const ImDrawCmd& cmd : d->CmdLists[n]->CmdBuffer) {
      if (cmd.UserCallback == nullptr && cmd.ElemCount == 0) continue;
      if (cmd.UserCallback != &run_callback) return false;
      const auto* cb = static_cast<const PendingCallback*>(cmd.UserCallbackData);
      return cb && cb->player && cb->body != Body::Offscreen;
    }
  }
  return false;
}

bool video_has_new_picture() {
  const int frame = ImGui::GetFrameCount();
  bool any = false;
  for (const auto& cb : pending) {
    if (cb->frame != frame || !cb->player) continue;
    std::optional<std::chrono::microseconds> due_in;
    if (!picture_is_current(*cb->player, due_in)) any = true;
    note_due(due_in);
  }
  return any;
}

void add_two_screen_video(ImDrawList* dl, VideoRect s, PlayerRef main_player,
                          PlayerRef second_player, bool main_on_right) {
  if (!dl) return;
  dl->AddRectFilled(ImVec2(s.left, s.top), ImVec2(s.right, s.bottom), IM_COL32(0, 0, 0, 255));
  const float mid = (s.left + s.right) * 0.5f;
  const VideoRect left_half{s.left, s.top, mid - 1.0f, s.bottom};
  const VideoRect right_half{mid + 1.0f, s.top, s.right, s.bottom};
  add_offscreen_video_callback(dl, std::move(main_player), main_on_right ? right_half : left_half);
  add_offscreen_video_callback(dl, std::move(second_player),
                               main_on_right ? left_half : right_half);
}

}  // namespace mpv
