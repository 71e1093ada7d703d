// The shell's screens in a real window under a private Xvfb, with real GL textures: the top
// bar over the background (with a poster fetched from the local data service by the image
// loaders), the keyboard shortcuts over the modal veil, and the update notice fed by the
// service's "versao.json". Each scene is captured to build/capturas/ for review and checked
// at a few pixels.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "apoio/apoio.h"
#include "apoio/servico.h"
#include "apoio/tela_virtual.h"
#include "catalogo/imagens.h"
#include "janela/janela.h"
#include "tela/base/camada.h"
#include "tela/base/componentes.h"
#include "tela/base/dialogos.h"
#include "tela/base/poster.h"
#include "tela/base/tema.h"
#include "tela/base/texturas.h"
#include "tela/base/topo.h"

namespace {

namespace fs = std::filesystem;
using namespace tela;

// A 300 × 450 poster: a vertical teal-to-violet gradient with a light band.
std::string poster_png() {
  // The poster is laid out as tightly packed RGBA rows, so one row takes 300 * 4 = 1200 bytes, the
  // stride given to the PNG writer.
  const int w = 300, h = 450;
  std::vector<uint8_t> px(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(y * w + x) * 4];
      const float t = static_cast<float>(y) / h;
      const bool band = y > 300 && y < 340;
      // Outside the band red climbs from 30 to just under 150, so no gradient pixel has all three
      // channels above 200. The top bar test relies on this to tell the band from the rest.
      p[0] = static_cast<uint8_t>(band ? 240 : 30 + 120 * t);
      p[1] = static_cast<uint8_t>(band ? 240 : 160 - 100 * t);
      p[2] = static_cast<uint8_t>(band ? 240 : 170 + 60 * t);
      p[3] = 255;
    }
  std::string out;
  // The writer hands over its output through a callback, with the string as context; appending
  // keeps the result whole however many pieces arrive.
  stbi_write_png_to_func(
      [](void* c, void* d, int n) {
        static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
      },
      &out, w, h, 4, px.data(), w * 4);
  return out;
}

// Selects what update() draws under or over the top bar; a run shows a single scene.
enum class Scene { TopBar, Shortcuts, Update, Kit };

// What the loaders hand to the GUI thread (outlives the window, like the worker channel).
struct Inbox {
  // Guards ready, which the loader threads fill and the GUI thread empties.
  std::mutex mutex;
  std::vector<catalogo::ImageReady> ready;
};

// Draws one scene frame after frame until it has settled, captures it and closes the window. run()
// sets scene, base, the image queue, inbox and captured before the first frame.
struct ScreensShell : janela::Shell {
  Scene scene;
  std::string base;
  UpdateNoticeView notice;
  catalogo::Images images;
  std::shared_ptr<Inbox> inbox;
  // Points at a local of run(), which stays alive until the window loop has returned.
  janela::FrameImage* captured = nullptr;
  // Counts frames, then jumps to 1000 to mark that the capture has been requested.
  int frames = 0;
  bool poster_shown = false;

