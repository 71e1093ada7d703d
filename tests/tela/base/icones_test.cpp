#include "tela/base/icones.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tela/base/ensaio.h"

namespace tela {
namespace {

TEST(IconPaths, NumbersAndCommandsTokenize) {
  const struct {
    const char* in;
    std::vector<float> numbers;
    const char* why;
  } cases[] = {
      {"0.5-1", {0.5f, -1}, "a sign starts a new number"},
      {".5.5", {0.5f, 0.5f}, "a second dot starts a new number"},
      {"1e2", {100}, "exponent"},
      {"1.5e-1,2E+1", {0.15f, 20}, "signed exponents"},
      {"3e", {3}, "an exponent without digits is not part of the number"},
      {"-.", {}, "text that does not parse is dropped"},
  };
  for (auto& c : cases) {
    std::vector<float> got;
    for (auto& t : tokenize_path(c.in))
      if (!t.command) got.push_back(t.number);
    ASSERT_EQ(got.size(), c.numbers.size()) << c.why;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.numbers[i]) << c.why;
  }
  auto t = tokenize_path("M1,2l3 4Z");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].command, 'M');
  EXPECT_EQ(t[3].command, 'l');
  EXPECT_EQ(t[6].command, 'Z');
}

TEST(IconPaths, CommandsBuildPolygons) {
  std::vector<Polygon> p;
  parse_path("M1,1 5,1 5,5z m10,0 h4 v4 h-4", p);  // implicit L after M, relative subpath
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].size(), 3u);
  EXPECT_FLOAT_EQ(p[1][0].x, 11);  // relative to the subpath start after z
  EXPECT_FLOAT_EQ(p[1][3].x, 11);
  EXPECT_FLOAT_EQ(p[1][3].y, 5);

  p.clear();
  parse_path("M0,0L10,0L10,10ZM20,20L30,20L30,30L", p);  // the last command lacks numbers
  ASSERT_EQ(p.size(), 2u);  // the finished polygon, and the started one closed at the end
  EXPECT_EQ(p[1].size(), 3u);
  p.clear();
  parse_path("M0,0L10,0ZM0,0T5,5L5,5L0,5", p);  // a 2-point subpath is dropped; T skipped
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].size(), 3u);

  p.clear();
  parse_path("M0,0C0,10 10,10 10,0S20,-10 20,0L0,0", p);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].size(), 1u + 12 + 12 + 1);
  // The S curve's first control point mirrors (10,10) about (10,0): (10,-10).
  Polygon expect;
  add_cubic_bezier(expect, {10, 0}, {10, -10}, {20, -10}, {20, 0});
  EXPECT_NEAR(p[0][13 + 5].y, expect[5].y, 1e-4);

  // An arc whose radii are too small still reaches its end point.
  p.clear();
  parse_path("M0,0A1,1 0 0,1 10,0L5,5", p);
  ASSERT_EQ(p.size(), 1u);
  bool reached = false;
  for (auto& pt : p[0]) reached |= std::abs(pt.x - 10) < 1e-3 && std::abs(pt.y) < 1e-3;
  EXPECT_TRUE(reached);
  EXPECT_GE(p[0].size(), 1u + 16 + 1);  // a half circle: at least 16 segments
}

TEST(IconRaster, BucketsForPixelSizes) {
  const struct {
    float px;
    uint32_t bucket;
  } cases[] = {
      {1, 24},  {20, 24},   {24, 24},   {24.1f, 32}, {30, 32},
      {48, 48}, {100, 128}, {192, 192}, {193, 256},  {500, 256},
  };
  for (auto& c : cases) EXPECT_EQ(icon_bucket(c.px), c.bucket) << c.px;
}

TEST(IconRaster, CoverageFollowsTheNonZeroRule) {
  // A full square covers every pixel exactly once.
  std::vector<Polygon> square{{{0, 0}, {24, 0}, {24, 24}, {0, 24}}};
  for (float c : rasterise(square, 24)) EXPECT_FLOAT_EQ(c, 1.0f);
  // A half-pixel-wide strip covers half of its column.
  std::vector<Polygon> strip{{{3, 0}, {3.5f, 0}, {3.5f, 24}, {3, 24}}};
  auto s = rasterise(strip, 24);
  EXPECT_NEAR(s[10 * 24 + 3], 0.5f, 1e-5);
  EXPECT_FLOAT_EQ(s[10 * 24 + 4], 0.0f);
  // Two overlapping squares wound the same way stay covered once (not cancelled, not 2).
  std::vector<Polygon> two{{{0, 0}, {12, 0}, {12, 12}, {0, 12}},
                           {{6, 6}, {18, 6}, {18, 18}, {6, 18}}};
  EXPECT_FLOAT_EQ(rasterise(two, 24)[9 * 24 + 9], 1.0f);
}

