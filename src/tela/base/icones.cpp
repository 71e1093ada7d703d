/*
 * Draws the program's icons from vector path strings held in a table, turning them into textures
 * on demand. A paint call picks a pixel size from a short list and looks the icon up in a shared
 * cache. On a miss the strings are split into tokens, flattened into polygons, filled into a
 * coverage grid and uploaded. Later paints of the same icon and size reuse that texture with a
 * tint, until the cache is emptied. The path and fill steps keep no state between calls; the cache
 * is the one thing shared.
 */
#include "tela/base/icones.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "tela/base/texturas.h"

namespace tela {
namespace {

// One table row, found by using the numeric value of an Icon as the index, so the rows must stand
// in the order of that enum. An icon with one path leaves the second view empty, and icon_paths
// drops it.
struct IconData {
  std::string_view name;
  std::array<std::string_view, 2> paths;
};

// Drawn in a 24 × 24 box, y down, filled with the non-zero rule; holes wind the other way.
constexpr IconData kIcons[kIconCount] = {
    {"Buscar",
     {"M10,3A7,7 0 1,1 10,17A7,7 0 1,1 10,3ZM10,5.2A4.8,4.8 0 1,0 10,14.8A4.8,4.8 0 1,0 "
      "10,5.2ZM15.72,13.88L21.72,19.88L19.88,21.72L13.88,15.72Z"}},
    {"Inicio", {"M10,20v-6h4v6h5v-8h3L12,3 2,12h3v8z"}},
    {"AoVivo",
     {"M20,7L20.77,7.15L21.41,7.59L21.85,8.23L22,9L22,19L21.85,19.77L21.41,20.41L20.77,20.85L20,"
      "21L4,21L3.23,20.85L2.59,20.41L2.15,19.77L2,19L2,9L2.15,8.23L2.59,7.59L3.23,7.15L4,7ZM4,"
      "19L20,19L20,9L4,9ZM15,14L10,17L10,11ZM8.07,1.93L12.57,6.43L11.43,7.57L6.93,3.07ZM17.07,3."
      "07L12.57,7.57L11.43,6.43L15.93,1.93Z"}},
    {"Eventos",
     {"M12,2A10,10 0 1,0 22,12A10,10 0 0,0 "
      "12,2Zm5.77,5.55l-2.45,1.75L15,12l0.32,2.7L17.77,16.45A8,8 0 0,1 "
      "6.23,16.45L8.68,14.7L9,12l-0.32,-2.7L6.23,7.55A8,8 0 0,1 17.77,7.55ZM12,14.5a2.5,2.5 0 1,1 "
      "2.5,-2.5A2.5,2.5 0 0,1 12,14.5Z"}},
    {"Filmes",
     {"M19,10L19.77,10.15L20.41,10.59L20.85,11.23L21,12L21,19L20.85,19.77L20.41,20.41L19.77,20."
      "85L19,21L5,21L4.23,20.85L3.59,20.41L3.15,19.77L3,19L3,12L3.15,11.23L3.59,10.59L4.23,10.15L5,"
      "10ZM2.4,5.6L19.6,2.2L20.4,6.1L3.2,9.5ZM3,13.6L21,13.6L21,12.5L3,12.5Z"}},
    {"Estrela",
     {"M12,2.2L14.53,9.12L21.89,9.39L16.09,13.93L18.11,21.01L12,16.9L5.89,21.01L7.91,13.93L2.11,9."
      "39L9.47,9.12Z"}},
    {"EstrelaVazia",
     {"M12,2.2L14.53,9.12L21.89,9.39L16.09,13.93L18.11,21.01L12,16.9L5.89,21.01L7.91,13.93L2.11,9."
      "39L9.47,9.12ZM10.38,10.38L5.15,10.38L9.38,13.45L7.77,18.42L12,15.35L16.23,18.42L14.62,13."
      "45L18.85,10.38L13.62,10.38L12,5.4Z"}},
    {"Radio",
     {"M2,20v-8c0,-2.2 1.8,-4 4,-4h12c2.2,0 4,1.8 4,4v8H2zM4,10c-1.1,0 -2,0.9 "
      "-2,2v6h3v-8H4zM20,10h-1v8h3v-6C22,10.9 21.1,10 20,10zM8,12c-1.1,0 -2,0.9 -2,2s0.9,2 "
      "2,2s2,-0.9 2,-2S9.1,12 8,12z",
      "M8,4.2L20.5,1.1L21,3L8.5,6.1Z"}},
    {"Ajustes",
     {"M9.75,2.26L14.25,2.26L14.22,4.73L15.57,5.29L17.3,3.52L20.48,6.7L18.71,8.43L19.27,9.78L21.74,"
      "9.75L21.74,14.25L19.27,14.22L18.71,15.57L20.48,17.3L17.3,20.48L15.57,18.71L14.22,19.27L14."
      "25,21.74L9.75,21.74L9.78,19.27L8.43,18.71L6.7,20.48L3.52,17.3L5.29,15.57L4.73,14.22L2.26,14."
      "25L2.26,9.75L4.73,9.78L5.29,8.43L3.52,6.7L6.7,3.52L8.43,5.29L9.78,4.73ZM12,8.8A3.2,3.2 0 "
      "1,0 12,15.2A3.2,3.2 0 1,0 12,8.8Z"}},
    {"Mais",
     {"M5,9.8A2.2,2.2 0 1,1 5,14.2A2.2,2.2 0 1,1 5,9.8ZM12,9.8A2.2,2.2 0 1,1 12,14.2A2.2,2.2 0 1,1 "
      "12,9.8ZM19,9.8A2.2,2.2 0 1,1 19,14.2A2.2,2.2 0 1,1 19,9.8Z"}},
    {"Tocar", {"M8,5v14l11,-7z"}},
    {"Pausar", {"M6,19h4L10,5L6,5v14zM14,5v14h4L18,5h-4z"}},
    {"Voltar10",
     {"M13.56,4.64L15.41,5.17L17.11,6.09L18.57,7.35L19.73,8.89L20.53,10.64L20.95,12.52L20.95,14."
      "45L20.54,16.33L19.74,18.08L18.59,19.63L17.14,20.89L15.44,21.81L13.6,22.36L11.67,22.49L9.77,"
      "22.22L7.96,21.54L6.34,20.5L4.98,19.13L3.94,17.51L3.27,15.7L3,13.79L3.15,11.87L3.7,10.03L4."
      "63,8.34L6.1,9.37L5.36,10.72L4.92,12.2L4.8,13.74L5.02,15.26L5.55,16.71L6.38,18.01L7.47,19."
      "1L8.77,19.93L10.21,20.47L11.74,20.7L13.28,20.59L14.76,20.15L16.11,19.41L17.27,18.4L18.2,17."
      "17L18.83,15.76L19.16,14.26L19.16,12.72L18.83,11.21L18.18,9.81L17.26,8.58L16.09,7.57L14.73,6."
      "84L13.25,6.41ZM12.6,1.6L12.6,7.4L8.6,4.5ZM8.6,10.5L10.2,10.5L10.2,16.5L8.6,16.5ZM13.6,10."
      "5L14.14,10.61L14.59,10.91L14.89,11.36L15,11.9L15,15.1L14.89,15.64L14.59,16.09L14.14,16."
      "39L13.6,16.5L12.6,16.5L12.06,16.39L11.61,16.09L11.31,15.64L11.2,15.1L11.2,11.9L11.31,11."
      "36L11.61,10.91L12.06,10.61L12.6,10.5ZM12.7,14.9L13.5,14.9L13.5,12.1L12.7,12.1Z"}},
    {"Avancar10",
     {"M19.37,8.34L20.3,10.03L20.85,11.87L21,13.79L20.73,15.7L20.06,17.51L19.02,19.13L17.66,20."
      "5L16.04,21.54L14.23,22.22L12.33,22.49L10.4,22.36L8.56,21.81L6.86,20.89L5.41,19.63L4.26,18."
      "08L3.46,16.33L3.05,14.45L3.05,12.52L3.47,10.64L4.27,8.89L5.43,7.35L6.89,6.09L8.59,5.17L10."
      "44,4.64L10.75,6.41L9.27,6.84L7.91,7.57L6.74,8.58L5.82,9.81L5.17,11.21L4.84,12.72L4.84,14."
      "26L5.17,15.76L5.8,17.17L6.73,18.4L7.89,19.41L9.24,20.15L10.72,20.59L12.26,20.7L13.79,20."
      "47L15.23,19.93L16.53,19.1L17.62,18.01L18.45,16.71L18.98,15.26L19.2,13.74L19.08,12.2L18.64,"
      "10.72L17.9,9.37ZM15.4,4.5L11.4,7.4L11.4,1.6ZM8.6,10.5L10.2,10.5L10.2,16.5L8.6,16.5ZM13.6,10."
      "5L14.14,10.61L14.59,10.91L14.89,11.36L15,11.9L15,15.1L14.89,15.64L14.59,16.09L14.14,16."
      "39L13.6,16.5L12.6,16.5L12.06,16.39L11.61,16.09L11.31,15.64L11.2,15.1L11.2,11.9L11.31,11."
      "36L11.61,10.91L12.06,10.61L12.6,10.5ZM12.7,14.9L13.5,14.9L13.5,12.1L12.7,12.1Z"}},
    {"Proximo", {"M5,5L15,12L5,19ZM16,5L18.4,5L18.4,19L16,19Z"}},
    {"Anterior", {"M19,19L9,12L19,5ZM5.6,5L8,5L8,19L5.6,19Z"}},
    {"Episodios",
     {"M20,2L20.77,2.15L21.41,2.59L21.85,3.23L22,4L22,14L21.85,14.77L21.41,15.41L20.77,15.85L20,"
      "16L8,16L7.23,15.85L6.59,15.41L6.15,14.77L6,14L6,4L6.15,3.23L6.59,2.59L7.23,2.15L8,2ZM8,"
      "14L20,14L20,4L8,4ZM16.5,9L12,12L12,6ZM2,6L4,6L4,20L18,20L18,22L3.5,22L2,20.5Z"}},
    {"Legendas",
     {"M20,4L20.77,4.15L21.41,4.59L21.85,5.23L22,6L22,18L21.85,18.77L21.41,19.41L20.77,19.85L20,"
      "20L4,20L3.23,19.85L2.59,19.41L2.15,18.77L2,18L2,6L2.15,5.23L2.59,4.59L3.23,4.15L4,4ZM4,"
      "18L20,18L20,6L4,6ZM6,10.5L10,10.5L10,12.5L6,12.5ZM11.5,10.5L18,10.5L18,12.5L11.5,12.5ZM6,"
      "14L14,14L14,16L6,16ZM15.5,14L18,14L18,16L15.5,16Z"}},
    {"Lista",
     {"M4.5,4.3A1.7,1.7 0 1,1 4.5,7.7A1.7,1.7 0 1,1 4.5,4.3ZM4.5,10.3A1.7,1.7 0 1,1 "
      "4.5,13.7A1.7,1.7 0 1,1 4.5,10.3ZM4.5,16.3A1.7,1.7 0 1,1 4.5,19.7A1.7,1.7 0 1,1 "
      "4.5,16.3ZM8.5,5L21,5L21,7L8.5,7ZM8.5,11L21,11L21,13L8.5,13ZM8.5,17L21,17L21,19L8.5,19Z"}},
    {"Guia",
     {"M19,4L19.77,4.15L20.41,4.59L20.85,5.23L21,6L21,20L20.85,20.77L20.41,21.41L19.77,21.85L19,"
      "22L5,22L4.23,21.85L3.59,21.41L3.15,20.77L3,20L3,6L3.15,5.23L3.59,4.59L4.23,4.15L5,4ZM5,"
      "20L19,20L19,9L5,9ZM7,2L9,2L9,6.5L7,6.5ZM15,2L17,2L17,6.5L15,6.5ZM7,11L10,11L10,14L7,14ZM11,"
      "11L14,11L14,14L11,14ZM15,11L17.5,11L17.5,14L15,14ZM7,15.5L10,15.5L10,18L7,18ZM11,15.5L14,15."
      "5L14,18L11,18Z"}},
    {"MultiTela",
     {"M9.5,5L10.07,5.11L10.56,5.44L10.89,5.93L11,6.5L11,17.5L10.89,18.07L10.56,18.56L10.07,18."
      "89L9.5,19L3,19L2.43,18.89L1.94,18.56L1.61,18.07L1.5,17.5L1.5,6.5L1.61,5.93L1.94,5.44L2.43,5."
      "11L3,5ZM3.3,17.2L9.2,17.2L9.2,6.8L3.3,6.8ZM21,5L21.57,5.11L22.06,5.44L22.39,5.93L22.5,6."
      "5L22.5,17.5L22.39,18.07L22.06,18.56L21.57,18.89L21,19L14.5,19L13.93,18.89L13.44,18.56L13.11,"
      "18.07L13,17.5L13,6.5L13.11,5.93L13.44,5.44L13.93,5.11L14.5,5ZM14.8,17.2L20.7,17.2L20.7,6."
      "8L14.8,6.8Z"}},
    {"Fechar",
     {"M5.92,4.08L19.92,18.08L18.08,19.92L4.08,5.92ZM19.92,5.92L5.92,19.92L4.08,18.08L18.08,4."
      "08Z"}},
    {"Voltar",
     {"M5.2,10.8L20,10.8L20,13.2L5.2,13.2ZM3.55,11.95L10.75,4.75L12.45,6.45L5.25,13.65ZM5.25,10."
      "35L12.45,17.55L10.75,19.25L3.55,12.05Z"}},
    {"Certo",
     {"M4.79,11.21L10.59,17.01L8.61,18.99L2.81,13.19ZM7.61,17.01L19.41,5.21L21.39,7.19L9.59,18."
      "99Z"}},
    {"Coracao",
     {"M7.9,4.4A4.6,4.6 0 1,1 7.9,13.6A4.6,4.6 0 1,1 7.9,4.4ZM16.1,4.4A4.6,4.6 0 1,1 "
      "16.1,13.6A4.6,4.6 0 1,1 16.1,4.4ZM12,7.5L20.4,10.8L12,20.6L3.6,10.8Z"}},
    {"Brilho",
     {"M9,6.5L10.48,12.52L16.5,14L10.48,15.48L9,21.5L7.52,15.48L1.5,14L7.52,12.52ZM17.5,1.5L18.35,"
      "4.65L21.5,5.5L18.35,6.35L17.5,9.5L16.65,6.35L13.5,5.5L16.65,4.65ZM18.5,14.5L19.14,16.86L21."
      "5,17.5L19.14,18.14L18.5,20.5L17.86,18.14L15.5,17.5L17.86,16.86Z"}},
    {"Historico",
     {"M5.21,16.5L4.32,14.36L4,12.07L4.28,9.77L5.14,7.61L6.52,5.75L8.33,4.31L10.45,3.37L12.74,3L15."
      "04,3.24L17.21,4.05L19.1,5.39L20.59,7.16L21.57,9.26L21.99,11.54L21.81,13.85L21.04,16.04L19."
      "74,17.96L18,19.48L15.92,20.51L13.65,20.98L11.34,20.85L9.14,20.13L7.19,18.87L5.63,17.16L7.1,"
      "16.13L8.35,17.5L9.91,18.5L11.67,19.08L13.52,19.18L15.34,18.81L17,17.99L18.4,16.77L19.43,15."
      "23L20.05,13.48L20.19,11.63L19.86,9.81L19.07,8.13L17.88,6.71L16.37,5.64L14.63,4.99L12.79,4."
      "8L10.96,5.1L9.26,5.84L7.82,7L6.71,8.49L6.03,10.21L5.8,12.05L6.05,13.89L6.76,15.6ZM1,11.5L7,"
      "11.5L4,15.5ZM12,6.5L14,6.5L14,12.8L12,12.8ZM13.6,11.2L17.6,14.2L16.4,15.8L12.4,12.8Z"}},
    {"Hd",
     {"M20.5,5L21.27,5.15L21.91,5.59L22.35,6.23L22.5,7L22.5,17L22.35,17.77L21.91,18.41L21.27,18."
      "85L20.5,19L3.5,19L2.73,18.85L2.09,18.41L1.65,17.77L1.5,17L1.5,7L1.65,6.23L2.09,5.59L2.73,5."
      "15L3.5,5ZM3.3,17.2L20.7,17.2L20.7,6.8L3.3,6.8ZM5.2,8.5L7,8.5L7,15.5L5.2,15.5ZM9.5,8.5L11.3,"
      "8.5L11.3,15.5L9.5,15.5ZM6,11.1L10.5,11.1L10.5,12.9L6,12.9ZM17,8.5L17.61,8.62L18.13,8.97L18."
      "48,9.49L18.6,10.1L18.6,13.9L18.48,14.51L18.13,15.03L17.61,15.38L17,15.5L14.4,15.5L13.79,15."
      "38L13.27,15.03L12.92,14.51L12.8,13.9L12.8,10.1L12.92,9.49L13.27,8.97L13.79,8.62L14.4,8."
      "5ZM14.6,13.8L16.8,13.8L16.8,10.2L14.6,10.2ZM16.77,13.23L19.77,16.23L18.63,17.37L15.63,14."
      "37Z"}},
    {"Trocar",
     {"M3,7L17,7L17,9L3,9ZM16,12.5L16,3.5L21,8ZM7,15L21,15L21,17L7,17ZM3,16L8,11.5L8,20.5Z"}},
    {"TelaCheia",
     {"M3,3L10,3L10,5L5,5L5,10L3,10ZM21,3L21,10L19,10L19,5L14,5L14,3ZM21,21L14,21L14,19L19,19L19,"
      "14L21,14ZM3,21L3,14L5,14L5,19L10,19L10,21Z"}},
    {"Som",
     {"M3,9L7,9L12,4.5L12,19.5L7,15L3,15ZM15.6,7.71L15.9,7.98L16.18,8.28L16.44,8.59L16.68,8.92L16."
      "89,9.27L17.08,9.63L17.23,10.01L17.36,10.39L17.47,10.79L17.54,11.19L17.59,11.59L17.6,12L17."
      "59,12.41L17.54,12.81L17.47,13.21L17.36,13.61L17.23,13.99L17.08,14.37L16.89,14.73L16.68,15."
      "08L16.44,15.41L16.18,15.72L15.9,16.02L15.6,16.29L14.51,14.99L14.72,14.8L14.91,14.59L15.09,"
      "14.37L15.26,14.14L15.41,13.9L15.53,13.65L15.65,13.39L15.74,13.12L15.81,12.84L15.86,12.57L15."
      "89,12.28L15.9,12L15.89,11.72L15.86,11.43L15.81,11.16L15.74,10.88L15.65,10.61L15.53,10.35L15."
      "41,10.1L15.26,9.86L15.09,9.63L14.91,9.41L14.72,9.2L14.51,9.01ZM17.39,4.3L17.99,4.76L18.55,5."
      "26L19.07,5.8L19.54,6.39L19.96,7.01L20.34,7.66L20.66,8.34L20.92,9.04L21.13,9.77L21.28,10."
      "5L21.37,11.25L21.4,12L21.37,12.75L21.28,13.5L21.13,14.23L20.92,14.96L20.66,15.66L20.34,16."
      "34L19.96,16.99L19.54,17.61L19.07,18.2L18.55,18.74L17.99,19.24L17.39,19.7L16.42,18.31L16.91,"
      "17.93L17.36,17.52L17.79,17.08L18.18,16.6L18.52,16.09L18.83,15.56L19.09,15L19.31,14.42L19.48,"
      "13.83L19.6,13.23L19.68,12.62L19.7,12L19.68,11.38L19.6,10.77L19.48,10.17L19.31,9.58L19.09,"
      "9L18.83,8.44L18.52,7.91L18.18,7.4L17.79,6.92L17.36,6.48L16.91,6.07L16.42,5.69Z"}},
    {"Mudo",
     {"M3,9L7,9L12,4.5L12,19.5L7,15L3,15ZM15.78,8.22L21.78,14.22L20.22,15.78L14.22,9.78ZM21.78,9."
      "78L15.78,15.78L14.22,14.22L20.22,8.22Z"}},
    {"Preencher",
     {"M20,4L20.77,4.15L21.41,4.59L21.85,5.23L22,6L22,18L21.85,18.77L21.41,19.41L20.77,19.85L20,"
      "20L4,20L3.23,19.85L2.59,19.41L2.15,18.77L2,18L2,6L2.15,5.23L2.59,4.59L3.23,4.15L4,4ZM3.8,18."
      "2L20.2,18.2L20.2,5.8L3.8,5.8ZM6,8L11,8L11,9.8L7.8,9.8L7.8,12.5L6,12.5ZM18,16L13,16L13,14."
      "2L16.2,14.2L16.2,11.5L18,11.5Z"}},
    {"Velocidade",
     {"M2,15L2.09,13.69L2.34,12.41L2.76,11.17L3.34,10L4.07,8.91L4.93,7.93L5.91,7.07L7,6.34L8.17,5."
      "76L9.41,5.34L10.69,5.09L12,5L13.31,5.09L14.59,5.34L15.83,5.76L17,6.34L18.09,7.07L19.07,7."
      "93L19.93,8.91L20.66,10L21.24,11.17L21.66,12.41L21.91,13.69L22,15L20,15L19.93,13.96L19.73,12."
      "93L19.39,11.94L18.93,11L18.35,10.13L17.66,9.34L16.87,8.65L16,8.07L15.06,7.61L14.07,7.27L13."
      "04,7.07L12,7L10.96,7.07L9.93,7.27L8.94,7.61L8,8.07L7.13,8.65L6.34,9.34L5.65,10.13L5.07,11L4."
      "61,11.94L4.27,12.93L4.07,13.96L4,15ZM11.19,14.26L16.19,8.76L17.81,10.24L12.81,15.74ZM12,12."
      "7A2.3,2.3 0 1,1 12,17.3A2.3,2.3 0 1,1 12,12.7Z"}},
    {"Teclado",
     {"M20.5,6L21.27,6.15L21.91,6.59L22.35,7.23L22.5,8L22.5,16L22.35,16.77L21.91,17.41L21.27,17."
      "85L20.5,18L3.5,18L2.73,17.85L2.09,17.41L1.65,16.77L1.5,16L1.5,8L1.65,7.23L2.09,6.59L2.73,6."
      "15L3.5,6ZM3.3,16.2L20.7,16.2L20.7,7.8L3.3,7.8ZM5.2,9.2L7.1,9.2L7.1,11L5.2,11ZM8.3,9.2L10.2,"
      "9.2L10.2,11L8.3,11ZM11.4,9.2L13.3,9.2L13.3,11L11.4,11ZM14.5,9.2L16.4,9.2L16.4,11L14.5,"
      "11ZM17.6,9.2L19.5,9.2L19.5,11L17.6,11ZM5.2,11.8L7.1,11.8L7.1,13.6L5.2,13.6ZM8.3,11.8L10.2,"
      "11.8L10.2,13.6L8.3,13.6ZM11.4,11.8L13.3,11.8L13.3,13.6L11.4,13.6ZM14.5,11.8L16.4,11.8L16.4,"
      "13.6L14.5,13.6ZM17.6,11.8L19.5,11.8L19.5,13.6L17.6,13.6ZM7.5,14.2L16.5,14.2L16.5,15.6L7.5,"
      "15.6Z"}},
    {"Baixar",
     {"M10.9,3L13.1,3L13.1,14.5L10.9,14.5ZM11.15,16.45L5.55,10.85L7.25,9.15L12.85,14.75ZM11.15,14."
      "75L16.75,9.15L18.45,10.85L12.85,16.45ZM19,18.6L19.38,18.68L19.71,18.89L19.92,19.22L20,19."
      "6L20,19.8L19.92,20.18L19.71,20.51L19.38,20.72L19,20.8L5,20.8L4.62,20.72L4.29,20.51L4.08,20."
      "18L4,19.8L4,19.6L4.08,19.22L4.29,18.89L4.62,18.68L5,18.6Z"}},
    {"Ordenar",
     {"M20,5L20.38,5.08L20.71,5.29L20.92,5.62L21,6L21,6.2L20.92,6.58L20.71,6.91L20.38,7.12L20,7."
      "2L4,7.2L3.62,7.12L3.29,6.91L3.08,6.58L3,6.2L3,6L3.08,5.62L3.29,5.29L3.62,5.08L4,5ZM15,10."
      "9L15.38,10.98L15.71,11.19L15.92,11.52L16,11.9L16,12.1L15.92,12.48L15.71,12.81L15.38,13."
      "02L15,13.1L4,13.1L3.62,13.02L3.29,12.81L3.08,12.48L3,12.1L3,11.9L3.08,11.52L3.29,11.19L3.62,"
      "10.98L4,10.9ZM10,16.8L10.38,16.88L10.71,17.09L10.92,17.42L11,17.8L11,18L10.92,18.38L10.71,"
      "18.71L10.38,18.92L10,19L4,19L3.62,18.92L3.29,18.71L3.08,18.38L3,18L3,17.8L3.08,17.42L3.29,"
      "17.09L3.62,16.88L4,16.8Z"}},
    {"Janela",
     {"M20,4L20.77,4.15L21.41,4.59L21.85,5.23L22,6L22,18L21.85,18.77L21.41,19.41L20.77,19.85L20,"
      "20L4,20L3.23,19.85L2.59,19.41L2.15,18.77L2,18L2,6L2.15,5.23L2.59,4.59L3.23,4.15L4,4ZM3.8,18."
      "2L20.2,18.2L20.2,5.8L3.8,5.8ZM17.5,11L17.88,11.08L18.21,11.29L18.42,11.62L18.5,12L18.5,15."
      "2L18.42,15.58L18.21,15.91L17.88,16.12L17.5,16.2L12.5,16.2L12.12,16.12L11.79,15.91L11.58,15."
      "58L11.5,15.2L11.5,12L11.58,11.62L11.79,11.29L12.12,11.08L12.5,11Z"}},
    {"Parar", {"M6,6h12v12H6z"}},
    {"Direita",
     {"M9.52,3.68L16.92,11.08L15.08,12.92L7.68,5.52ZM16.92,12.92L9.52,20.32L7.68,18.48L15.08,11."
      "08ZM16,10.7A1.3,1.3 0 1,1 16,13.3A1.3,1.3 0 1,1 16,10.7Z"}},
    {"Esquerda",
     {"M16.32,5.52L8.92,12.92L7.08,11.08L14.48,3.68ZM8.92,11.08L16.32,18.48L14.48,20.32L7.08,12."
      "92ZM8,10.7A1.3,1.3 0 1,1 8,13.3A1.3,1.3 0 1,1 8,10.7Z"}},
    {"Cast",
     {"M2,4L22,4L22,6L2,6ZM20,4L22,4L22,20L20,20ZM11,18L22,18L22,20L11,20ZM2,4L4,4L4,9.5L2,9.5ZM5,"
      "20L2,20L2,17ZM2,13.5L2.85,13.56L3.68,13.72L4.49,13.99L5.25,14.37L5.96,14.84L6.6,15.4L7.16,"
      "16.04L7.63,16.75L8.01,17.51L8.28,18.32L8.44,19.15L8.5,20L6.7,20L6.66,19.39L6.54,18.78L6.34,"
      "18.2L6.07,17.65L5.73,17.14L5.32,16.68L4.86,16.27L4.35,15.93L3.8,15.66L3.22,15.46L2.61,15."
      "34L2,15.3ZM2,9.2L3.41,9.29L4.8,9.57L6.13,10.02L7.4,10.65L8.57,11.43L9.64,12.36L10.57,13."
      "43L11.35,14.6L11.98,15.87L12.43,17.2L12.71,18.59L12.8,20L11,20L10.92,18.83L10.69,17.67L10."
      "31,16.56L9.79,15.5L9.14,14.52L8.36,13.64L7.48,12.86L6.5,12.21L5.44,11.69L4.33,11.31L3.17,11."
      "08L2,11Z"}},
};

constexpr float kPi = 3.14159265358979f;

// Pen state while one path string is flattened. Points gather in poly, and finish moves them to
// out, which belongs to the caller of parse_path. That function initialises this struct by
// position, so the order of the fields matters.
struct Parser {
  std::vector<Polygon>& out;
  Polygon poly;
  // cur is the pen position, start is where the pen returns after Z, and last_c2 is read for a
  // smooth curve while last_cubic is true.
  Point cur, start, last_c2;
  bool last_cubic = false;

