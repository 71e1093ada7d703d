#include "tela/base/texturas.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <map>

namespace tela {
namespace {

uint32_t gl_create(const uint8_t* rgba, uint32_t width, uint32_t height) {
  GLuint id = 0;
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
               0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  return id;
}

void gl_destroy(uint32_t id) {
  GLuint name = id;
  glDeleteTextures(1, &name);
}

TextureBackend& backend() {
  static TextureBackend b{gl_create, gl_destroy};
  return b;
}

std::map<std::string, catalogo::TextureHandle, std::less<>>& named() {
  static std::map<std::string, catalogo::TextureHandle, std::less<>> m;
  return m;
}

}  // namespace

catalogo::TextureHandle upload_texture(const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return nullptr;
  TextureBackend b = backend();
  const uint32_t id = b.create(rgba, width, height);
  if (id == 0) return nullptr;
  // The owner frees the GL name when the last handle goes (on the GUI thread, where the
  // cache and the screens drop them).
  // A GL name means something only in the context that made it; one freed after its
  // window closed (tests open several) must not hit another context's texture.
  struct Owned {
    catalogo::Texture texture;
    void (*destroy)(uint32_t) = nullptr;
    SDL_GLContext context = nullptr;
    ~Owned() {
      if (destroy && SDL_GL_GetCurrentContext() == context) destroy(texture.id);
    }
  };
  auto owned = std::make_shared<Owned>();  // built in place: a temporary would free the name
  owned->texture = {id, width, height};
  owned->destroy = b.destroy;
  owned->context = SDL_GL_GetCurrentContext();
  return catalogo::TextureHandle(owned, &owned->texture);
}

catalogo::TextureHandle named_texture(std::string_view name) {
  auto it = named().find(name);
  return it == named().end() ? nullptr : it->second;
}

void keep_named_texture(std::string name, catalogo::TextureHandle texture) {
  named()[std::move(name)] = std::move(texture);
}

void forget_named_textures() {
  named().clear();
}
size_t named_texture_count() {
  return named().size();
}

void set_texture_backend(TextureBackend b) {
  backend() = b;
}
TextureBackend gl_texture_backend() {
  return {gl_create, gl_destroy};
}

}  // namespace tela
