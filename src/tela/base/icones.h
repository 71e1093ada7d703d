#pragma once
// The icon set: 42 vector pictograms stored as SVG path data in a 24 × 24 box, turned into
// alpha textures by our own scan-line rasteriser (non-zero winding, 5 sub-scanlines) the
// first time an icon is needed at a size bucket, then painted tinted. Parsing and
// rasterising are pure functions (any thread); `paint_icon` is GUI thread only.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tela/base/camada.h"

namespace tela {

enum class Icon : uint8_t {
  Buscar,
  Inicio,
  AoVivo,
  Eventos,
  Filmes,
  Estrela,
  EstrelaVazia,
  Radio,
  Ajustes,
  Mais,
  Tocar,
  Pausar,
  Voltar10,
  Avancar10,
  Proximo,
  Anterior,
  Episodios,
  Legendas,
  Lista,
  Guia,
  MultiTela,
  Fechar,
  Voltar,
  Certo,
  Coracao,
  Brilho,
  Historico,
  Hd,
  Trocar,
  TelaCheia,
  Som,
  Mudo,
  Preencher,
  Velocidade,
  Teclado,
  Baixar,
  Ordenar,
  Janela,
  Parar,
  Direita,
  Esquerda,
  Cast,
};
constexpr int kIconCount = 42;
// Records with an optional icon hold this value for "no icon".
constexpr uint8_t kNoIcon = 255;

std::string_view icon_name(Icon icon);
// The path strings of an icon (two for Radio).
std::vector<std::string_view> icon_paths(Icon icon);

struct Point {
  float x = 0, y = 0;
};
using Polygon = std::vector<Point>;

// Path tokens: command letters and numbers (exposed for tests).
struct PathToken {
  char command = 0;  // 0 for a number
  float number = 0;
};
std::vector<PathToken> tokenize_path(std::string_view path);
// Appends the closed polygons of one path string to `out`.
void parse_path(std::string_view path, std::vector<Polygon>& out);
// Appends the 12 points B(j/12), j = 1..12, of a cubic Bézier.
void add_cubic_bezier(Polygon& poly, Point p0, Point c1, Point c2, Point p3);

// The bucket for a pixel size: the first of 24, 32, 48, 64, 96, 128, 192 at or above it
// (sizes under 8 count as 8), else 256.
uint32_t icon_bucket(float pixels);
// Coverage (0..1), bucket × bucket row-major, of polygons drawn in the 24-unit box.
std::vector<float> rasterise(const std::vector<Polygon>& polygons, uint32_t bucket);
// The icon's alpha pixels at a bucket: coverage to a = round(255·c), pixel (a, a, a, a).
std::vector<uint8_t> icon_pixels(Icon icon, uint32_t bucket);

// Paints the icon as a size × size square centred on `centre`, tinted with `colour`.
void paint_icon(ImDrawList* dl, Icon icon, ImVec2 centre, float size, Cor colour);
// Icon textures made so far (tests).
size_t icon_texture_count();
// Drops every icon texture (a new GUI context starts without them).
void forget_icon_textures();

}  // namespace tela