  void update(ImGuiContext*) override {
    begin_gui_frame();
    ++frames;
    {  // the pump's share of the image path: upload what arrived
      // Textures are uploaded here because GL calls need the thread that holds the context. The
      // lock is held throughout, so a loader delivering a picture waits until the list is cleared.
      std::lock_guard l(inbox->mutex);
      for (auto& r : inbox->ready)
        catalogo::apply_image_ready(images, r.key, upload_texture(r.image));
      inbox->ready.clear();
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 max{vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
    paint_app_background(vp->Pos, max);
    TopBarView bar;
    bar.page = scene == Scene::TopBar ? pagina::Inicio : pagina::AoVivo;
    bar.now_unix = 1'765'700'000;  // a fixed clock keeps the pictures comparable
    if (scene == Scene::TopBar) bar.radio_name = "Rádio Atlântida FM";
    show_top_bar(bar, false);

    if (scene == Scene::TopBar) {
      // A little page under the bar: a heading and a poster from the image loaders.
      begin_area("pagina", {0, 68}, max, Layer::Panel);
      begin_layout({48, 100}, {max.x - 48, max.y}, {Flow::Down, 14});
      section_heading_page();
      const auto addr = poster_address(std::nullopt, base + "/capas/aurora.png");
      begin_layout_here({Flow::Right, 24}, 300);
      draw_poster(images, "Aurora", addr, 200, 300);
      draw_poster(images, "Sem Capa", std::nullopt, 200, 300);
      end_layout();
      end_layout();
      end_area();
      // count() comes first so that the lookup with [] never inserts an entry; the null test then
      // rules out a key that is present without a texture.
      poster_shown = images.cache.count("342|" + base + "/capas/aurora.png") &&
                     images.cache["342|" + base + "/capas/aurora.png"] != nullptr;
      // Runs after the posters are drawn, since drawing is what records the requests. Keys the
      // flush gives back are reported as dropped.
      auto dropped = catalogo::flush_image_requests(images);
      for (auto& k : dropped) catalogo::apply_image_dropped(images, k);
    } else if (scene == Scene::Kit) {
      draw_kit();
      // Shown after the kit so that the window lies over the page.
      show_permission_window(phone_permission_view("Celular da Ana", {}, 42), true);
    } else if (scene == Scene::Shortcuts) {
      show_shortcuts_window(shortcut_table());
    } else {
      show_update_notice(notice);
    }
    end_gui_frame();

    // At least 30 frames pass in every scene; the top bar scene also waits for its poster to be in
    // the cache.
    const bool settled = frames >= 30 && (scene != Scene::TopBar || poster_shown);
    if (settled && frames < 1000) {
      // From here on both frame tests fail, as the next frame counts 1001, so the capture is
      // requested once and the give-up branch stays out of the way.
      frames = 1000;
      // The close request comes after the image has been stored; closing earlier could end the
      // loop before the capture arrives.
      janela::capture_next_frame([out = captured](janela::FrameImage img) {
        *out = std::move(img);
        janela::request_close();
      });
    }
    // A poster that never arrives ends the run at frame 901 with captured untouched, and the test
    // then fails on its width check.
    if (frames > 900 && frames < 1000) janela::request_close();  // gave up waiting
    // Nobody sends input here, so each frame has to ask for the next one to keep the count moving.
    janela::request_repaint_after(std::chrono::milliseconds(10));
  }

  void section_heading_page();
  void draw_kit();
  std::string search = "globo";
  void on_exit() override {}
  std::array<float, 4> clear_color() const override { return {0, 0, 0, 1}; }
};

void ScreensShell::section_heading_page() {
  label("DESTAQUES DA SEMANA", bold(13), cores::accent, false);
  label("Filmes e séries escolhidos para você", bold(26), cores::white, false);
}

// The widget kit on one page, behind the permission window.
void ScreensShell::draw_kit() {
  begin_area("kit", {0, 68}, {1280, 720}, Layer::Panel);
  begin_layout({40, 90}, {1240, 720}, {Flow::Down, 14});
  section_heading("COMPONENTES");
  begin_layout_here({Flow::Right, 10, true}, 44);
  primary_button(static_cast<uint8_t>(Icon::Tocar), "Assistir agora · Enter", true);
  primary_button(static_cast<uint8_t>(Icon::Estrela), "Favoritar", false);
  pill_button(kNoIcon, "Todos", true, 36);
  pill_button(static_cast<uint8_t>(Icon::Filmes), "Filmes", false, 36);
  round_icon_button(Icon::Voltar10, 44, "Voltar 10 s", true);
  round_icon_button(Icon::Pausar, 44, "Pausar (Espaço)");
  end_layout();
  begin_layout_here({Flow::Right, 10, true}, 30);
  draw_chip(static_cast<uint8_t>(Icon::Hd), "1080p", cores::accent);
  draw_chip(kNoIcon, "16+", cores::white);
  // place() reserves room in the layout and returns the corner to paint at; the paint functions
  // take explicit positions, so the two go together for the badge, the progress bar and the
  // avatar.
  const ImVec2 b = place({60, 24});
  paint_badge(ImGui::GetWindowDrawList(), b, "AO VIVO", true, 11);
  end_layout();
  search_field(search, "Buscar canal", "busca-canais", 360, 44);
  const ImVec2 bar = place({360, 6});
  paint_progress_bar(ImGui::GetWindowDrawList(), bar, {bar.x + 360, bar.y + 6}, 0.62f);
  const ImVec2 av = place({64, 64});
  draw_avatar(av, {av.x + 64, av.y + 64}, nullptr, "Fernanda Montenegro");
  begin_layout_here({Flow::Down}, 72);
  settings_row("Qualidade da imagem", "Nitidez extra em telas grandes", Icon::Brilho);
  end_layout();
  // Painted at fixed coordinates near the bottom of the area, apart from the layout flow.
  paint_text_line(ImGui::GetWindowDrawList(), format_thousands(1234567) + " visualizações este mês",
                  regular(15), cores::muted, 40, 690, 400);
  end_layout();
  end_area();
}

struct Rgb {
  int r, g, b;
};
// Rows are stored one after another at four bytes a pixel: with a width of 1280, (44, 34) starts
// at byte (34 * 1280 + 44) * 4 = 174256. Nothing checks the range, so x and y must lie inside the
// image.
Rgb pixel(const janela::FrameImage& img, int x, int y) {
  const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2]};
}

