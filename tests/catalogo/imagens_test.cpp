#include "catalogo/imagens.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace catalogo {
namespace {

// A w × h picture: left half red, right half blue, opaque.
DecodedImage two_colour(uint32_t w, uint32_t h) {
  DecodedImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = x < w / 2 ? 255 : 0;
      p[2] = x < w / 2 ? 0 : 255;
      p[3] = 255;
    }
  return img;
}

void append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
}

enum class Fmt { Png, Jpeg, Bmp, Webp };

std::string encode(const DecodedImage& img, Fmt f) {
  std::string out;
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  switch (f) {
    case Fmt::Png:
      stbi_write_png_to_func(append, &out, w, h, 4, img.rgba.data(), w * 4);
      break;
    case Fmt::Jpeg:
      stbi_write_jpg_to_func(append, &out, w, h, 4, img.rgba.data(), 95);
      break;
    case Fmt::Bmp:
      stbi_write_bmp_to_func(append, &out, w, h, 4, img.rgba.data());
      break;
    case Fmt::Webp: {
      uint8_t* buf = nullptr;
      size_t n = WebPEncodeLosslessRGBA(img.rgba.data(), w, h, w * 4, &buf);
      out.assign(reinterpret_cast<char*>(buf), n);
      WebPFree(buf);
      break;
    }
  }
  return out;
}

TEST(ImageKeys, PlainAddressOnlyAtSize96) {
  EXPECT_EQ(texture_key("http://x/a.png", 96), "http://x/a.png");
  EXPECT_EQ(texture_key("http://x/a.png", 342), "342|http://x/a.png");
  EXPECT_EQ(texture_key("http://x/a.png", 1280), "1280|http://x/a.png");
}

TEST(ImageCache, RequestsOncePerKeyAndTwoSizesAreTwoPictures) {
  Images im;
  EXPECT_EQ(get_or_request_image(im, "http://x/a", 96), nullptr);
  EXPECT_EQ(get_or_request_image(im, "http://x/a", 342), nullptr);
  EXPECT_EQ(get_or_request_image(im, "http://x/a", 342), nullptr);  // pending: no second ask
  EXPECT_EQ(get_or_request_image(im, "", 342), nullptr);            // empty address asks nothing
  ASSERT_EQ(im.frame_requests.size(), 2u);
  EXPECT_EQ(im.frame_requests[0].key, "http://x/a");
  EXPECT_EQ(im.frame_requests[1].key, "342|http://x/a");
  EXPECT_EQ(im.frame_requests[1].max_side, 342u);
  EXPECT_EQ(im.cache.count(""), 0u);

  auto tex = std::make_shared<const Texture>(Texture{7, 10, 10});
  apply_image_ready(im, "342|http://x/a", tex);
  EXPECT_EQ(get_or_request_image(im, "http://x/a", 342), tex);
}

TEST(ImageCache, HandOffDropsTheOldestBeyond120AndTheyAreAskedAgain) {
  Images im;
  for (int i = 0; i < 130; ++i) get_or_request_image(im, "http://x/" + std::to_string(i), 128);
  auto dropped = flush_image_requests(im);
  EXPECT_TRUE(im.frame_requests.empty());
  EXPECT_EQ(im.queue->size(), 120u);
  ASSERT_EQ(dropped.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dropped[i], "128|http://x/" + std::to_string(i));
  for (auto& k : dropped) apply_image_dropped(im, k);
  EXPECT_EQ(im.cache.size(), 120u);

  // Drawn again on the next frame, a dropped picture is requested again; a queued one isn't.
  get_or_request_image(im, "http://x/0", 128);
  get_or_request_image(im, "http://x/50", 128);
  ASSERT_EQ(im.frame_requests.size(), 1u);
  EXPECT_EQ(im.frame_requests[0].key, "128|http://x/0");
  // An empty frame hands nothing over.
  im.frame_requests.clear();
  EXPECT_TRUE(flush_image_requests(im).empty());
}

TEST(ImageCache, DroppedKeyIsForgottenOnlyWhilePending) {
  Images im;
  auto tex = std::make_shared<const Texture>(Texture{1, 1, 1});
  get_or_request_image(im, "u", 128);
  apply_image_ready(im, "128|u", tex);
  apply_image_dropped(im, "128|u");
  EXPECT_EQ(im.cache.at("128|u"), tex);
}

