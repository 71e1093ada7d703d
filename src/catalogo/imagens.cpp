/*
 * Carries a picture from a cache miss to a scaled texture and keeps the cache within its limits. A
 * miss leaves a null entry and a request; the flush passes requests to the queue, a worker
 * fetches, decodes and resamples, and the arriving texture replaces the null. A dropped request
 * must have its null entry removed, or that key is never requested again. Eviction measures age in
 * flushes, so the flush has to run every frame, even an idle one. Only the queue is locked; the
 * functions taking `Images` rely on staying on one thread.
 */
#include "catalogo/imagens.h"

#include <stb_image.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/falhas.h"
#include "rede/http.h"

namespace catalogo {

// One address at two sizes gives two keys and so two textures. apply_image_ready recognises
// posters by the "342|" prefix built here.
std::string texture_key(std::string_view url, uint32_t max_side) {
  if (max_side == kPlainKeySide) return std::string(url);
  std::string key = std::to_string(max_side);
  key += '|';
  key += url;
  return key;
}

// ---- queue ----

std::vector<std::string> ImageQueue::push(std::vector<ImageRequest> requests, size_t limit) {
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto& r : requests) queue_.push_back(std::move(r));
    // With 118 waiting, 5 pushed and a limit of 120, the 3 oldest go. A push larger than the limit
    // loses its own first requests too.
    while (queue_.size() > limit) {
      dropped.push_back(std::move(queue_.front().key));
      queue_.pop_front();
    }
  }
  // Notified after the lock is released, so woken workers don't run straight into a held mutex.
  wake_.notify_all();
  return dropped;
}

std::optional<ImageRequest> ImageQueue::take_newest() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  // Checked before the queue, so requests still waiting at close are not served.
  if (closed_) return std::nullopt;
  ImageRequest r = std::move(queue_.back());
  queue_.pop_back();
  return r;
}

void ImageQueue::close() {
  {
    // Set under the mutex, so a worker that has just tested the condition but isn't asleep yet
    // can't miss the wake-up.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

size_t ImageQueue::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// ---- GUI-thread side ----

TextureHandle get_or_request_image(Images& images, std::string_view url, uint32_t max_side) {
  if (url.empty()) return nullptr;
  std::string key = texture_key(url, max_side);
  auto it = images.cache.find(key);
  if (it != images.cache.end()) {
    // Only real textures get a frame number; a pending entry has no pixels to evict.
    if (it->second) images.drawn_in[it->first] = images.frame;
    return it->second;  // texture, or null while pending
  }
  // The null entry goes in at once, so a second draw of the same picture finds it and records no
  // second request. The key is copied here and moved only on the next line.
  images.cache.emplace(key, nullptr);
  images.frame_requests.push_back(ImageRequest{std::move(key), std::string(url), max_side});
  return nullptr;
}

std::vector<std::string> flush_image_requests(Images& images) {
  // Counted before the early return, because textures must age in frames that request nothing as
  // well.
  ++images.frame;
  if (images.frame_requests.empty()) return {};
  std::vector<ImageRequest> batch;
  batch.swap(images.frame_requests);
  return images.queue->push(std::move(batch));
}

uint64_t texture_bytes(const Texture& t) {
  // Widening the first factor makes the whole product 64-bit.
  return uint64_t{t.width} * t.height * 4;
}

void apply_image_ready(Images& images, const std::string& key, TextureHandle texture) {
  // Stores the texture whether or not the pending entry is still there.
  images.cache[key] = std::move(texture);
  if (key.size() >= 4 && key.compare(0, 4, "342|") == 0) {
    // A key re-requested after eviction arrives again; keep only its newest position.
    auto old = std::find(images.poster_keys.begin(), images.poster_keys.end(), key);
    if (old != images.poster_keys.end()) images.poster_keys.erase(old);
    images.poster_keys.push_back(key);
    while (images.poster_keys.size() > kPosterKeep) {
      // The 281st poster pushes out the first. The front key is popped last because both erase
      // calls read it.
      images.cache.erase(images.poster_keys.front());
      images.drawn_in.erase(images.poster_keys.front());
      images.poster_keys.pop_front();
    }
  }
  // The new texture may have no drawn frame yet and would rank as oldest, so its key is spared.
  evict_over_budget(images, kTextureBudgetBytes, key);
}

uint64_t evict_over_budget(Images& images, uint64_t budget, std::string_view keep) {
  // Entries others removed (a closed card's pictures) leave their frame numbers behind.
  std::erase_if(images.drawn_in, [&](const auto& e) { return !images.cache.contains(e.first); });
  uint64_t bytes = 0;
  for (const auto& [k, t] : images.cache)
    if (t) bytes += texture_bytes(*t);
  if (bytes <= budget) return bytes;
  // In frame 10, textures drawn in frames 9 and 10 are spared. In frame 1 the bound is 0, which
  // spares everything.
  const uint64_t spared_from = images.frame > 1 ? images.frame - 1 : 0;
  struct Candidate {
    uint64_t drawn;
    const std::string* key;
    uint64_t bytes;
  };
  std::vector<Candidate> order;
  for (const auto& [k, t] : images.cache) {
    if (!t || k == keep) continue;
    auto d = images.drawn_in.find(k);
    const uint64_t drawn = d == images.drawn_in.end() ? 0 : d->second;
    if (drawn >= spared_from) continue;
    order.push_back({drawn, &k, texture_bytes(*t)});
  }
  // The tie on the key makes the result independent of the hash map's iteration order.
  std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    return a.drawn != b.drawn ? a.drawn < b.drawn : *a.key < *b.key;
  });
  // Keys are copied because a candidate only points at the string inside the cache entry, which
  // dies with that entry.
  std::vector<std::string> gone;
  for (const auto& c : order) {
    if (bytes <= budget) break;
    bytes -= c.bytes;
    gone.push_back(*c.key);
  }
  for (const auto& k : gone) {
    images.drawn_in.erase(k);
    if (auto p = std::find(images.poster_keys.begin(), images.poster_keys.end(), k);
        p != images.poster_keys.end())
      images.poster_keys.erase(p);
    images.cache.erase(k);
  }
  // This can still exceed the budget when what remains is spared.
  return bytes;
}

