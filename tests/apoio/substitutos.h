#pragma once
// Test doubles for the core's ports: recording placeholders for every port but the GUI,
// and a GUI port without a window. Tests build an App on them and read the call trace.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nucleo/portas.h"

namespace nucleo {

// Records the calls of the placeholders, in order ("catalogue.load_catalogue_file catalogo.txt").
// Written on the GUI thread only.
using CallTrace = std::vector<std::string>;

// Placeholders for every port but the GUI (which the window provides). With a trace,
// each records its calls in it.
Services placeholder_services(std::unique_ptr<GuiPort> gui, CallTrace* trace = nullptr);

// A GUI port without a window: textures are plain records, requests are recorded. For
// tests and for running the core headless.
class HeadlessGui : public GuiPort {
 public:
  explicit HeadlessGui(CallTrace* trace = nullptr) : trace_(trace) {}
  std::function<void()> waker() override;
  void request_repaint_after(std::chrono::milliseconds after) override;
  void install_fonts_and_theme() override;
  TextureHandle upload_texture(const std::string& key, const DecodedImage& image) override;
  void inject_key(Key key) override;
  void inject_text(const std::string& text) override;
  bool text_field_focused() override { return focused; }
  void clear_focus() override;
  float pixels_per_point() override { return ppp; }
  float screen_width_points() override { return width_points; }
  float native_pixels_per_point() override { return native_ppp; }
  float zoom() override { return zoom_; }
  void set_zoom(float z) override;
  void set_window_drag(bool allowed) override { drag_allowed = allowed; }
  void hide_pointer_this_frame() override;
  void request_attention() override { ++attention_requests; }

  // Inspectable state.
  std::vector<std::chrono::milliseconds> repaints;  // requests since the last clear
  std::vector<Key> injected_keys;
  std::vector<std::string> injected_text;
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  bool focused = false;
  bool drag_allowed = false;
  int attention_requests = 0;
  float ppp = 1.0f, width_points = 1280.0f, native_ppp = 1.0f;
  static int live_textures();  // textures uploaded and not yet freed

 private:
  void note(std::string s);
  CallTrace* trace_;
  float zoom_ = 1.0f;
};

}  // namespace nucleo