// A texture of `kib` KiB (a 16 × 16·kib picture).
TextureHandle kib_texture(uint32_t kib) {
  return std::make_shared<const Texture>(Texture{1, 16, 16 * kib});
}

TEST(ImageCache, OverTheByteBudgetTexturesDrawnLongestAgoGoFirst) {
  Images im;
  im.frame = 10;
  for (const char* k : {"128|a", "128|b", "128|c", "128|d"}) im.cache[k] = kib_texture(100);
  im.cache["128|pending"] = nullptr;
  im.drawn_in = {{"128|a", 5}, {"128|b", 3}, {"128|c", 7}};  // "d" never drawn
  // 400 KiB held, 250 allowed: the never drawn one, then the one drawn longest ago.
  EXPECT_EQ(evict_over_budget(im, 250 * 1024), 200u * 1024);
  EXPECT_FALSE(im.cache.contains("128|d"));
  EXPECT_FALSE(im.cache.contains("128|b"));
  EXPECT_TRUE(im.cache.contains("128|a") && im.cache.contains("128|c"));
  EXPECT_TRUE(im.cache.contains("128|pending")) << "a pending mark holds no pixels";
  EXPECT_FALSE(im.drawn_in.contains("128|b"));
}

TEST(ImageCache, TheByteBudgetSparesWhatTheLastTwoFramesDrewAndTheNewArrival) {
  Images im;
  for (int i = 0; i < 4; ++i) {
    const std::string key = "128|" + std::to_string(i);
    im.cache[key] = kib_texture(100);
    get_or_request_image(im, std::to_string(i), 128);  // "i" drawn in frame i + 1
    flush_image_requests(im);
  }
  get_or_request_image(im, "2", 128);  // drawn again in frame 5, "3" in frame 4
  // The last two frames drew "2" and "3"; "new" just arrived; the budget allows less.
  im.cache["128|new"] = kib_texture(100);
  EXPECT_EQ(evict_over_budget(im, 50 * 1024, "128|new"), 300u * 1024) << "overshoot, not thrash";
  EXPECT_EQ(im.cache.size(), 3u);
  EXPECT_TRUE(im.cache.contains("128|2") && im.cache.contains("128|3") &&
              im.cache.contains("128|new"));
  // Drawing an evicted texture asks for it again.
  EXPECT_EQ(get_or_request_image(im, "0", 128), nullptr);
  EXPECT_EQ(im.frame_requests.size(), 1u);
}

TEST(ImageCache, ArrivalsKeepTheCacheWithinTheBudgetAndEvictedPostersLeaveTheOrder) {
  Images im;
  // 1 MiB posters, each drawn once in its own frame as it arrives: the oldest go.
  const uint64_t per = 256 * 1024 * 4;
  const int n = static_cast<int>(kTextureBudgetBytes / per) + 10;
  for (int i = 0; i < n; ++i) {
    const std::string url = "p" + std::to_string(i);
    apply_image_ready(im, "342|" + url, std::make_shared<const Texture>(Texture{1, 512, 512}));
    get_or_request_image(im, url, 342);
    flush_image_requests(im);
  }
  uint64_t bytes = 0;
  for (const auto& [k, t] : im.cache) bytes += t ? texture_bytes(*t) : 0;
  EXPECT_LE(bytes, kTextureBudgetBytes);
  EXPECT_FALSE(im.cache.contains("342|p0"));
  EXPECT_TRUE(im.cache.contains("342|p" + std::to_string(n - 1)));
  EXPECT_EQ(im.poster_keys.size(), im.cache.size());
  EXPECT_EQ(im.poster_keys.front(), "342|p10");
}