void apply_image_dropped(Images& images, const std::string& key) {
  auto it = images.cache.find(key);
  // A texture that arrived in the meantime stays. Removing a pending entry lets the next draw
  // request the picture again.
  if (it != images.cache.end() && it->second == nullptr) images.cache.erase(it);
}

// ---- decoding ----

std::string_view image_error_message(ImageError e) {
  switch (e) {
    case ImageError::Empty:
      return "imagem vazia";
    case ImageError::UnknownFormat:
      return "formato de imagem desconhecido";
    case ImageError::TooLarge:
      return "imagem grande demais";
    case ImageError::Corrupt:
      return "imagem corrompida";
  }
  return "erro de imagem";
}

namespace {

enum class Format { Png, Jpeg, Webp, Bmp, Unknown };

Format detect(std::string_view b) {
  // On input shorter than the signature, substr just returns less and the comparison fails.
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts("\xff\xd8\xff")) return Format::Jpeg;
  // The size is tested first because substr throws when its start lies past the end. Bytes 4 to 7
  // hold the RIFF length and are skipped.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (starts("BM")) return Format::Bmp;
  return Format::Unknown;
}

bool size_allowed(uint64_t w, uint64_t h) {
  // Both limits matter: 16384 × 2441 is 39,993,344 pixels and passes, while 16384 × 2442 is
  // 40,009,728 and doesn't.
  return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

uint32_t be16(std::string_view b, size_t at) {
  // Each byte goes through uint8_t because a signed char of 0xFF would spread its sign over the
  // upper bits. Callers check the bounds.
  return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
}
uint32_t be32(std::string_view b, size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}
uint32_t le32(std::string_view b, size_t at) {
  return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8) |
         (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24);
}

