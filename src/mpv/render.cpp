// The render context of a player and the rendering of one frame into a framebuffer.
// GUI thread only, with the GUI's OpenGL context current.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include "mpv/internos.h"
#include "mpv/player.h"

namespace mpv {
namespace {

void* resolve_gl_proc_address(void* /*context*/, const char* name) {
  return SDL_GL_GetProcAddress(name);
}

// Called by libmpv on its own threads when a new picture is due: ask the GUI for a frame.
void on_render_update(void* core) {
  auto* c = static_cast<MpvPlayer::Core*>(core);
  if (c->wake) c->wake();
}

// A picture due this close is drawn now: libmpv's render call waits out the rest.
constexpr int64_t kDueSlackUs = 2000;

// Reads libmpv's update flags (reading clears them) and notes a new frame with the time it
// is to be shown. Render lock held.
void take_update(MpvPlayer::Core& c) {
  if ((c.library->render_context_update(c.render) & MPV_RENDER_UPDATE_FRAME) == 0) return;
  c.frame_waiting = true;
  c.frame_due_us = 0;
  mpv_render_frame_info info{};
  mpv_render_param param{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
  if (!c.library->render_context_get_info ||
      c.library->render_context_get_info(c.render, param) < 0) {
    c.had_picture = true;  // no way to tell: take the word "new frame"
    return;
  }
  const bool present = (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) != 0;
  if (present && (info.flags & MPV_RENDER_FRAME_INFO_REDRAW) == 0) c.had_picture = true;
  if (present && c.library->get_time_us) c.frame_due_us = info.target_time;
}

// How long until the waiting frame is due; nothing when it is due now. Render lock held.
std::optional<std::chrono::microseconds> time_to_due(MpvPlayer::Core& c) {
  if (!c.frame_waiting || c.frame_due_us == 0) return std::nullopt;
  const int64_t left = c.frame_due_us - c.library->get_time_us(c.handle->raw);
  if (left <= kDueSlackUs) return std::nullopt;
  return std::chrono::microseconds(left);
}

}  // namespace

std::string current_gl_renderer() {
  if (!SDL_GL_GetCurrentContext()) return {};
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "";
}

tl::expected<void, std::string> ensure_render_context(MpvPlayer& player) {
  auto& c = player.core();
  std::lock_guard lock(c.render_mutex);
  if (c.render) return {};
  mpv_opengl_init_params gl_init{};
  gl_init.get_proc_address = &resolve_gl_proc_address;
  gl_init.get_proc_address_ctx = nullptr;
  char api[] = MPV_RENDER_API_TYPE_OPENGL;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, api},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context* ctx = nullptr;
  int rc = c.library->render_context_create(&ctx, c.handle->raw, params);
  if (rc >= 0 && ctx) {
    {
      std::lock_guard err(c.error_mutex);
      c.last_render_error.reset();
    }
    c.render = ctx;
    c.render_thread = std::this_thread::get_id();
    // The core outlives its render context: tear-down frees the context first.
    c.library->render_context_set_update_callback(ctx, &on_render_update, &c);
    return {};
  }
  std::string text = "mpv_render_context_create falhou (" + std::to_string(rc) + ")";
  {
    std::lock_guard err(c.error_mutex);
    c.last_render_error = text;
  }
  return tl::unexpected(text);
}

bool render_frame(MpvPlayer& player, int framebuffer, int width, int height, bool always,
                  std::optional<std::chrono::microseconds>* due_in) {
  auto& c = player.core();
  std::lock_guard lock(c.render_mutex);
  if (!c.render) return false;
  // Reading the flags also clears them, so it happens on every call; a "new frame" read
  // earlier by `picture_is_current` is kept until drawn.
  take_update(c);
  // libmpv hands a picture over ahead of its display time and its render call would wait
  // for that time, holding the GUI thread (input, the next zap) for up to a frame.
  const auto wait = time_to_due(c);
  if (due_in) *due_in = wait;
  if (!always && (!c.frame_waiting || wait)) return false;
  c.frame_waiting = false;
  mpv_opengl_fbo fbo{framebuffer, width, height, 0};
  int flip = 1;
  // The wait for a picture's display time is ours (above); a picture drawn again early,
  // because the window had to be painted, must not hold the GUI thread.
  int block = 0;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
      {MPV_RENDER_PARAM_FLIP_Y, &flip},
      {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  c.library->render_context_render(c.render, params);
  ++c.frames_rendered;
  return true;
}

bool picture_is_current(MpvPlayer& player, std::optional<std::chrono::microseconds>& due_in) {
  auto& c = player.core();
  std::lock_guard lock(c.render_mutex);
  due_in.reset();
  if (!c.render) return false;
  take_update(c);
  if (!c.frame_waiting) return true;
  due_in = time_to_due(c);
  return due_in.has_value();
}

bool has_picture(MpvPlayer& player) {
  auto& c = player.core();
  std::lock_guard lock(c.render_mutex);
  if (!c.render) return false;
  take_update(c);
  return c.had_picture;
}

uint64_t frames_rendered(MpvPlayer& player) {
  auto& c = player.core();
  std::lock_guard lock(c.render_mutex);
  return c.frames_rendered;
}

void reset_gl_state_for_mpv() {
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace mpv