TEST(ImageCache, The281stPosterEvictsTheFirstAndOnlyPostersCount) {
  Images im;
  auto tex = std::make_shared<const Texture>(Texture{1, 1, 1});
  apply_image_ready(im, "128|logo", tex);
  for (int i = 0; i < 281; ++i) apply_image_ready(im, "342|p" + std::to_string(i), tex);
  EXPECT_EQ(im.poster_keys.size(), 280u);
  EXPECT_EQ(im.cache.count("342|p0"), 0u);
  EXPECT_EQ(im.cache.count("342|p1"), 1u);
  EXPECT_EQ(im.cache.count("128|logo"), 1u);
  EXPECT_EQ(im.poster_keys.front(), "342|p1");
  // Drawing the evicted poster asks for it again.
  EXPECT_EQ(get_or_request_image(im, "p0", 342), nullptr);
  EXPECT_EQ(im.frame_requests.size(), 1u);
  // A poster that arrives again moves to the back instead of counting twice.
  apply_image_ready(im, "342|p1", tex);
  EXPECT_EQ(im.poster_keys.size(), 280u);
  EXPECT_EQ(im.poster_keys.back(), "342|p1");
}

TEST(ImageQueue, WorkersTakeTheNewestFirst) {
  ImageQueue q;
  q.push({{"a", "a", 96}, {"b", "b", 96}, {"c", "c", 96}});
  EXPECT_EQ(q.take_newest()->key, "c");
  q.push({{"d", "d", 96}});
  EXPECT_EQ(q.take_newest()->key, "d");
  EXPECT_EQ(q.take_newest()->key, "b");
  q.close();
  EXPECT_FALSE(q.take_newest().has_value());
}

TEST(ImageFit, SizesFollowTheRatioRule) {
  const struct {
    uint32_t w, h, side, ow, oh;
  } cases[] = {
      {100, 50, 342, 342, 171},   // enlarged
      {1000, 10, 128, 128, 1},    // thin side rounds to at least 1
      {10000, 1, 128, 128, 1},    // would round to 0
      {300, 450, 342, 228, 342},  // portrait
      {3, 2, 2, 2, 1},            // 1.333 rounds down
      {4, 3, 6, 6, 5},            // 4.5: half rounds away from zero
      {342, 342, 342, 342, 342},  // unchanged
  };
  for (auto& c : cases) {
    auto [w, h] = fit_size(c.w, c.h, c.side);
    EXPECT_EQ(w, c.ow) << c.w << "x" << c.h << " @" << c.side;
    EXPECT_EQ(h, c.oh) << c.w << "x" << c.h << " @" << c.side;
  }
}

TEST(ImageFit, ShrinkingAveragesAndEnlargingBlends) {
  // 4 × 2 (red | blue) to 2 × 1: each output pixel is the mean of its own half.
  auto small = fit_image(two_colour(4, 2), 2);
  ASSERT_EQ(small.width, 2u);
  ASSERT_EQ(small.height, 1u);
  EXPECT_EQ(small.rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
  // 2 × 1 to 4 × 2 (clamped edges, linear in the middle).
  auto big = fit_image(two_colour(2, 1), 4);
  ASSERT_EQ(big.width, 4u);
  ASSERT_EQ(big.height, 2u);
  EXPECT_EQ(big.rgba[0], 255);          // left edge stays red
  EXPECT_EQ(big.rgba[3 * 4 + 2], 255);  // right edge stays blue
  EXPECT_GT(big.rgba[1 * 4 + 0], 100);  // second pixel: mostly red, some blue
  EXPECT_GT(big.rgba[1 * 4 + 2], 30);
  // A transparent pixel's colour does not bleed into the average.
  DecodedImage half{2, 1, {255, 255, 255, 0, 0, 0, 255, 255}};
  auto one = fit_image(half, 1);
  EXPECT_EQ(one.rgba, (std::vector<uint8_t>{0, 0, 255, 128}));
}

TEST(ImageDecode, EachFormatByContent) {
  const auto src = two_colour(6, 4);
  for (Fmt f : {Fmt::Png, Fmt::Jpeg, Fmt::Bmp, Fmt::Webp}) {
    auto bytes = encode(src, f);
    ASSERT_FALSE(bytes.empty());
    auto img = decode_image(bytes);
    ASSERT_TRUE(img) << static_cast<int>(f) << ": " << image_error_message(img.error());
    EXPECT_EQ(img->width, 6u);
    EXPECT_EQ(img->height, 4u);
    ASSERT_EQ(img->rgba.size(), 6u * 4 * 4);
    EXPECT_GT(img->rgba[0], 200) << static_cast<int>(f);          // top-left red
    EXPECT_GT(img->rgba[5 * 4 + 2], 200) << static_cast<int>(f);  // top-right blue
    EXPECT_EQ(img->rgba[3], 255);
  }
}

TEST(ImageDecode, GarbageTruncatedAndOversizedHeadersFail) {
  auto png = encode(two_colour(6, 4), Fmt::Png);
  // The PNG header's width and height (big endian, offsets 16 and 20) rewritten.
  auto png_announcing = [&](uint32_t w, uint32_t h) {
    std::string b = png;
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) b[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    return b;
  };
  std::string huge = png_announcing(20000, 20000);
  std::string wide = png_announcing(17000, 1);  // under 40 MP, but a side over 16,384
  std::string bmp = encode(two_colour(6, 4), Fmt::Bmp);
  std::string bmp_huge = bmp;  // BMP width/height at offsets 18 and 22, little endian
  for (int i = 0; i < 4; ++i) bmp_huge[18 + i] = static_cast<char>((9000u >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) bmp_huge[22 + i] = static_cast<char>((9000u >> (8 * i)) & 0xff);

  std::string jpg_huge = encode(two_colour(6, 4), Fmt::Jpeg);
  const size_t sof = jpg_huge.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t at : {sof + 5, sof + 7}) jpg_huge[at] = jpg_huge[at + 1] = '\xff';  // 65535²

  const struct {
    std::string bytes;
    ImageError err;
    const char* why;
  } cases[] = {
      {"", ImageError::Empty, "empty body"},
      {"<html>not found</html>", ImageError::UnknownFormat, "an error page"},
      {png.substr(0, 40), ImageError::Corrupt, "cut PNG"},
      {huge, ImageError::TooLarge, "400 megapixels announced"},
      {wide, ImageError::TooLarge, "side over 16384"},
      {bmp_huge, ImageError::TooLarge, "BMP announcing 81 megapixels"},
      {jpg_huge, ImageError::TooLarge, "JPEG frame of 65535 × 65535"},
      {std::string("RIFF\0\0\0\0WEBPVP8 garbage", 24), ImageError::Corrupt, "bad WebP"},
  };
  for (auto& c : cases) {
    auto r = decode_image(c.bytes);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error(), c.err) << c.why;
  }
}

