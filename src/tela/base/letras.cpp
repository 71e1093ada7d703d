#include "tela/base/letras.h"

#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace tela {
namespace {

constexpr const char* kOpenSansRegular = "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf";
constexpr const char* kOpenSansSemibold =
    "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The sizes the screens use (about 25 distinct ones, 12 to 64 points) fall on or near these.
constexpr std::array<float, 25> kLadder = {10, 11, 12, 13, 13.5f, 14, 14.5f, 15, 15.5f,
                                           16, 17, 18, 19, 20,    22, 24,    26, 28,
                                           30, 32, 36, 40, 48,    56, 64};
// Above this size only Latin-1 is baked: the large sizes draw headings and initials.
constexpr float kFullRangeUpTo = 32;

// Latin-1, then the punctuation the texts use (– — ‘ ’ “ ” • … − ⚠ and the
// ⚠️ selector).
const std::vector<ImWchar> kLatin = {0x0020, 0x00FF};
const std::vector<ImWchar> kSymbols = {0x2013, 0x2014, 0x2018, 0x201D, 0x2022, 0x2022,
                                       0x2026, 0x2026, 0x2212, 0x2212, 0x26A0, 0x26A0};

constexpr size_t kDefaultRung = 7;  // 15 points: ImGui's own text and the probe

struct Faces {
  // One slot per rung and face; a rung is baked the first time a text asks for it (null
  // until then), so start-up bakes only what the first screen draws.
  std::vector<ImFont*> sistema, forte;
  std::vector<bool> want_sistema, want_forte;
  float ppp = 1.0f;
  FontStatus status;
  // Bytes of each file, read once and never changed: every atlas entry points into them.
  std::string regular_bytes, semibold_bytes, dejavu_bytes;
  // Ranges handed to ImGui: they must outlive the atlas, and grow with new characters.
  std::vector<ImWchar> main_ranges, large_ranges, merge_ranges;
  std::set<ImWchar> extra;       // characters met after installation
  std::set<uint32_t> attempted;  // never noted twice (some no face has)
  std::vector<int> config_rung;  // rung of each atlas config entry (-1: ImGui's own font)
  ImFontAtlas* atlas = nullptr;  // the atlas the faces were installed into
  bool rebuild = false;
  bool missed = false;  // the frame being built asked for glyphs not baked yet
  FontUploader uploader = nullptr;
};

Faces& faces() {
  static Faces f;
  return f;
}

std::string read_file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
  return bytes;
}

void build_ranges(Faces& f) {
  auto close = [](std::vector<ImWchar>& v) { v.push_back(0); };
  f.main_ranges = kLatin;
  f.main_ranges.insert(f.main_ranges.end(), kSymbols.begin(), kSymbols.end());
  f.merge_ranges = kSymbols;
  for (ImWchar c : f.extra) {
    f.main_ranges.insert(f.main_ranges.end(), {c, c});
    f.merge_ranges.insert(f.merge_ranges.end(), {c, c});
  }
  f.large_ranges = kLatin;
  close(f.main_ranges);
  close(f.merge_ranges);
  close(f.large_ranges);
}

void default_uploader() {
  ImGuiIO& io = ImGui::GetIO();
  if (!io.Fonts->TexID) return;  // the back end uploads on its first frame
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(io.Fonts->TexID)));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  // The pixels now live on the GPU. The CPU copy (tens of MB at large zooms) is dropped and
  // the heap handed back, so each resize doesn't leave another atlas's worth behind.
  io.Fonts->ClearTexData();
  malloc_trim(0);
}

