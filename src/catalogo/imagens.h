#pragma once
// Pictures from the network (logos, posters, backdrops, photos) and the texture cache.
//
// Drawing code on the GUI thread asks `get_or_request_image` for a picture by address and
// maximum side; it gets a texture or nothing (draw a placeholder). Unknown keys are marked
// pending and recorded for the frame; `flush_image_requests` hands them once per frame to the
// shared `ImageQueue`, which six `image_loader_thread` workers serve newest first: download
// (8 MiB cap), decode by content (PNG, JPEG, WebP, BMP), fit into a square of `max_side` with
// area averaging, and send `ImageReady` back. The pump uploads it (`imagens_gui.cpp`) and
// calls `apply_image_ready`, which also evicts the oldest posters past 280, then, while
// the textures' pixels pass 96 MiB, those drawn longest ago (never one of the last two
// frames': the screen is drawn whole even when it needs more).
//
// Threads: `Images` (cache, per-frame list, poster keys) belongs to the GUI thread; the
// `ImageQueue` is the only state shared with the workers. This file never sees ImGui or GL:
// a texture is an opaque handle whose deleter (set by the uploader) frees the GL object.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

namespace catalogo {

// One picture to fetch.
struct ImageRequest {
  std::string key;        // texture key, see `texture_key`
  std::string url;        // address of the picture
  uint32_t max_side = 0;  // fitted into a square of this side, in pixels
};

// A decoded picture: 8-bit RGBA rows, top row first, alpha not premultiplied.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// Payloads of the two worker messages of this module.
struct ImageReady {  // from a loader: the picture of `key` arrived
  std::string key;
  DecodedImage image;
};
struct ImageRequestDropped {  // from the hand-off: `key` fell off the full queue
  std::string key;
};

// A GUI texture: the GL texture name and its size in pixels. Made by `upload_texture`
// (imagens_gui.cpp); the last handle to go frees the GL object, on the GUI thread.
struct Texture {
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
using TextureHandle = std::shared_ptr<const Texture>;

// Limits.
constexpr size_t kImageQueueLimit = 120;         // waiting requests kept after a hand-off
constexpr size_t kImageDownloadLimit = 8388608;  // 8 MiB: a longer body is cut there
constexpr size_t kPosterKeep = 280;              // "342|" textures kept, newest arrivals
constexpr uint32_t kPosterSide = 342;            // the poster size (key prefix "342|")
// Pixels kept as textures (4 bytes a pixel). With software OpenGL they live in the
// process's memory; an evening of browsing meets thousands of logos, stills and backdrops
// while a screen shows a few dozen pictures (a 1080p screen of posters is about 25 MiB).
constexpr uint64_t kTextureBudgetBytes = 96ull << 20;
constexpr uint32_t kPlainKeySide = 96;  // the size whose key is the bare address
constexpr int kImageLoaderCount = 6;
// A header may announce any size; pictures beyond these are refused before decoding.
constexpr uint64_t kMaxImagePixels = 40'000'000;
constexpr uint32_t kMaxImageSide = 16384;

// Texture key: the address itself for size 96, else "<size>|<address>".
std::string texture_key(std::string_view url, uint32_t max_side);

// The shared queue: newest requests at the back; workers take from the back.
class ImageQueue {
 public:
  // Appends `requests` in order, then drops from the front while more than `limit` wait.
  // Returns the keys of the dropped requests (oldest first) and wakes every waiting worker.
  std::vector<std::string> push(std::vector<ImageRequest> requests,
                                size_t limit = kImageQueueLimit);
  // Waits until a request is there (or the queue is closed) and takes the newest.
  std::optional<ImageRequest> take_newest();
  // Wakes every worker and makes `take_newest` return nothing from now on (tests, shutdown).
  void close();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ImageRequest> queue_;
  bool closed_ = false;
};

// The GUI thread's side: the texture cache, this frame's requests, the poster order and
// the frame each texture was last drawn in. An entry holding a null handle is the pending
// mark.
struct Images {
  std::unordered_map<std::string, TextureHandle> cache;
  std::vector<ImageRequest> frame_requests;
  std::deque<std::string> poster_keys;
  std::unordered_map<std::string, uint64_t> drawn_in;  // frame number, see `frame`
  uint64_t frame = 1;                                  // bumped by every flush
  std::shared_ptr<ImageQueue> queue = std::make_shared<ImageQueue>();
};

// Bytes of a texture's pixels.
uint64_t texture_bytes(const Texture& t);

// The texture when the picture has arrived (noted as drawn this frame); otherwise marks the
// key pending (first time only), records a request for the frame and returns null. An
// empty address asks nothing.
TextureHandle get_or_request_image(Images& images, std::string_view url, uint32_t max_side);
// Once per frame: moves this frame's requests to the queue and starts the next frame's
// count; returns the keys dropped from the queue's front. The caller reports each as
// `ImageRequestDropped` (or applies `apply_image_dropped` at once).
std::vector<std::string> flush_image_requests(Images& images);
// Pump side of `ImageReady`: stores the texture; a poster key joins the poster order and
// the oldest posters beyond 280 leave the cache; then the byte budget (see the top).
void apply_image_ready(Images& images, const std::string& key, TextureHandle texture);
// Drops textures drawn longest ago (never drawn counts as oldest; ties: the key's order)
// until the cache's pixels fit in `budget`, sparing `keep` and what the last two frames
// drew. Returns the bytes the cache holds afterwards.
uint64_t evict_over_budget(Images& images, uint64_t budget, std::string_view keep = {});
// Pump side of `ImageRequestDropped`: forgets the key only while it is still pending.
void apply_image_dropped(Images& images, const std::string& key);

// Decoding and fitting (pure; any thread).
enum class ImageError { Empty, UnknownFormat, TooLarge, Corrupt };
std::string_view image_error_message(ImageError e);
// Detects PNG, JPEG, WebP or BMP from the bytes; refuses headers announcing more than 40
// megapixels or a side over 16,384 before any pixel is decoded.
tl::expected<DecodedImage, ImageError> decode_image(std::string_view bytes);
// Output size of fitting w × h into a square of `max_side` (enlarging too; at least 1).
std::pair<uint32_t, uint32_t> fit_size(uint32_t width, uint32_t height, uint32_t max_side);
// Resamples to `fit_size`: area average when shrinking, linear blend when enlarging.
DecodedImage fit_image(const DecodedImage& src, uint32_t max_side);

// The worker loop. `fetch` downloads at most `limit` bytes (nullopt on failure); `send`
// returns false once the GUI side is gone, which ends the loop; `repaint` asks for a frame.
// It also ends when the queue is closed.
struct LoaderHooks {
  std::function<std::optional<std::string>(const std::string& url, size_t limit)> fetch;
  std::function<bool(ImageReady)> send;
  std::function<void()> repaint;
};
void image_loader_thread(std::shared_ptr<ImageQueue> queue, LoaderHooks hooks);
// Starts the six loaders for the life of the program, downloading with
// `http_get_bytes_limited`.
void start_image_loaders(std::shared_ptr<ImageQueue> queue, std::function<bool(ImageReady)> send,
                         std::function<void()> repaint);

}  // namespace catalogo