void save(const janela::FrameImage& img, const std::string& name) {
  const fs::path dir = fs::path(QUORVEX_BINARY_DIR) / "capturas";
  fs::create_directories(dir);
  stbi_write_png((dir / name).c_str(), img.width, img.height, 4, img.rgba.data(), img.width * 4);
}

// The served folder and its service are shared by the whole suite, while each run() opens its own
// display, window and loaders.
class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new apoio::TempDir();
    fs::create_directories(root_->path() / "capas");
    apoio::write_all(root_->path() / "capas" / "aurora.png", poster_png());
    // The service needs the folder to exist, and versao.json is written last because its url field
    // comes from the running service.
    svc_ = new apoio::FixtureService(root_->path());
    nlohmann::json v = {{"versao", "2.6.0"},
                        {"notas",
                         "• Guia de programação mais rápido\n• Correções na troca de fontes\n• "
                         "Novos canais de esportes"},
                        {"url", svc_->url("/baixar/Quorvex-2.6.0.exe")},
                        {"janela_resta", 5400}};
    apoio::write_all(root_->path() / "versao.json", v.dump());
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the service goes before the folder it serves.
    delete svc_;
    delete root_;
  }

  // Runs one scene from window to picture and returns the capture, which keeps its default value
  // if none was made. It blocks until the window closes and both loaders have ended.
  janela::FrameImage run(Scene scene, const std::string& file) {
    // Declared first, so the display is there before the window opens and is destroyed after
    // everything else in this function.
    apoio::VirtualDisplay display;
    janela::FrameImage captured;
    auto queue = std::make_shared<catalogo::ImageQueue>();
    auto inbox = std::make_shared<Inbox>();
    std::vector<std::thread> loaders;
    catalogo::LoaderHooks hooks;
    hooks.fetch = [](const std::string& url, size_t) -> std::optional<std::string> {
      long status = 0;
      std::string body = apoio::http_get_for_test(url, &status);
      // Any status other than 200 counts as no picture, so an error page is never passed on as
      // image data.
      if (status != 200) return std::nullopt;
      return body;
    };
    // Holds its own reference to the inbox, so a loader that finishes after the window has closed
    // still has somewhere to deliver.
    hooks.send = [inbox](catalogo::ImageReady r) {
      std::lock_guard l(inbox->mutex);
      inbox->ready.push_back(std::move(r));
      return true;
    };
    hooks.repaint = [] { janela::repaint_soon(); };
    for (int i = 0; i < 2; ++i) loaders.emplace_back(catalogo::image_loader_thread, queue, hooks);

    auto result =
        janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext& ctx) {
          install_fonts_and_theme(ctx.gui);
          auto s = std::make_unique<ScreensShell>();
          s->scene = scene;
          s->base = svc_->base();
          s->images.queue = queue;
          s->inbox = inbox;
          s->captured = &captured;
          // The notice is filled from the document as served over HTTP, not from the JSON built in
          // the set-up.
          if (scene == Scene::Update) {
            const auto doc =
                nlohmann::json::parse(apoio::http_get_for_test(svc_->url("/versao.json")));
            s->notice = {doc.at("versao"), doc.at("notas"), doc.at("janela_resta").get<uint64_t>()};
          }
          return s;
        });
    // Closing comes before joining: the loaders take their work from this queue, and join() waits
    // until they return.
    queue->close();
    for (auto& t : loaders) t.join();
    // The next test opens a new window, so textures remembered by name from this one must not
    // carry over.
    forget_named_textures();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_TRUE(result) << (result ? "" : result.error());
    if (captured.width > 0) save(captured, file);
    return captured;
  }

  static inline apoio::TempDir* root_ = nullptr;
  static inline apoio::FixtureService* svc_ = nullptr;
};

