#pragma once
// GUI textures: uploads RGBA pixels as a GL texture (linear filtering both ways, edges
// clamped, no mipmaps) and keeps named textures in the GUI's memory for the life of the
// context (the background, icon buckets). The headless harness swaps the GL uploader for
// one that only hands out names, so screens draw the same without a GL context.
// GUI thread only.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogo/imagens.h"

namespace tela {

// Uploads `rgba` (straight alpha, top row first). Null when width or height is 0.
catalogo::TextureHandle upload_texture(const uint8_t* rgba, uint32_t width, uint32_t height);
inline catalogo::TextureHandle upload_texture(const catalogo::DecodedImage& img) {
  return upload_texture(img.rgba.data(), img.width, img.height);
}

// Named textures kept for the life of the GUI context.
catalogo::TextureHandle named_texture(std::string_view name);
void keep_named_texture(std::string name, catalogo::TextureHandle texture);
void forget_named_textures();
size_t named_texture_count();

inline ImTextureID im_texture(const catalogo::Texture& t) {
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id));
}

// The uploader in use: GL by default; the harness installs a fake that only counts.
struct TextureBackend {
  uint32_t (*create)(const uint8_t* rgba, uint32_t width, uint32_t height) = nullptr;
  void (*destroy)(uint32_t id) = nullptr;
};
void set_texture_backend(TextureBackend backend);
TextureBackend gl_texture_backend();

}  // namespace tela