  // Polygons with fewer than three points enclose no area and are dropped. The clear is needed in
  // both cases, since a moved-from vector has no guaranteed content. A second call in a row, as
  // with Z followed by M, finds poly empty and adds nothing.
  void finish() {
    if (poly.size() >= 3) out.push_back(std::move(poly));
    poly.clear();
  }
  // Expects absolute points. The curve's first point is not added, because the command before it
  // already left it in poly.
  void cubic(Point c1, Point c2, Point end) {
    add_cubic_bezier(poly, cur, c1, c2, end);
    cur = end;
    last_c2 = c2;
  }
  // Flattens an SVG arc, which is given by its end points, by first finding the ellipse's centre
  // and angles. For "M10,3A7,7 0 1,1 10,17" the half chord is (0, -7), the centre comes out at
  // (10, 10), and the angle runs from -90 to 90 degrees: the right half of the circle, in 16
  // pieces.
  void arc(float rx, float ry, float angle_deg, bool large, bool sweep, Point end) {
    // A zero radius means a straight line, and leaving here also keeps the divisions by rx and ry
    // below from dividing by zero.
    if (std::fabs(rx) < 1e-6f || std::fabs(ry) < 1e-6f) {
      poly.push_back(end);
      cur = end;
      return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const float phi = angle_deg * kPi / 180.0f;
    const float cphi = std::cos(phi), sphi = std::sin(phi);
    // Half the chord, then turned into the ellipse's own axes with the chord's midpoint as origin.
    // There the pen sits at (x1, y1) and the end point at (-x1, -y1), which is why the second
    // angle below uses the negated pair.
    const float dx = (cur.x - end.x) / 2, dy = (cur.y - end.y) / 2;
    const float x1 = cphi * dx + sphi * dy, y1 = -sphi * dx + cphi * dy;
    // Above 1 the chord is longer than the ellipse can span. With radii of 5 and end points 14
    // apart it is 49 / 25 = 1.96, so both radii grow by 1.4 to 7 and the ellipse just reaches.
    const float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {  // radii too small to reach the end: scale them up
      const float s = std::sqrt(lambda);
      rx *= s;
      ry *= s;
    }
    const float num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the radii are scaled up num should be exactly 0, but rounding can leave it slightly
    // negative; the max keeps the square root from giving NaN.
    float coef = den > 0 ? std::sqrt(std::max(0.0f, num / den)) : 0.0f;
    // Two ellipses of the same size pass through both end points, with centres on opposite sides
    // of the chord. The sign picks the one that suits the pair of flags.
    if (large == sweep) coef = -coef;
    const float cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
    const float cx = cphi * cx1 - sphi * cy1 + (cur.x + end.x) / 2;
    const float cy = sphi * cx1 + cphi * cy1 + (cur.y + end.y) / 2;
    // The directions from the centre to the pen and to the end point, divided by the radii so that
    // the ellipse becomes a unit circle and atan2 gives the right parameter angles.
    const float ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
    const float vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
    const float theta1 = std::atan2(uy, ux);
    float dtheta = std::atan2(vy, vx) - theta1;
    // The raw difference may go round the wrong way, so one full turn is added or taken off to
    // match the flag. With y down, sweep means growing angles, which is clockwise on screen.
    if (!sweep && dtheta > 0) dtheta -= 2 * kPi;
    if (sweep && dtheta < 0) dtheta += 2 * kPi;
    // Pieces of at most 11.25 degrees, and at least two. A half circle takes 16 pieces, nearly a
    // full one 32.
    const int n = std::max(static_cast<int>(std::ceil(std::fabs(dtheta) / (kPi / 16))), 2);
    for (int i = 1; i <= n; ++i) {
      // The last point is the given end itself rather than a computed one, so rounding in the
      // sines cannot shift the join with the next segment.
      if (i == n) {
        poly.push_back(end);
        break;
      }
      const float t = theta1 + dtheta * static_cast<float>(i) / static_cast<float>(n);
      const float px = rx * std::cos(t), py = ry * std::sin(t);
      poly.push_back({cphi * px - sphi * py + cx, sphi * px + cphi * py + cy});
    }
    cur = end;
  }
};

// How many numbers one use of a command takes. parse_path reads numbers in groups of this size, so
// an L followed by four numbers draws two lines. The largest result must fit the argument array
// there.
int arg_count(char c) {
  switch (c) {
    case 'M':
    case 'm':
    case 'L':
    case 'l':
      return 2;
    case 'H':
    case 'h':
    case 'V':
    case 'v':
      return 1;
    case 'C':
    case 'c':
      return 6;
    case 'S':
    case 's':
    case 'Q':
    case 'q':
      return 4;
    case 'A':
    case 'a':
      return 7;
    case 'Z':
    case 'z':
      return 0;
    default:
      return -1;  // unsupported: skipped with its numbers
  }
}

// The texture cache, keyed by icon index and bucket and created on first use. paint_icon fills it
// and forget_icon_textures empties it; until then entries stay even if the icon is no longer
// drawn.
std::map<std::pair<int, uint32_t>, catalogo::TextureHandle>& icon_textures() {
  static std::map<std::pair<int, uint32_t>, catalogo::TextureHandle> m;
  return m;
}

}  // namespace

// The view points into the static table, so it stays valid for the whole run. A value outside the
// table gives an empty view instead of reading past the end.
std::string_view icon_name(Icon icon) {
  const auto i = static_cast<size_t>(icon);
  return i < kIconCount ? kIcons[i].name : std::string_view{};
}

// An icon outside the table yields an empty list, which later becomes a fully transparent image
// rather than an error.
std::vector<std::string_view> icon_paths(Icon icon) {
  std::vector<std::string_view> out;
  const auto i = static_cast<size_t>(icon);
  if (i >= kIconCount) return out;
  for (auto p : kIcons[i].paths)
    if (!p.empty()) out.push_back(p);
  return out;
}

// Splits a path into commands and numbers. A command token carries its letter, and a number token
// has 0 as its command, which is how parse_path tells them apart. No separator is needed where a
// sign or letter ends a number: "M10,20v-6h4" gives M, 10, 20, v, -6, h, 4.
std::vector<PathToken> tokenize_path(std::string_view s) {
  std::vector<PathToken> out;
  size_t i = 0;
  // Checks the bound itself, so it can be asked about a position past the end of the string.
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  while (i < s.size()) {
    const char c = s[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // The letter e is kept out because it can belong to an exponent. One that stands outside a
    // number is skipped like a separator.
    if (letter && c != 'e' && c != 'E') {
      out.push_back({c, 0});
      ++i;
    } else if (digit(i) || c == '+' || c == '-' || c == '.') {
      const size_t b = i;
      // A number may hold one decimal point, so a second one starts the next number: ".5.5" is
      // read as 0.5 and 0.5.
      bool dot = c == '.';
      ++i;
      while (i < s.size()) {
        if (digit(i)) {
          ++i;
          continue;
        }
        if (s[i] == '.' && !dot) {
          dot = true;
          ++i;
          continue;
        }
        // The exponent is taken only if a digit follows, after an optional sign. "2e3" is one
        // number, while in "2em" the number ends at 2, the e is skipped and m becomes a command.
        if ((s[i] == 'e' || s[i] == 'E') && i > b) {
          size_t k = i + 1;
          if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
          if (digit(k)) {
            i = k;
            while (digit(i)) ++i;
          }
        }
        break;
      }
      // strtof needs text that ends in a null character, which a string_view does not promise,
      // hence the copy. A lone sign or point converts to nothing and fails the check below.
      const std::string text(s.substr(b, i - b));
      char* end = nullptr;
      const float v = std::strtof(text.c_str(), &end);
      if (end && end != text.c_str() && *end == '\0') out.push_back({0, v});  // else dropped
    } else {
      ++i;  // separators
    }
  }
  return out;
}

// Appends 12 points at equal steps of t, weighting the four control points by the Bernstein
// polynomials. At t = 0.5 the weights are 0.125, 0.375, 0.375 and 0.125. p0 itself is left out,
// and at the last step t is 1 and u is 0, so the curve ends on p3.
void add_cubic_bezier(Polygon& poly, Point p0, Point c1, Point c2, Point p3) {
  for (int j = 1; j <= 12; ++j) {
    const float t = static_cast<float>(j) / 12.0f, u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    poly.push_back(
        {a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y});
  }
}

// Appends to out without clearing it, so several strings can build up one shape. Each call starts
// with a new pen at (0, 0).
void parse_path(std::string_view path, std::vector<Polygon>& out) {
  const std::vector<PathToken> tokens = tokenize_path(path);
  Parser p{out, {}, {}, {}, {}, false};
  // The command outlives one pass of the loop, so further groups of numbers repeat it without a
  // new letter. Starting with M makes numbers at the very beginning a move.
  char cmd = 'M';
  size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].command) {
      cmd = tokens[i].command;
      ++i;
      if (cmd == 'Z' || cmd == 'z') {
        // No closing point is added, since rasterise joins the last point of a polygon to its
        // first. The pen goes back to the start so that a relative command after Z counts from
        // there.
        p.finish();
        p.cur = p.start;
        p.last_cubic = false;
        while (i < tokens.size() && !tokens[i].command) ++i;  // numbers after Z are ignored
        continue;
      }
    }
    const int n = arg_count(cmd);
    if (n < 0) {  // unsupported command: skip it and its numbers
      while (i < tokens.size() && !tokens[i].command) ++i;
      continue;
    }
    if (n == 0) continue;
    // Seven is the largest count arg_count returns, for an arc.
    float a[7];
    int got = 0;
    while (got < n && i + got < tokens.size() && !tokens[i + got].command) {
      a[got] = tokens[i + got].number;
      ++got;
    }
    if (got < n) break;  // short of numbers: the rest of this string is ignored
    i += n;
    // Lower-case commands count from the pen position. After "M10,20", "v-6" leads to (10, 14).
    // The offset is taken before the pen moves, so all points of one curve share the same origin.
    const bool rel = cmd >= 'a' && cmd <= 'z';
    const float ox = rel ? p.cur.x : 0, oy = rel ? p.cur.y : 0;
    // Set by C and S alone. Q also goes through Parser::cubic and changes last_c2, so without this
    // flag a following S would mirror a control point that is not its own.
    bool cubic = false;
    switch (cmd) {
      case 'M':
      case 'm':
        // A move also ends a polygon that had no Z; it is filled as if closed.
        p.finish();
        p.cur = {ox + a[0], oy + a[1]};
        p.start = p.cur;
        p.poly.push_back(p.cur);
        cmd = rel ? 'l' : 'L';  // numbers that follow are line-tos
        break;
      case 'L':
      case 'l':
        p.cur = {ox + a[0], oy + a[1]};
        p.poly.push_back(p.cur);
        break;
      case 'H':
      case 'h':
        p.cur.x = ox + a[0];
        p.poly.push_back(p.cur);
        break;
      case 'V':
      case 'v':
        p.cur.y = oy + a[0];
        p.poly.push_back(p.cur);
        break;
      case 'C':
      case 'c':
        p.cubic({ox + a[0], oy + a[1]}, {ox + a[2], oy + a[3]}, {ox + a[4], oy + a[5]});
        cubic = true;
        break;
      case 'S':
      case 's': {
        // The first control point is the previous one mirrored through the pen, which keeps the
        // join smooth. With the pen at (10, 10) and the last control point at (8, 9) it is (12,
        // 11). After other commands it is the pen itself.
        Point c1 =
            p.last_cubic ? Point{2 * p.cur.x - p.last_c2.x, 2 * p.cur.y - p.last_c2.y} : p.cur;
        p.cubic(c1, {ox + a[0], oy + a[1]}, {ox + a[2], oy + a[3]});
        cubic = true;
        break;
      }
      case 'Q':
      case 'q': {
        // A quadratic curve equals a cubic whose control points lie two thirds of the way from
        // each end towards q. From (0, 0) with q at (3, 3) and the end at (6, 0) they are (2, 2)
        // and (4, 2).
        const Point q{ox + a[0], oy + a[1]}, e{ox + a[2], oy + a[3]};
        const Point c1{p.cur.x + 2.0f / 3 * (q.x - p.cur.x), p.cur.y + 2.0f / 3 * (q.y - p.cur.y)};
        const Point c2{e.x + 2.0f / 3 * (q.x - e.x), e.y + 2.0f / 3 * (q.y - e.y)};
        p.cubic(c1, c2, e);
        break;
      }
      case 'A':
      case 'a':
        // Only the end point takes the relative offset; radii, angle and flags are the same for
        // both letter cases.
        p.arc(a[0], a[1], a[2], a[3] != 0, a[4] != 0, {ox + a[5], oy + a[6]});
        break;
    }
    p.last_cubic = cubic;
  }
  // Keeps the last polygon when the string ends without Z, or when the loop stopped early for lack
  // of numbers.
  p.finish();
}

