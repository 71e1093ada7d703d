// The image loaders against the local data service, with the real HTTP helper: pictures
// arrive fitted, a missing one and an over-long body (cut at 8 MiB, then undecodable) send
// nothing, and a closed queue ends the workers.
#include "catalogo/imagens.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "rede/http.h"

namespace catalogo {
namespace {

std::string png(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 200);
  std::string out;
  stbi_write_png_to_func(
      [](void* c, void* d, int n) {
        static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
      },
      &out, w, h, 4, px.data(), w * 4);
  return out;
}

TEST(ImageLoaders, FetchFromTheDataService) {
  apoio::TempDir root;
  apoio::write_all(root.path() / "logo.png", png(100, 50));
  // A valid PNG followed by padding past 8 MiB: the cut keeps the picture decodable.
  apoio::write_all(root.path() / "grande.png", png(40, 40) + std::string(9 * 1024 * 1024, '\0'));
  // A body that only becomes a picture after 8 MiB: cut, it is garbage.
  apoio::write_all(root.path() / "longo.bin", std::string(9 * 1024 * 1024, 'x') + png(10, 10));
  apoio::FixtureService svc(root.path());

  auto queue = std::make_shared<ImageQueue>();
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, DecodedImage> got;
  LoaderHooks hooks;
  hooks.fetch = [](const std::string& url, size_t limit) {
    return rede::http_get_bytes_limited(url, limit);
  };
  hooks.send = [&](ImageReady r) {
    {
      std::lock_guard l(m);
      got[r.key] = std::move(r.image);
    }
    cv.notify_all();
    return true;
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back(image_loader_thread, queue, hooks);

  queue->push({{"128|logo", svc.url("/logo.png"), 128},
               {"faltando", svc.url("/faltando.png"), 96},
               {"longo", svc.url("/longo.bin"), 96},
               {"grande", svc.url("/grande.png"), 20}});
  {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return got.size() >= 2; });
  }
  // Give the failing ones time to finish too, then stop the workers.
  for (int i = 0; i < 100 && queue->size() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  queue->close();
  for (auto& t : workers) t.join();

  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got["128|logo"].width, 128u);
  EXPECT_EQ(got["128|logo"].height, 64u);
  EXPECT_EQ(got["grande"].width, 20u);
  EXPECT_EQ(got.count("longo"), 0u);
  EXPECT_EQ(got.count("faltando"), 0u);
  // Each address was asked once.
  size_t asked = 0;
  for (auto& r : svc.requests()) asked += r["caminho"] != "/__pedidos";
  EXPECT_EQ(asked, 4u);
}

}  // namespace
}  // namespace catalogo
