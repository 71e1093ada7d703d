/*
 * Drives the screenshot run as a small state machine that moves on by one step per frame. For each
 * screen in the list, `screenshot_step` stages it, waits, asks the window for a picture once, and
 * saves the picture when it arrives in the frame input or in `delivered`. `PhotoMode` carries the
 * progress between frames, and its clock and flags start afresh for each screen. The helpers turn
 * switch texts into seconds, screens and file names, and encode the pixels by the file's
 * extension.
 */
#include "nucleo/foto.h"

#include <stb_image_write.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/interruptores.h"
#include "base/texto.h"
#include "nucleo/app.h"
#include "nucleo/ficha.h"
#include "plataforma/relogio.h"

namespace nucleo {
namespace {

// Both count in seconds from the same start, so the wait includes the time before staging: by
// default the screen is up for 18 - 3 = 15 seconds before the capture.
constexpr uint64_t kDefaultBefore = 3, kDefaultWait = 18;
constexpr auto kOverlayKept = std::chrono::seconds(3);
constexpr int kJpegQuality = 75;

void write_to_file(void* context, void* data, int size) {
  auto* f = static_cast<std::FILE*>(context);
  if (std::fwrite(data, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size))
    std::clearerr(f);
}

bool write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // `fclose` stands first so the file is closed even after a short write; it also flushes, so its
  // failure means the data may not have reached the file.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

std::optional<uint64_t> parse_photo_seconds(std::string_view text) {
  return base::parse_decimal_u64(text);
}

// A written "0" is a number and is kept; it does not bring in the fallback.
uint64_t photo_seconds(const std::optional<std::string>& value, uint64_t fallback) {
  if (!value) return fallback;
  return parse_photo_seconds(*value).value_or(fallback);
}

std::optional<ImageFormat> image_format_for(std::string_view path) {
  // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
  // "fotos.png/tela" gives nothing, "fotos/tela.v2.PNG" gives Png.
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = base::ascii_lower(name.substr(dot + 1));
  if (ext == "png") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
  if (ext == "webp") return ImageFormat::Webp;
  if (ext == "bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

bool save_screenshot(const std::string& path, const CapturedImage& image) {
  auto format = image_format_for(path);
  if (!format || image.width <= 0 || image.height <= 0) return false;
  // Widened before multiplying, so a large picture can't overflow `int`. A 1920x1080 picture needs
  // 8294400 bytes; a longer buffer passes, and its tail is not read.
  size_t need = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
  if (image.rgba.size() < need) return false;
  const int w = image.width, h = image.height;
  // WebP is encoded whole in memory and the file is opened only if that worked, so a failed
  // encoding leaves an existing file untouched. The other formats stream into a file already
  // opened, and so already emptied. The encoder's buffer must go back through `WebPFree`, which
  // accepts null.
  if (*format == ImageFormat::Webp) {
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), w, h, w * 4, &out);
    bool ok = size > 0 && write_bytes(path, out, size);
    WebPFree(out);
    return ok;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  int ok = 0;
  switch (*format) {
    case ImageFormat::Png:
      ok = stbi_write_png_to_func(write_to_file, f, w, h, 4, image.rgba.data(), w * 4);
      break;
    case ImageFormat::Jpeg:
      ok = stbi_write_jpg_to_func(write_to_file, f, w, h, 4, image.rgba.data(), kJpegQuality);
      break;
    case ImageFormat::Bmp:
      ok = stbi_write_bmp_to_func(write_to_file, f, w, h, 4, image.rgba.data());
      break;
    // Handled above with a return of its own; the case only keeps the switch complete.
    case ImageFormat::Webp:
      break;
  }
  bool written = !std::ferror(f);
  return std::fclose(f) == 0 && ok != 0 && written;
}

namespace {

std::vector<reproducao::SeasonEpisodeEntry> photo_demo_seasons(uint32_t first, uint32_t last) {
  std::vector<reproducao::SeasonEpisodeEntry> out;
  // The counter is wider than `last`, so the loop ends even when `last` is the largest 32-bit
  // value.
  for (uint64_t e = first; e <= last; ++e) out.push_back({1, static_cast<uint32_t>(e), "dub", {}});
  return out;
}

// A demonstration episode on screen: nothing is loaded or stopped, the player only draws
// its controls over an empty video.
void stage_demo_player(App& app) {
  app.ui.channel_list_shown = false;
  reproducao::CurrentVod vod;
  vod.key = "Ted Lasso · T1 E2";
  // ".invalid" never resolves.
  vod.sources = {"https://demo.invalid/video.m3u8"};
  // Season 1, episode 2 of a ten-episode list: it agrees with the key's "T1 E2" and has an episode
  // on either side.
  vod.episode = reproducao::EpisodeContext{"Ted Lasso", "dub", photo_demo_seasons(1, 10), 1, 2};
  vod.opened_at = plataforma::monotonic_now();
  vod.started = true;
  app.playback.current_vod = std::move(vod);
  app.ui.episodes_panel_open = base::switches().photo_episodes;
  if (app.services.library) app.services.library->request_title_details(app, "Ted Lasso", true);
}

}  // namespace

bool stage_photo_screen(App& app, std::string_view screen) {
  struct PageName {
    std::string_view name;
    Page page;
  };
  // Several names may lead to one page; what sets "explorar" and "buscar" apart is applied after
  // the page is set.
  static constexpr PageName kPages[] = {
      {"inicio", Page::Home},          {"filmes", Page::Films},
      {"explorar", Page::Films},       {"series", Page::Series},
      {"favoritos", Page::Favourites}, {"favoritos-vazio", Page::Favourites},
      {"eventos", Page::Events},       {"ondemand", Page::OnDemand},
      {"radios", Page::Radios},        {"buscar", Page::Search},
      {"animes", Page::Animes},        {"doramas", Page::Doramas},
      {"ajustes", Page::Settings},
  };
  for (const auto& p : kPages) {
    if (p.name != screen) continue;
    app.services.core->set_screen(app, p.page);
    if (screen == "explorar") app.ui.grid_mode = true;
    if (screen == "buscar")
      app.ui.library_search_text = base::switches().photo_search.value_or("amor");
    return true;
  }
  if (screen == "serie" || screen == "ficha") {
    const std::string title = base::switches().photo_title.value_or("Ted Lasso");
    if (screen == "ficha") {
      // The switch being present is what selects a film; its value is not looked at.
      const bool film = base::switches().photo_film.has_value();
      app.services.core->set_screen(app, Page::Home);
      if (app.services.library)
        app.services.library->open_title_details(app, title, !film,
                                                 catalogo::SavedTitleRef{title, "", "", !film});
      return true;
    }
    const auto& list = app.library.search_list;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const auto& e) { return e.name == title && e.is_series; });
    // The name is a known one even if the title is not in the search list; the page then stays as
    // it was.
    if (it == list.end()) return true;
    // A copy, so the entry stays valid whatever the calls below do to the list.
    const catalogo::SearchEntry copy = *it;
    app.services.core->set_screen(app, Page::Series);
    if (app.services.on_demand)
      app.services.on_demand->open_saved_title(app, catalogo::saved_title_ref(copy));
    return true;
  }
  if (screen == "aovivo")
    app.ui.channel_list_shown = true;
  else if (screen == "aovivo-sem-lista")
    app.ui.channel_list_shown = false;
  else if (screen == "guia")
    app.ui.guide_open = true;
  else if (screen == "atalhos")
    app.ui.shortcuts_open = true;
  else if (screen == "player")
    stage_demo_player(app);
  else
    return false;
  return true;
}

// The result has at least one element, which lets `screenshot_step` index it unchecked: an empty
// text gives one empty name. "guia,atalhos" gives two names, and spaces around a comma stay part
// of the name.
std::vector<std::string> photo_screens(std::string_view text) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// With a list, "out/foto.png" and "guia" give "out/foto-guia.png". A dot counts only after the
// last slash, so "out.d/foto" becomes "out.d/foto-guia". A screen listed twice gets the same path
// both times.
std::string photo_file_for(const std::string& file, std::string_view screen, bool list) {
  if (!list) return file;
  const size_t slash = file.find_last_of('/');
  const size_t dot = file.find_last_of('.');
  const size_t cut =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : file.size();
  return file.substr(0, cut) + "-" + std::string(screen) + file.substr(cut);
}

PhotoMode& photo_mode() {
  static PhotoMode mode;
  return mode;
}

void screenshot_step(App& app, PhotoMode& mode, Instant now) {
  if (mode.finished) return;
  if (!mode.started) {
    mode.started = now;
    mode.screens = photo_screens(base::switches().photo_screen.value_or(""));
  }
  const auto& screens = mode.screens;
  const bool list = screens.size() > 1;
  const bool later = mode.screen_index > 0;
  const uint64_t before_s = photo_seconds(base::switches().photo_before, kDefaultBefore);
  const uint64_t wait_s = photo_seconds(base::switches().photo_wait, kDefaultWait);
  // A later screen is staged on its first frame, and shown as long as the first was.
  const auto before = std::chrono::seconds(later ? 0 : before_s);
  // For later screens the default is the first one's time on screen, 18 - 3 = 15. The comparison
  // keeps the unsigned subtraction from wrapping round when the wait is not longer than the time
  // before.
  const auto wait = std::chrono::seconds(
      later ? photo_seconds(base::switches().photo_step, wait_s > before_s ? wait_s - before_s : 0)
            : wait_s);
  auto elapsed = now - *mode.started;
  // `staged` makes this happen once per screen, since the time condition stays true on the frames
  // that follow.
  if ((later || elapsed > before) && !mode.staged) {
    mode.staged = true;
    if (later) {
      // The overlays and the card the screen before left open would cover this one.
      close_details_card(app);
      app.ui.guide_open = false;
      app.ui.shortcuts_open = false;
    }
    stage_photo_screen(app, screens[mode.screen_index]);
  }
  if (elapsed > wait) {
    // Renewed on every frame until the picture comes, so the overlay can't run out while the
    // window is still preparing it.
    app.ui.overlay_until = now + kOverlayKept;
    if (!mode.capture_requested) {
      mode.capture_requested = true;
      if (mode.request_capture) mode.request_capture();
    }
  }
  std::shared_ptr<const CapturedImage> shot =
      app.input.screenshot ? app.input.screenshot : mode.delivered;
  // A picture counts only after this screen has asked for one; until then the step ends here and
  // tries again next frame.
  if (!shot || !mode.capture_requested) return;
  // Emptied so this picture isn't taken for the next screen's; `shot` still holds its own
  // reference.
  mode.delivered.reset();
  if (const auto& path = base::switches().photo_file)
    save_screenshot(photo_file_for(*path, screens[mode.screen_index], list), *shot);
  // The clock restarts at the save, not at the run's start, so a slow capture doesn't shorten the
  // next screen's time. Staging waits for the next frame.
  if (mode.screen_index + 1 < screens.size()) {
    ++mode.screen_index;
    mode.started = now;
    mode.staged = false;
    mode.capture_requested = false;
    return;
  }
  // Set before closing, so any frame still drawn while the window closes returns at the top.
  mode.finished = true;
  if (mode.close_window) mode.close_window();
}

}  // namespace nucleo
