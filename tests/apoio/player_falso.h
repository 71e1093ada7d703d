#pragma once
// Players without libmpv, for tests and benchmarks: a library whose every entry point
// answers success and does nothing (property reads fail), which a caller may change entry
// by entry before it makes players over it.
#include <memory>

#include "mpv/internos.h"
#include "mpv/player.h"

namespace apoio {

inline std::shared_ptr<mpv::MpvLibrary> quiet_mpv_library() {
  auto l = std::make_shared<mpv::MpvLibrary>();
  l->set_option_string = [](mpv_handle*, const char*, const char*) { return 0; };
  l->set_property_string = [](mpv_handle*, const char*, const char*) { return 0; };
  l->get_property_string = [](mpv_handle*, const char*) -> char* { return nullptr; };
  l->free = [](void* p) { ::free(p); };
  l->command = [](mpv_handle*, const char**) { return 0; };
  l->wakeup = [](mpv_handle*) {};
  l->terminate_destroy = [](mpv_handle*) {};
  l->render_context_free = [](mpv_render_context*) {};
  l->render_context_set_update_callback = [](mpv_render_context*, mpv_render_update_fn, void*) {};
  l->render_context_update = [](mpv_render_context*) -> uint64_t { return 0; };
  return l;
}

inline mpv::PlayerRef player_over(std::shared_ptr<mpv::MpvLibrary> library, uint64_t id) {
  auto core = std::make_unique<mpv::MpvPlayer::Core>();
  core->library = std::move(library);
  core->handle = std::make_shared<mpv::MpvHandle>();
  return std::make_shared<mpv::MpvPlayer>(std::move(core), std::make_shared<mpv::StatusChannel>(),
                                          id);
}

}  // namespace apoio