TEST(ImageLoader, DownloadsDecodesFitsAndStopsWhenTheGuiIsGone) {
  auto queue = std::make_shared<ImageQueue>();
  std::map<std::string, std::string> files = {
      {"http://x/ok.png", encode(two_colour(100, 50), Fmt::Png)},
      {"http://x/bad", "garbage"},
  };
  std::mutex m;
  std::vector<ImageReady> got;
  std::vector<std::string> fetched;
  std::atomic<int> repaints{0};
  LoaderHooks hooks;
  hooks.fetch = [&](const std::string& url, size_t limit) -> std::optional<std::string> {
    EXPECT_EQ(limit, 8388608u);
    std::lock_guard l(m);
    fetched.push_back(url);
    auto it = files.find(url);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  hooks.send = [&](ImageReady r) {
    std::lock_guard l(m);
    got.push_back(std::move(r));
    return got.size() < 2;  // the GUI goes away after the second picture
  };
  hooks.repaint = [&] { ++repaints; };

  queue->push({{"96a", "http://x/ok.png", 96},
               {"342|http://x/ok.png", "http://x/ok.png", 342},
               {"128|http://x/missing", "http://x/missing", 128},
               {"128|http://x/bad", "http://x/bad", 128},
               {"96b", "http://x/ok.png", 96}});
  std::thread t(image_loader_thread, queue, hooks);
  t.join();  // ends by itself once `send` reports the GUI gone

  // Newest first; the failed download and the undecodable body send nothing.
  EXPECT_EQ(fetched, (std::vector<std::string>{"http://x/ok.png", "http://x/bad",
                                               "http://x/missing", "http://x/ok.png"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key, "96b");
  EXPECT_EQ(got[0].image.width, 96u);
  EXPECT_EQ(got[0].image.height, 48u);
  EXPECT_EQ(got[1].key, "342|http://x/ok.png");
  EXPECT_EQ(got[1].image.width, 342u);
  EXPECT_EQ(got[1].image.height, 171u);
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_EQ(queue->size(), 1u);  // the oldest request was never reached
}

}  // namespace
}  // namespace catalogo