TEST(IconRaster, EveryIconAtEveryBucket) {
  for (int i = 0; i < kIconCount; ++i) {
    const Icon icon = static_cast<Icon>(i);
    for (uint32_t b : {24u, 32u, 48u, 64u, 96u, 128u, 192u, 256u}) {
      auto px = icon_pixels(icon, b);
      ASSERT_EQ(px.size(), size_t{b} * b * 4);
      size_t inked = 0;
      for (size_t k = 0; k < px.size(); k += 4) {
        ASSERT_EQ(px[k], px[k + 3]);  // premultiplied white
        inked += px[k + 3] > 128;
      }
      // Every icon draws something, and none floods its box.
      EXPECT_GT(inked, size_t{b} * b / 40) << icon_name(icon) << " @" << b;
      EXPECT_LT(inked, size_t{b} * b * 3 / 4) << icon_name(icon) << " @" << b;
    }
  }
}

TEST(IconRaster, HolesStayTransparent) {
  auto alpha_at = [](Icon icon, float x, float y) {
    auto px = icon_pixels(icon, 48);
    return px[(static_cast<size_t>(y * 2) * 48 + static_cast<size_t>(x * 2)) * 4 + 3];
  };
  EXPECT_EQ(alpha_at(Icon::Buscar, 10, 10), 0);      // the lens
  EXPECT_EQ(alpha_at(Icon::Buscar, 10, 3.8f), 255);  // its rim
  EXPECT_EQ(alpha_at(Icon::EstrelaVazia, 12, 12.6f), 0);
  EXPECT_EQ(alpha_at(Icon::Estrela, 12, 12.6f), 255);
  EXPECT_EQ(alpha_at(Icon::Radio, 14, 3.7f), 255);  // the antenna, from the second path
  EXPECT_EQ(alpha_at(Icon::Radio, 15, 15), 255);    // the body
}

// All 42 icons at bucket 24 side by side, compared with the reviewed sheet.
TEST(IconRaster, GoldenSheet) {
  constexpr uint32_t b = 24, cols = 7, rows = 6;
  std::string sheet =
      "P5\n" + std::to_string(b * cols) + " " + std::to_string(b * rows) + "\n255\n";
  const size_t header = sheet.size();
  sheet.resize(header + size_t{b} * b * cols * rows, '\0');
  for (int i = 0; i < kIconCount; ++i) {
    auto px = icon_pixels(static_cast<Icon>(i), b);
    const uint32_t ox = (i % cols) * b, oy = (i / cols) * b;
    for (uint32_t y = 0; y < b; ++y)
      for (uint32_t x = 0; x < b; ++x)
        sheet[header + (oy + y) * b * cols + ox + x] = static_cast<char>(px[(y * b + x) * 4 + 3]);
  }
  const std::string golden_path =
      std::string(QUORVEX_SOURCE_DIR) + "/tests/tela/base/dados/icones-24.pgm";
  std::ifstream in(golden_path, std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(in)), {});
  if (golden != sheet) {
    std::ofstream(std::string(QUORVEX_BINARY_DIR) + "/icones-24.pgm", std::ios::binary) << sheet;
    FAIL() << "icon sheet differs from " << golden_path << " (actual written to the build folder)";
  }
}

TEST(IconPaint, OneTexturePerIconAndBucket) {
  Harness h;
  const size_t before = icon_texture_count();
  h.draw = [] {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    paint_icon(dl, Icon::Tocar, {50, 50}, 20, cores::white);   // bucket 24
    paint_icon(dl, Icon::Tocar, {50, 50}, 22, cores::accent);  // same bucket
    paint_icon(dl, Icon::Tocar, {50, 50}, 30, cores::white);   // bucket 32
  };
  h.frame();
  h.frame();
  EXPECT_EQ(icon_texture_count() - before, 2u);
  // Painted as one textured quad each, tinted with the caller's colour.
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  ASSERT_EQ(dl->VtxBuffer.Size, 12);
  EXPECT_EQ(dl->VtxBuffer[0].col, im(cores::white));
  EXPECT_EQ(dl->VtxBuffer[4].col, im(cores::accent));
  EXPECT_FLOAT_EQ(dl->VtxBuffer[4].pos.x, 50 - 11);  // 22 points wide, centred
  EXPECT_EQ(icon_name(Icon::Buscar), "Buscar");
  EXPECT_EQ(icon_name(Icon::Cast), "Cast");
}

}  // namespace
}  // namespace tela
