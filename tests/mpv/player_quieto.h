#pragma once
// The player the real-server tests play with: made on the test window's thread as the program
// makes one, with no upscaling and no sound output. Test thread; gtest assertions inside.
#include <gtest/gtest.h>

#include "janela/janela.h"
#include "mpv/janela_teste.h"
#include "mpv/player.h"

namespace teste_mpv {

// A player made on `gui`'s thread as the program makes one, with no upscaling and no sound
// output: what the tests that play through real servers need.
inline mpv::PlayerRef make_quiet_player(GuiThread& gui) {
  mpv::PlayerRef p;
  gui.run([&] {
    auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                       [] { janela::repaint_soon(); });
    ASSERT_TRUE(made) << made.error();
    p = *made;
    mpv::set_property_string(*p, "ao", "null");
  });
  return p;
}

}  // namespace teste_mpv
