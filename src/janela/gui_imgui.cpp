#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cfloat>
#include <vector>

#include "janela/gui_imgui.h"
#include "janela/janela.h"
#include "tela/base/letras.h"
#include "tela/base/texturas.h"

namespace nucleo {
namespace {

// Read by SDL's hit test while events are pumped (GUI thread).
std::atomic<bool> g_drag_allowed{false};

SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point*, void*) {
  return g_drag_allowed.load() ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

class ImGuiPortImpl final : public ImGuiPort {
 public:
  ImGuiPortImpl(ImGuiContext* gui, SDL_Window* window) : gui_(gui), window_(window) {
    if (window_) SDL_SetWindowHitTest(window_, hit_test, nullptr);
  }

  std::function<void()> waker() override {
    return [] { janela::repaint_soon(); };
  }
  void request_repaint_after(std::chrono::milliseconds after) override {
    janela::request_repaint_after(after);
  }
  void install_fonts_and_theme() override { tela::install_fonts_and_theme(gui_); }
  std::string gl_renderer() override {
    if (!SDL_GL_GetCurrentContext()) return {};
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? name : "";
  }

  // Through the one GL uploader of the screens; pixels that don't fill the picture's size
  // are not uploaded and the placeholder stays.
  TextureHandle upload_texture(const std::string&, const DecodedImage& image) override {
    if (image.rgba.size() < static_cast<size_t>(image.width) * image.height * 4) return nullptr;
    return tela::upload_texture(image);
  }

  // The key goes down at the next frame and up at the one after, so nothing stays held.
  void inject_key(Key key) override {
    if (int sc = sdl_scancode_for(key); sc > 0) to_press_.push_back(sc);
    janela::request_repaint_after(std::chrono::milliseconds(16));
  }
  void inject_text(const std::string& text) override {
    ImGui::SetCurrentContext(gui_);
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
  }
  bool text_field_focused() override {
    ImGui::SetCurrentContext(gui_);
    return ImGui::GetIO().WantTextInput;
  }
  void clear_focus() override {
    ImGui::SetCurrentContext(gui_);
    ImGui::ClearActiveID();
  }
  float pixels_per_point() override { return ImGui::GetIO().DisplayFramebufferScale.x; }
  float screen_width_points() override { return ImGui::GetIO().DisplaySize.x; }
  float native_pixels_per_point() override {
    int w = 0, fw = 0, h = 0, fh = 0;
    if (!window_) return 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &fw, &fh);
    return w > 0 ? static_cast<float>(fw) / w : 0;
  }
  float zoom() override { return zoom_; }
  void set_zoom(float z) override { zoom_ = z; }
  void set_window_drag(bool allowed) override {
    g_drag_allowed = allowed && !ImGui::IsAnyItemHovered() && !ImGui::IsAnyItemActive();
  }
  void hide_pointer_this_frame() override { ImGui::SetMouseCursor(ImGuiMouseCursor_None); }
  void request_attention() override {
    if (window_) SDL_FlashWindow(window_, SDL_FLASH_UNTIL_FOCUSED);
  }

  bool key_pending() const override { return !to_press_.empty() || !pressed_.empty(); }

  void before_frame() override {
    ImGui::SetCurrentContext(gui_);
    ImGuiIO& io = ImGui::GetIO();
    for (int sc : pressed_) io.KeysDown[sc] = false;
    pressed_.clear();
    for (int sc : to_press_) {
      io.KeysDown[sc] = true;
      pressed_.push_back(sc);
    }
    to_press_.clear();
    // Everything is laid out in points of the zoomed screen and drawn at full resolution;
    // the fonts follow the scaled pixels per point in the new-frame hook (tela::prepare_fonts),
    // the one place that rebuilds the atlas.
    io.DisplaySize.x /= zoom_;
    io.DisplaySize.y /= zoom_;
    io.DisplayFramebufferScale.x *= zoom_;
    io.DisplayFramebufferScale.y *= zoom_;
    if (io.MousePos.x > -FLT_MAX / 2) {
      io.MousePos.x /= zoom_;
      io.MousePos.y /= zoom_;
    }
  }

 private:
  ImGuiContext* gui_;
  SDL_Window* window_;
  float zoom_ = 1.0f;
  std::vector<int> to_press_, pressed_;
};

}  // namespace

std::unique_ptr<ImGuiPort> make_imgui_port(ImGuiContext* gui, SDL_Window* window) {
  return std::make_unique<ImGuiPortImpl>(gui, window);
}

}  // namespace nucleo
