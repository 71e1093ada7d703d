#pragma once
// Screenshot mode: with QUORV_FOTO naming an output file, the program stages the screen
// named by QUORV_FOTO_TELA a few seconds after start (QUORV_FOTO_ANTES, default 3), asks
// the window for its next frame once QUORV_FOTO_ESPERA seconds have passed (default 18),
// saves it as PNG, JPEG, WebP or BMP by the file's extension (compared without regard to
// case; anything else writes nothing) and closes the window. A comma-separated list of
// screens is staged in turn in the one run: each later screen once the picture before it is
// saved, taken QUORV_FOTO_PASSO seconds later, into "<stem>-<screen><ext>". GUI thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/entrada.h"
#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;

// An unsigned decimal number with at most one leading "+"; anything else is nothing.
std::optional<uint64_t> parse_photo_seconds(std::string_view text);
// A switch's number of seconds, or `fallback` when unset, empty or no number.
uint64_t photo_seconds(const std::optional<std::string>& value, uint64_t fallback);

enum class ImageFormat : uint8_t { Png, Jpeg, Webp, Bmp };
// By the extension: png; jpg, jpeg, jfif; webp; bmp (any case). Nothing otherwise.
std::optional<ImageFormat> image_format_for(std::string_view path);
// Encodes and writes the picture (RGBA rows, top first). False when the format is unknown,
// the pixels are short or the file can't be written.
bool save_screenshot(const std::string& path, const CapturedImage& image);

// Stages one screen by its name (the screens this build knows; other names do nothing).
// Returns whether the name was known.
bool stage_photo_screen(App& app, std::string_view screen);

// The screens of QUORV_FOTO_TELA's text: one, or several separated by commas.
std::vector<std::string> photo_screens(std::string_view text);
// Where the picture of `screen` goes: `file` itself for a single screen, else
// "<stem>-<screen><ext>" beside it.
std::string photo_file_for(const std::string& file, std::string_view screen, bool list);

// The mode's process-wide progress and how it reaches the window.
struct PhotoMode {
  std::optional<Instant> started;
  bool staged = false;
  bool capture_requested = false;
  bool finished = false;
  // QUORV_FOTO_TELA's screens, read on the first step, and the one on screen now; a later
  // one starts its own `started`.
  std::vector<std::string> screens;
  size_t screen_index = 0;
  // Asks the window for its next frame; the picture arrives as the frame input's
  // `screenshot` (or through `delivered`).
  std::function<void()> request_capture;
  std::function<void()> close_window;
  std::shared_ptr<const CapturedImage> delivered;
};
PhotoMode& photo_mode();

// One frame of the mode (only called while QUORV_FOTO is set).
void screenshot_step(App& app, PhotoMode& mode, Instant now);

}  // namespace nucleo