// The size a header announces, read before the decoder sees the bytes (the decoder would
// otherwise refuse some huge sizes as "corrupt" and accept others); nullopt when unreadable.
std::optional<std::pair<uint64_t, uint64_t>> announced_size(std::string_view b, Format f) {
  switch (f) {
    case Format::Png:
      // The 8-byte signature and the length and type of the IHDR chunk come before the width at 16
      // and the height at 20.
      if (b.size() < 24) return std::nullopt;
      return std::pair<uint64_t, uint64_t>{be32(b, 16), be32(b, 20)};
    case Format::Bmp: {
      if (b.size() < 26) return std::nullopt;
      // Both are signed in the file; they are widened before abs because the lowest int32 value
      // has no positive 32-bit counterpart.
      const auto w = static_cast<int32_t>(le32(b, 18)), h = static_cast<int32_t>(le32(b, 22));
      // A negative height means top-down rows.
      return std::pair<uint64_t, uint64_t>{static_cast<uint64_t>(std::abs(int64_t{w})),
                                           static_cast<uint64_t>(std::abs(int64_t{h}))};
    }
    case Format::Jpeg: {
      // Walk the markers up to the first start-of-frame.
      size_t i = 2;
      while (i + 4 <= b.size()) {
        if (uint8_t(b[i]) != 0xFF) return std::nullopt;
        const uint8_t m = uint8_t(b[i + 1]);
        // A marker may be preceded by extra 0xFF fill bytes, so only one byte is stepped over.
        if (m == 0xFF) {
          ++i;
          continue;
        }
        const uint32_t len = be16(b, i + 2);
        // C4, C8 and CC lie in the frame range but don't start a frame, so they are skipped like
        // other segments.
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
          if (i + 9 > b.size()) return std::nullopt;
          // After the marker, length and precision byte comes the height, then the width, hence
          // the swapped order.
          return std::pair<uint64_t, uint64_t>{be16(b, i + 7), be16(b, i + 5)};
        }
        // The length counts its own two bytes but not the marker: a length of 16 advances 18
        // bytes.
        i += 2 + len;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

tl::expected<DecodedImage, ImageError> decode_stb(std::string_view bytes) {
  // stb takes the length as an int.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return tl::unexpected(ImageError::TooLarge);
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return tl::unexpected(ImageError::Corrupt);
  // Checked again here because announced_size may have found no readable size.
  if (!size_allowed(static_cast<uint64_t>(w), static_cast<uint64_t>(h)))
    return tl::unexpected(ImageError::TooLarge);
  // The final 4 asks for RGBA whatever the file holds; `comp` still reports the file's own channel
  // count.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!px) return tl::unexpected(ImageError::Corrupt);
  DecodedImage img;
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return img;
}

tl::expected<DecodedImage, ImageError> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int w = 0, h = 0;
  if (!WebPGetInfo(data, bytes.size(), &w, &h)) return tl::unexpected(ImageError::Corrupt);
  if (!size_allowed(static_cast<uint64_t>(w), static_cast<uint64_t>(h)))
    return tl::unexpected(ImageError::TooLarge);
  DecodedImage img;
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  // The last argument is the row stride in bytes.
  if (!WebPDecodeRGBAInto(data, bytes.size(), img.rgba.data(), img.rgba.size(), w * 4))
    return tl::unexpected(ImageError::Corrupt);
  return img;
}

// Per output coordinate: the source indices it reads and their weights (summing to 1).
struct Tap {
  uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Tap> axis_taps(uint32_t src, uint32_t dst) {
  std::vector<Tap> taps(dst);
  const double scale = static_cast<double>(src) / dst;
  for (uint32_t i = 0; i < dst; ++i) {
    Tap& t = taps[i];
    if (dst <= src) {
      // Shrinking: the mean of the source pixels the target covers, partial ones by area.
      const double lo = i * scale, hi = (i + 1) * scale;
      const auto a = static_cast<uint32_t>(std::floor(lo));
      // Capped at `src`, so rounding in `hi` can't lead to a read past the last pixel.
      const auto b = std::min<uint32_t>(src, static_cast<uint32_t>(std::ceil(hi)));
      t.first = a;
      for (uint32_t s = a; s < b; ++s) {
        double cover = std::min<double>(s + 1, hi) - std::max<double>(s, lo);
        t.weights.push_back(static_cast<float>(std::max(0.0, cover) / scale));
      }
    } else {
      // Enlarging: a linear blend of the two nearest source pixels.
      double x = (i + 0.5) * scale - 0.5;
      x = std::clamp(x, 0.0, static_cast<double>(src - 1));
      const auto a = static_cast<uint32_t>(std::floor(x));
      const double f = x - a;
      t.first = a;
      t.weights.push_back(static_cast<float>(1.0 - f));
      // At the last source pixel there is no right neighbour, so it takes the full weight.
      if (a + 1 < src)
        t.weights.push_back(static_cast<float>(f));
      else
        t.weights[0] = 1.0f;
    }
  }
  return taps;
}

}  // namespace

tl::expected<DecodedImage, ImageError> decode_image(std::string_view bytes) {
  if (bytes.empty()) return tl::unexpected(ImageError::Empty);
  switch (detect(bytes)) {
    case Format::Png:
    case Format::Jpeg:
    case Format::Bmp: {
      Format f = detect(bytes);
      // An unreadable size is no refusal; the decoder then judges the header itself.
      if (auto size = announced_size(bytes, f); size && !size_allowed(size->first, size->second))
        return tl::unexpected(ImageError::TooLarge);
      return decode_stb(bytes);
    }
    case Format::Webp:
      return decode_webp(bytes);
    case Format::Unknown:
      break;
  }
  return tl::unexpected(ImageError::UnknownFormat);
}

std::pair<uint32_t, uint32_t> fit_size(uint32_t width, uint32_t height, uint32_t max_side) {
  if (width == 0 || height == 0) return {1, 1};
  // 1000 × 1500 into 342 gives ratios 0.342 and 0.228; the smaller wins and the result is 228 ×
  // 342.
  const double ratio =
      std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
  auto side = [&](uint32_t v) {
    double r = std::round(v * ratio);  // halves away from zero
    // 2000 × 3 into 96 would round the height of 0.144 to 0, so it is raised to 1.
    return static_cast<uint32_t>(std::max(1.0, r));
  };
  return {side(width), side(height)};
}

DecodedImage fit_image(const DecodedImage& src, uint32_t max_side) {
  auto [dw, dh] = fit_size(src.width, src.height, max_side);
  DecodedImage out;
  out.width = dw;
  out.height = dh;
  out.rgba.assign(static_cast<size_t>(dw) * dh * 4, 0);
  if (src.width == 0 || src.height == 0) return out;

  // Work premultiplied so transparent pixels don't bleed their colour into the average.
  const uint32_t sw = src.width, sh = src.height;
  // The weights of a column are the same for every row and the other way round, so they are
  // computed once per axis.
  const auto xt = axis_taps(sw, dw);
  const auto yt = axis_taps(sh, dh);
  // Horizontal pass: sh rows of dw premultiplied pixels.
  std::vector<float> mid(static_cast<size_t>(dw) * sh * 4);
  for (uint32_t y = 0; y < sh; ++y) {
    const uint8_t* row = src.rgba.data() + static_cast<size_t>(y) * sw * 4;
    float* o = mid.data() + static_cast<size_t>(y) * dw * 4;
    for (uint32_t x = 0; x < dw; ++x, o += 4) {
      float r = 0, g = 0, b = 0, a = 0;
      const Tap& t = xt[x];
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = row + static_cast<size_t>(t.first + k) * 4;
        // Alpha stays in 0 to 255 here, so the colour sums carry that factor until the division by
        // `a` below.
        const float wa = t.weights[k] * p[3];
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        a += wa;
      }
      o[0] = r, o[1] = g, o[2] = b, o[3] = a;
    }
  }
  // Vertical pass, then back to straight alpha.
  for (uint32_t y = 0; y < dh; ++y) {
    const Tap& t = yt[y];
    uint8_t* o = out.rgba.data() + static_cast<size_t>(y) * dw * 4;
    for (uint32_t x = 0; x < dw; ++x, o += 4) {
      float r = 0, g = 0, b = 0, a = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = mid.data() + (static_cast<size_t>(t.first + k) * dw + x) * 4;
        const float w = t.weights[k];
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
        a += w * p[3];
      }
      auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
      // An opaque red pixel averaged evenly with a fully transparent one gives alpha 127.5, stored
      // as 128, and red still 255. Where alpha is 0 the division is skipped and the colour keeps
      // its initial zeros.
      if (a > 0) {
        o[0] = byte(r / a);
        o[1] = byte(g / a);
        o[2] = byte(b / a);
      }
      o[3] = byte(a);
    }
  }
  return out;
}