// One face at one size, reading the file's bytes in place. ImGui copies the bytes of a font
// it does not own (100 copies of up to 750 KB at every start), so the atlas is handed them
// as its own and then told it does not own them: `Faces` keeps them for the whole run, and
// the atlas never frees them.
ImFont* add_shared_face(ImFontAtlas* atlas, std::string& bytes, float px, ImFontConfig cfg,
                        const ImWchar* ranges) {
  cfg.FontDataOwnedByAtlas = true;
  ImFont* font =
      atlas->AddFontFromMemoryTTF(bytes.data(), static_cast<int>(bytes.size()), px, &cfg, ranges);
  atlas->ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

ImFont* add_face(ImFontAtlas* atlas, std::string& bytes, float px, const ImWchar* ranges,
                 Faces& f) {
  ImFontConfig cfg;
  cfg.OversampleH = 1;  // each size is baked exactly; horizontal oversampling only bloats it
  cfg.OversampleV = 1;
  cfg.PixelSnapH = true;
  ImFont* font = add_shared_face(atlas, bytes, px, cfg, ranges);
  if (font && !f.dejavu_bytes.empty()) {
    ImFontConfig merge = cfg;
    merge.MergeMode = true;  // the first face wins; DejaVu only fills what Open Sans lacks
    add_shared_face(atlas, f.dejavu_bytes, px, merge, f.merge_ranges.data());
  }
  return font;
}

// Adds the wanted rungs that are not in the atlas yet (the atlas must be unlocked; Build()
// follows). ImFont objects already there stay where they are.
void add_wanted(ImFontAtlas* atlas, Faces& f) {
  for (size_t rung = 0; rung < kLadder.size(); ++rung) {
    const float size = kLadder[rung];
    const float px = std::round(size * f.ppp * 2) / 2;
    const ImWchar* ranges = size > kFullRangeUpTo ? f.large_ranges.data() : f.main_ranges.data();
    auto bake = [&](std::string& bytes, ImFont*& slot) {
      if (slot || bytes.empty()) return;
      slot = add_face(atlas, bytes, px, ranges, f);
      f.config_rung.resize(atlas->ConfigData.Size, static_cast<int>(rung));
    };
    if (f.want_sistema[rung] || (f.want_forte[rung] && f.semibold_bytes.empty()))
      bake(f.regular_bytes, f.sistema[rung]);
    if (f.want_forte[rung]) bake(f.semibold_bytes, f.forte[rung]);
  }
}

// Fills the atlas from scratch (ImFont objects are recreated: only at installation) for the
// current pixels-per-point.
void populate(ImFontAtlas* atlas, Faces& f) {
  atlas->Clear();
  f.config_rung.clear();
  f.sistema.assign(kLadder.size(), nullptr);
  f.forte.assign(kLadder.size(), nullptr);
  f.want_sistema[kDefaultRung] = true;
  f.want_forte[kDefaultRung] = true;
  build_ranges(f);
  if (f.regular_bytes.empty()) {
    // ImGui's built-in font stands in for every size of "sistema".
    ImFont* fallback = atlas->AddFontDefault();
    f.config_rung.resize(atlas->ConfigData.Size, -1);
    f.sistema.assign(kLadder.size(), fallback);
  }
  add_wanted(atlas, f);
  // Build() forgets the texture id; the back end's texture stays and takes the new pixels.
  const ImTextureID texture = atlas->TexID;
  atlas->Build();
  atlas->SetTexID(texture);
  f.atlas = atlas;
  ImGui::GetIO().FontDefault = f.sistema[kDefaultRung];
}

size_t rung_for(float size) {
  size_t best = 0;
  float best_d = 1e9f;
  for (size_t i = 0; i < kLadder.size(); ++i) {
    float d = std::fabs(std::log(size / kLadder[i]));
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

}  // namespace

void install_fonts(ImGuiContext* gui) {
  ImGui::SetCurrentContext(gui);
  Faces& f = faces();
  ImGuiIO& io = ImGui::GetIO();
  if (io.Fonts->Locked) return;  // inside a frame: the atlas stays as it is
  if (f.regular_bytes.empty()) f.regular_bytes = read_file_bytes(kOpenSansRegular);
  if (f.semibold_bytes.empty()) f.semibold_bytes = read_file_bytes(kOpenSansSemibold);
  if (f.dejavu_bytes.empty()) f.dejavu_bytes = read_file_bytes(kDejaVu);
  f.status.sistema = !f.regular_bytes.empty();
  f.status.sistema_forte = !f.semibold_bytes.empty();
  f.status.dejavu = !f.dejavu_bytes.empty();
  f.status.baked_sizes = static_cast<int>(kLadder.size());
  if (!f.uploader) f.uploader = default_uploader;
  // A new atlas (a new context) bakes only what its own texts ask for, whatever sizes an
  // earlier one had.
  if (f.want_sistema.empty() || io.Fonts->Fonts.Size == 0) {
    f.want_sistema.assign(kLadder.size(), false);
    f.want_forte.assign(kLadder.size(), false);
  }
  // The same faces in the same atlas: nothing to bake again (what changed since is baked
  // before the next frame).
  if (f.atlas == io.Fonts && io.Fonts->Fonts.Size > 0 && io.Fonts->IsBuilt() && !f.sistema.empty())
    return;
  populate(io.Fonts, f);
  ++f.status.atlas_builds;
  f.uploader();
  f.rebuild = false;
}

bool prepare_fonts(float pixels_per_point) {
  Faces& f = faces();
  if (f.sistema.empty()) return false;
  f.missed = false;  // a new frame starts
  pixels_per_point = std::clamp(pixels_per_point, 0.5f, 4.0f);
  ImGuiIO& io = ImGui::GetIO();
  if (!f.rebuild && pixels_per_point == f.ppp) {
    // Glyphs are baked in pixels; text that ImGui lays out itself (tool tips, text fields)
    // is measured in points.
    io.FontGlobalScale = 1.0f / f.ppp;
    return false;
  }
  f.ppp = pixels_per_point;
  f.rebuild = false;
  io.FontGlobalScale = 1.0f / f.ppp;
  // Called before NewFrame (the frame hook), so nothing of this frame uses the old glyphs.
  // The ImFont objects are rebuilt in place, so pointers held elsewhere stay valid, and the
  // texture keeps its GL name: Build() clears the atlas's texture id, which is put back
  // before the new pixels are uploaded into it (else every draw samples texture 0 and text
  // and panel fills vanish).
  const bool was_locked = io.Fonts->Locked;
  io.Fonts->Locked = false;
  build_ranges(f);
  for (int i = 0; i < io.Fonts->ConfigData.Size && i < static_cast<int>(f.config_rung.size());
       ++i) {
    const int rung = f.config_rung[i];
    if (rung < 0) continue;
    ImFontConfig& cfg = io.Fonts->ConfigData[i];
    cfg.SizePixels = std::round(kLadder[rung] * f.ppp * 2) / 2;
    if (cfg.MergeMode)
      cfg.GlyphRanges = f.merge_ranges.data();
    else
      cfg.GlyphRanges =
          kLadder[rung] > kFullRangeUpTo ? f.large_ranges.data() : f.main_ranges.data();
  }
  add_wanted(io.Fonts, f);  // the sizes the last frame asked for
  const ImTextureID texture = io.Fonts->TexID;
  io.Fonts->ClearTexData();
  io.Fonts->Build();
  ++f.status.atlas_builds;
  io.Fonts->SetTexID(texture);
  io.Fonts->Locked = was_locked;
  f.uploader();
  return true;
}

void note_characters(std::string_view text) {
  Faces& f = faces();
  if (f.sistema.empty()) return;
  ImFont* probe = f.sistema[kDefaultRung];
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    unsigned int cp = 0;
    int len = ImTextCharFromUtf8(&cp, text.data() + i, text.data() + text.size());
    i += len > 0 ? len : 1;
    if (cp <= 0xFF || cp > 0xFFFF || cp == 0xFE0F || cp == 0xFE0E) continue;
    if (probe->FindGlyphNoFallback(static_cast<ImWchar>(cp))) continue;
    if (!f.attempted.insert(cp).second) continue;
    f.extra.insert(static_cast<ImWchar>(cp));
    f.rebuild = true;
    f.missed = true;
  }
}

ImFont* font_for(Fonte fonte) {
  Faces& f = faces();
  if (f.sistema.empty()) return ImGui::GetFont();
  const size_t rung = rung_for(std::max(fonte.size, 1.0f));
  const bool forte = fonte.face == Face::Forte && !f.semibold_bytes.empty();
  std::vector<ImFont*>& baked = forte ? f.forte : f.sistema;
  if (baked[rung]) return baked[rung];
  // Baked before the next frame; until then the nearest baked size of the face, scaled (the
  // window host does not show a frame drawn so).
  (forte ? f.want_forte : f.want_sistema)[rung] = true;
  f.rebuild = true;
  f.missed = true;
  for (size_t d = 1; d < kLadder.size(); ++d) {
    if (rung + d < kLadder.size() && baked[rung + d]) return baked[rung + d];
    if (rung >= d && baked[rung - d]) return baked[rung - d];
  }
  return f.sistema[kDefaultRung];
}

bool fonts_missed() {
  return faces().missed;
}

FontStatus font_status() {
  return faces().status;
}
void set_font_uploader(FontUploader uploader) {
  faces().uploader = uploader;
}
ImFont* font_sistema() {
  return font_for(regular(15));
}
ImFont* font_sistema_forte() {
  return font_for(bold(15));
}

}  // namespace tela