TEST_F(Screens, TopBarWithMenuClockRadioAndPoster) {
  auto img = run(Scene::TopBar, "topo.png");
  ASSERT_EQ(img.width, 1280);
  const Rgb mark = pixel(img, 44, 34);  // the product mark: accent
  EXPECT_NEAR(mark.r, 79, 3);
  EXPECT_NEAR(mark.g, 227, 3);
  EXPECT_NEAR(mark.b, 208, 3);
  // The poster arrived through the loaders: its light band shows down its middle column.
  int light_rows = 0;
  // The first poster starts at x = 48 and is 200 wide, so x = 148 is its middle. The band's 39
  // source rows shrink by 300 / 450 to about 26 on screen, which leaves some slack over the 20
  // required.
  for (int y = 100; y < 700; ++y) {
    const Rgb p = pixel(img, 48 + 100, y);
    light_rows += p.r > 200 && p.g > 200 && p.b > 200;
  }
  EXPECT_GE(light_rows, 20) << "poster band";
}

TEST_F(Screens, ShortcutsOverTheVeil) {
  auto img = run(Scene::Shortcuts, "atalhos.png");
  ASSERT_EQ(img.width, 1280);
  // The window's dark fill at the centre; the veil darkens the mark behind it.
  const Rgb centre = pixel(img, 640, 360);
  EXPECT_LT(centre.r + centre.g + centre.b, 200);
  const Rgb mark = pixel(img, 44, 34);
  // Unveiled, the mark's green is about 227; it must fall below 136 yet stay above 20, so the veil
  // dims the page without hiding it.
  EXPECT_LT(mark.g, 227 * 0.6);
  EXPECT_GT(mark.g, 20);
}

TEST_F(Screens, UpdateNoticeFromTheService) {
  auto img = run(Scene::Update, "atualizacao.png");
  ASSERT_EQ(img.width, 1280);
  // The primary button is near-white somewhere along the window's lower part.
  int bright = 0;
  // Samples every second pixel both ways, so 300 hits stand for roughly 1200 bright pixels.
  for (int y = 360; y < 720; y += 2)
    for (int x = 380; x < 700; x += 2) {
      const Rgb p = pixel(img, x, y);
      bright += p.r > 225 && p.g > 225 && p.b > 225;
    }
  EXPECT_GT(bright, 300);
}

TEST_F(Screens, WidgetKitBehindThePermissionWindow) {
  // Beyond a successful run and the picture's width nothing is asserted; the saved capture is
  // there to be looked at.
  auto img = run(Scene::Kit, "componentes.png");
  ASSERT_EQ(img.width, 1280);
}

}  // namespace