// ---- worker ----

void image_loader_thread(std::shared_ptr<ImageQueue> queue, LoaderHooks hooks) {
  for (;;) {
    std::optional<ImageRequest> req = queue->take_newest();
    if (!req) return;
    std::optional<std::string> body = hooks.fetch(req->url, kImageDownloadLimit);
    if (!body) continue;  // the key stays pending: this picture is not asked for again
    auto decoded = decode_image(*body);
    // As with a failed download, nothing is sent and the key stays pending.
    if (!decoded) continue;
    ImageReady ready{std::move(req->key), fit_image(*decoded, req->max_side)};
    if (!hooks.send(std::move(ready))) return;
    // Called after the send, so the picture is already handed over when the frame is asked for.
    // The hook may be empty.
    if (hooks.repaint) hooks.repaint();
  }
}

void start_image_loaders(std::shared_ptr<ImageQueue> queue, std::function<bool(ImageReady)> send,
                         std::function<void()> repaint) {
  for (int i = 0; i < kImageLoaderCount; ++i) {
    LoaderHooks hooks{[](const std::string& url, size_t limit) {
                        return rede::http_get_bytes_limited(url, limit);
                      },
                      send, repaint};
    // Each worker holds its own copies of the hooks and a share of the queue, which keeps the
    // queue alive. `send` and `repaint` must bear calls from several workers at once.
    base::spawn_worker("imagens-" + std::to_string(i + 1),
                       [queue, hooks] { image_loader_thread(queue, hooks); });
  }
}

}  // namespace catalogo