// Rounds the wanted size up to a fixed list, so an icon has at most eight textures and is normally
// shrunk rather than enlarged. 33.2 pixels become 34 and then 48. Anything above 192 gets 256, so
// sizes beyond that are stretched.
uint32_t icon_bucket(float pixels) {
  const float p = std::max(std::ceil(pixels), 8.0f);
  for (uint32_t b : {24u, 32u, 48u, 64u, 96u, 128u, 192u})
    if (static_cast<float>(b) >= p) return b;
  return 256;
}

// Fills the polygons with the non-zero rule and returns bucket × bucket coverage values, row by
// row, from 0 to about 1. Each pixel row is sampled on five horizontal lines, and along each line
// the coverage is exact. The polygons share one edge list, so an inner outline that winds the
// other way cancels the outer one and leaves a hole.
std::vector<float> rasterise(const std::vector<Polygon>& polygons, uint32_t bucket) {
  struct Edge {
    float x0, y0, x1, y1;
  };
  std::vector<Edge> edges;
  // Paths use a 24-unit box, so a bucket of 48 doubles their coordinates.
  const float k = static_cast<float>(bucket) / 24.0f;
  for (const Polygon& poly : polygons)
    for (size_t i = 0; i < poly.size(); ++i) {
      // The modulo joins the last point back to the first. Closed outlines are what make the
      // windings on a line add up to 0.
      const Point a = poly[i], b = poly[(i + 1) % poly.size()];
      edges.push_back({a.x * k, a.y * k, b.x * k, b.y * k});
    }
  std::vector<float> cover(static_cast<size_t>(bucket) * bucket, 0.0f);
  // Where an edge meets the sample line. The winding is 1 for an edge whose y grows and -1 for one
  // whose y falls.
  struct Crossing {
    float x;
    int winding;
  };
  std::vector<Crossing> xs;
  const float fb = static_cast<float>(bucket);
  for (uint32_t r = 0; r < bucket; ++r) {
    float* row = cover.data() + static_cast<size_t>(r) * bucket;
    for (int sub = 0; sub < 5; ++sub) {
      // Samples sit at the middle of each fifth of the row: row 3 is read at 3.1, 3.3, 3.5, 3.7
      // and 3.9.
      const float y = static_cast<float>(r) + (static_cast<float>(sub) + 0.5f) / 5.0f;
      xs.clear();
      for (const Edge& e : edges) {
        // The range takes in the upper end and leaves out the lower one, so a corner shared by two
        // edges going the same way counts once. A horizontal edge passes neither test, which also
        // keeps the division from having a zero divisor.
        if (e.y0 <= y && y < e.y1)
          xs.push_back({e.x0 + (e.x1 - e.x0) * (y - e.y0) / (e.y1 - e.y0), 1});
        else if (e.y1 <= y && y < e.y0)
          xs.push_back({e.x0 + (e.x1 - e.x0) * (y - e.y0) / (e.y1 - e.y0), -1});
      }
      if (xs.empty()) continue;
      // The walk below goes from left to right and depends on this order. The stable sort keeps
      // crossings at the same x in edge order.
      std::stable_sort(xs.begin(), xs.end(),
                       [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      // Windings 1, 1, -1, -1 at x = 4, 6, 10, 12 give one span from 4 to 12, as the sum reaches 0
      // only at the end. Windings 1, -1, 1, -1 at the same places give two, 4 to 6 and 10 to 12.
      int sum = 0;
      for (size_t i = 0; i < xs.size(); ++i) {
        const int before = sum;
        sum += xs[i].winding;
        if (before != 0 || sum == 0) continue;
        // A span of non-zero winding starts here and ends where the sum returns to 0.
        int run = sum;
        size_t j = i + 1;
        for (; j < xs.size(); ++j) {
          run += xs[j].winding;
          if (run == 0) break;
        }
        // A run that never gets back to 0 has no right end and is not painted.
        if (j >= xs.size()) continue;
        // Clamping to the grid lets a shape reach outside the box without writing beyond its row.
        const float start = std::clamp(xs[i].x, 0.0f, fb), end = std::clamp(xs[j].x, 0.0f, fb);
        if (start < end) {
          // The columns the span touches, each given its share of the width. A span from 2.25 to
          // 4.5 covers columns 2, 3 and 4 by 0.75, 1 and 0.5.
          const auto c0 = static_cast<uint32_t>(std::floor(start));
          const auto c1 = std::min(bucket, static_cast<uint32_t>(std::ceil(end)));
          for (uint32_t c = c0; c < c1; ++c) {
            const float overlap =
                std::min(static_cast<float>(c + 1), end) - std::max(static_cast<float>(c), start);
            // Each of the five sample lines adds up to a fifth, so a pixel covered on all of them
            // ends near 1.
            if (overlap > 0) row[c] += 0.2f * overlap;
          }
        }
        sum = 0;  // continue the walk after the span
        // j is the crossing that closed the span; the loop's own increment then moves on to the
        // one after it.
        i = j;
      }
    }
  }
  return cover;
}

// Gives RGBA bytes with the coverage in all four channels, which is white with premultiplied
// alpha. A coverage of 0.6 becomes 153. All paths of the icon go into one polygon list before the
// fill, so they merge into a single shape.
std::vector<uint8_t> icon_pixels(Icon icon, uint32_t bucket) {
  std::vector<Polygon> polys;
  for (auto p : icon_paths(icon)) parse_path(p, polys);
  const std::vector<float> cover = rasterise(polys, bucket);
  std::vector<uint8_t> px(cover.size() * 4);
  for (size_t i = 0; i < cover.size(); ++i) {
    // Adding 0.2 in floats can end a little above 1, so the value is clamped before it is narrowed
    // to a byte.
    const auto a = static_cast<uint8_t>(
        std::clamp(std::round(255.0f * std::clamp(cover[i], 0.0f, 1.0f)), 0.0f, 255.0f));
    px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = px[i * 4 + 3] = a;
  }
  return px;
}

// Paints the icon as a square of side size around centre, in points. It reads the display scale,
// so an ImGui context must be current. The first paint of an icon in a given bucket also
// rasterises and uploads it, which costs far more than the later ones.
void paint_icon(ImDrawList* dl, Icon icon, ImVec2 centre, float size, Cor colour) {
  if (static_cast<size_t>(icon) >= kIconCount || colour.a == 0 || size <= 0) return;
  // The bucket follows real pixels, not points: size 24 on a display with scale 2 asks for 48.
  const uint32_t bucket = icon_bucket(size * ImGui::GetIO().DisplayFramebufferScale.x);
  auto& textures = icon_textures();
  const auto key = std::make_pair(static_cast<int>(icon), bucket);
  auto it = textures.find(key);
  if (it == textures.end()) {
    // Straight-alpha white with the coverage as alpha: tinting then gives colour × coverage.
    std::vector<uint8_t> px = icon_pixels(icon, bucket);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 255;
    // The handle is stored whatever the upload returned. An empty one makes the check below skip
    // the drawing, and the upload is not tried again until the cache is emptied.
    it = textures.emplace(key, upload_texture(px.data(), bucket, bucket)).first;
  }
  if (!it->second) return;
  const float h = size / 2;
  dl->AddImage(im_texture(*it->second), {centre.x - h, centre.y - h}, {centre.x + h, centre.y + h},
               {0, 0}, {1, 1}, im(colour));
}

// Counts pairs of icon and bucket, so one icon drawn at two sizes may count twice. Entries with an
// empty handle are included.
size_t icon_texture_count() {
  return icon_textures().size();
}
// Lets go of the cached handles, including empty ones. The next paint of each icon builds and
// uploads its texture again.
void forget_icon_textures() {
  icon_textures().clear();
}

}  // namespace tela
