// CPU time of one GUI frame with 200 posters on screen (plus the background and the top
// bar), drawn by the headless harness: ImGui's NewFrame, our drawing, and Render (the
// vertex lists a GPU back end would upload). Target: under 4 ms.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "catalogo/imagens.h"
#include "tela/base/camada.h"
#include "tela/base/componentes.h"
#include "tela/base/ensaio.h"
#include "tela/base/poster.h"
#include "tela/base/tema.h"
#include "tela/base/topo.h"

namespace {

using namespace tela;

void BM_FrameWith200Posters(benchmark::State& state) {
  Harness h({1920, 1080});
  catalogo::Images images;
  std::vector<std::string> titles, urls;
  for (int i = 0; i < 200; ++i) {
    titles.push_back("Título " + std::to_string(i));
    urls.push_back("http://h/capa-" + std::to_string(i) + ".jpg");
    // Half the posters have arrived; the other half show their initial.
    if (i % 2 == 0)
      catalogo::apply_image_ready(
          images, catalogo::texture_key(urls.back(), 342),
          std::make_shared<const catalogo::Texture>(catalogo::Texture{100u + i, 342, 513}));
  }
  TopBarView bar;
  bar.page = pagina::Inicio;
  bar.now_unix = 1'765'700'000;
  bar.radio_name = "Rádio";
  h.draw = [&] {
    paint_app_background({0, 0}, {1920, 1080});
    show_top_bar(bar, false);
    begin_area("grade", {0, 68}, {1920, 1080}, Layer::Panel);
    begin_layout({24, 80}, {1900, 1080}, {Flow::Down, 8});
    for (int row = 0; row < 10; ++row) {
      begin_layout_here({Flow::Right, 8}, 90);
      for (int col = 0; col < 20; ++col) {
        const int i = row * 20 + col;
        draw_poster(images, titles[i], urls[i], 60, 90);
      }
      end_layout();
    }
    end_layout();
    end_area();
    images.frame_requests.clear();  // nothing to hand over in a benchmark
  };
  h.frame();  // builds the icon textures and the background once
  for (auto _ : state) h.frame();
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_FrameWith200Posters)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
