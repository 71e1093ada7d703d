// The window host under a private Xvfb: the clear colour reaches the read-back, a
// repaint asked from another thread wakes the loop, a close request ends it,
// the system cursor follows what the frames choose.
#include "janela/janela.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/tela_virtual.h"
#include "tela/base/camada.h"
#include "tela/base/componentes.h"
#include "tela/base/letras.h"
#include "tela/base/tema.h"

namespace {

struct CountingShell : janela::Shell {
  int frames = 0;
  bool exited = false;
  std::array<float, 4> colour{1.0f, 0.0f, 0.0f, 1.0f};
  std::function<void(CountingShell&)> on_frame;
  void update(ImGuiContext*) override {
    ++frames;
    if (on_frame) on_frame(*this);
  }
  void on_exit() override { exited = true; }
  std::array<float, 4> clear_color() const override { return colour; }
};

TEST(WindowHost, ReadBackRepaintAndClose) {
  apoio::VirtualDisplay display;
  CountingShell* shell = nullptr;
  janela::FrameImage captured;
  std::atomic<bool> woke{false};
  std::thread waker;
  auto t0 = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration woke_after{};

  auto result =
      janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext& ctx) {
        EXPECT_NE(ctx.window, nullptr);
        auto s = std::make_unique<CountingShell>();
        shell = s.get();
        s->on_frame = [&](CountingShell& self) {
          if (self.frames == 2) {
            janela::capture_next_frame([&](janela::FrameImage img) { captured = std::move(img); });
          } else if (self.frames == 3) {
            // Nothing else asks for a frame now; only the other thread's wake-up should.
            t0 = std::chrono::steady_clock::now();
            waker = std::thread([&] {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              woke = true;
              janela::repaint_soon();
            });
          } else if (self.frames == 4) {
            woke_after = std::chrono::steady_clock::now() - t0;
            EXPECT_TRUE(woke.load());
            janela::request_close();
          }
        };
        return s;
      });
  if (waker.joinable()) waker.join();
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(captured.width, 1280);
  ASSERT_EQ(captured.height, 720);
  // Pure red everywhere: clear colour, nothing drawn.
  for (size_t i : {size_t{0}, captured.rgba.size() / 2, captured.rgba.size() - 4}) {
    EXPECT_EQ(captured.rgba[i + 0], 255);
    EXPECT_EQ(captured.rgba[i + 1], 0);
    EXPECT_EQ(captured.rgba[i + 2], 0);
  }
  // Woken well before the 250-ms idle repaint would have come.
  EXPECT_LT(woke_after, std::chrono::milliseconds(200));
}

// A screenshot is never of a frame that drew text with a stand-in size, also when the frame
// after a new size asks for another new one.
TEST(WindowHost, ACaptureWaitsForEveryFontSizeItsFrameDraws) {
  apoio::VirtualDisplay display;
  int captured_at = 0;
  bool missed_at_capture = true;
  // Sizes no other test of this program asks for.
  const tela::Fonte first = tela::bold(71), second = tela::regular(73);
  auto result =
      janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext& ctx) {
        tela::install_fonts_and_theme(ctx.gui);
        auto s = std::make_unique<CountingShell>();
        s->on_frame = [&](CountingShell& self) {
          auto* dl = ImGui::GetBackgroundDrawList();
          if (self.frames >= 2) tela::draw_text(dl, first, {10, 10}, tela::cores::white, "Início");
          if (self.frames >= 3)
            tela::draw_text(dl, second, {10, 200}, tela::cores::white, "Eventos");
          if (self.frames == 2) {
            janela::capture_next_frame([&](janela::FrameImage) {
              captured_at = self.frames;
              missed_at_capture = tela::fonts_missed();
            });
          }
          if (captured_at || self.frames > 12) janela::request_close();
        };
        return s;
      });
  ASSERT_TRUE(result) << result.error();
  EXPECT_GT(captured_at, 3);
  EXPECT_FALSE(missed_at_capture);
}

// The system cursor is set only when a frame chooses another one: every change still
// reaches SDL at the next frame, hiding and showing included.
TEST(WindowHost, CursorFollowsEachChange) {
  apoio::VirtualDisplay display;
  const ImGuiMouseCursor wanted[] = {ImGuiMouseCursor_Hand,  ImGuiMouseCursor_Hand,
                                     ImGuiMouseCursor_None,  ImGuiMouseCursor_None,
                                     ImGuiMouseCursor_Arrow, ImGuiMouseCursor_Hand};
  constexpr int kFrames = static_cast<int>(std::size(wanted));
  struct Seen {
    SDL_Cursor* cursor;
    int shown;
  };
  std::vector<Seen> seen;
  auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
    auto s = std::make_unique<CountingShell>();
    s->on_frame = [&](CountingShell& self) {
      // What the frame before chose is in force now.
      if (self.frames > 1) seen.push_back({SDL_GetCursor(), SDL_ShowCursor(SDL_QUERY)});
      if (self.frames > kFrames) {
        janela::request_close();
        return;
      }
      ImGui::SetMouseCursor(wanted[self.frames - 1]);
      janela::request_repaint_after(std::chrono::milliseconds(1));
    };
    return s;
  });
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(seen.size(), size_t{kFrames});
  for (int i = 0; i < kFrames; ++i)
    EXPECT_EQ(seen[i].shown, wanted[i] == ImGuiMouseCursor_None ? SDL_DISABLE : SDL_ENABLE) << i;
  EXPECT_EQ(seen[0].cursor, seen[1].cursor);
  EXPECT_NE(seen[4].cursor, seen[5].cursor);  // arrow, then the hand again
  EXPECT_EQ(seen[0].cursor, seen[5].cursor);
}

// On the GUI thread the window is asked for; another thread passes the id it was handed.
SDL_Event key_event(Uint32 type, SDL_Scancode code, SDL_Keycode sym, Uint32 window_id = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = sym;
  e.key.windowID = window_id ? window_id : SDL_GetWindowID(janela::main_window());
  return e;
}

// A left-button press or release at (x, y) of the main window.
SDL_Event button_event(Uint32 type, int x, int y) {
  SDL_Event b{};
  b.type = type;
  b.button.windowID = SDL_GetWindowID(janela::main_window());
  b.button.button = SDL_BUTTON_LEFT;
  b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  b.button.x = x;
  b.button.y = y;
  return b;
}

// A focused text field holding `text`, in a window host that runs 60 frames as fast as it
// can; `push` queues events on the third, once the field has the focus.
tl::expected<void, std::string> run_text_field(char* text, size_t size,
                                               const std::function<void()>& push) {
  return janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
    auto s = std::make_unique<CountingShell>();
    s->on_frame = [&, text, size](CountingShell& self) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::Begin("campo");
      if (self.frames == 1) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##texto", text, size);
      ImGui::End();
      if (self.frames == 3) push();
      if (self.frames == 60) janela::request_close();
      janela::request_repaint_after(std::chrono::milliseconds(1));
    };
    return s;
  });
}

// Keys faster than frames: End, ten Backspaces, then a typed letter, all queued before one
// frame drains them. Each press reaches the focused text field, in order: pressed and
// released, or pressed again with no release between, as SDL reports a key that a tool
// releases and presses within a millisecond (and a held key's auto-repeat).
TEST(WindowHost, KeysFasterThanFramesAllReachATextField) {
  for (const bool released : {true, false}) {
    apoio::VirtualDisplay display;
    char text[32] = "0123456789ABCDEF";
    auto result = run_text_field(text, sizeof text, [released] {
      // Focusing by code selects the whole text: End first.
      SDL_Event end_down = key_event(SDL_KEYDOWN, SDL_SCANCODE_END, SDLK_END);
      SDL_Event end_up = key_event(SDL_KEYUP, SDL_SCANCODE_END, SDLK_END);
      SDL_PushEvent(&end_down);
      SDL_PushEvent(&end_up);
      SDL_Event up = key_event(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
      for (int i = 0; i < 10; ++i) {
        SDL_Event down = key_event(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
        down.key.repeat = !released && i > 0;
        SDL_PushEvent(&down);
        if (released) SDL_PushEvent(&up);
      }
      if (!released) SDL_PushEvent(&up);
      SDL_Event typed{};
      typed.type = SDL_TEXTINPUT;
      typed.text.windowID = SDL_GetWindowID(janela::main_window());
      std::strcpy(typed.text.text, "z");
      SDL_PushEvent(&typed);
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_STREQ(text, "012345z") << (released ? "released" : "pressed again");
  }
}

// Typing faster than frames come (a slow computer): a run of characters, each pressed, typed
// and released, then Enter, all in one wake-up. The run reaches the field together, in the
// frame after it came, not one character per frame; Enter acts after the whole text is in.
TEST(WindowHost, ATypedRunReachesAFieldAtOnceAndEnterComesAfterIt) {
  apoio::VirtualDisplay display;
  const std::string typed = "tv.example/lista-2.m3u";
  char text[64] = "";
  int pushed_at = 0, full_at = 0;
  std::string at_enter;
  auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
    auto s = std::make_unique<CountingShell>();
    s->on_frame = [&](CountingShell& self) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::Begin("campo");
      if (self.frames == 1) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##texto", text, sizeof text);
      if (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN) && at_enter.empty()) at_enter = text;
      ImGui::End();
      if (!full_at && typed == text) full_at = self.frames;
      if (self.frames == 3) {
        pushed_at = self.frames;
        const Uint32 window = SDL_GetWindowID(janela::main_window());
        for (char c : typed) {
          const SDL_Keycode sym = static_cast<unsigned char>(c);
          const SDL_Scancode code = SDL_GetScancodeFromKey(sym);
          SDL_Event down = key_event(SDL_KEYDOWN, code, sym, window);
          SDL_Event up = key_event(SDL_KEYUP, code, sym, window);
          SDL_Event t{};
          t.type = SDL_TEXTINPUT;
          t.text.windowID = window;
          t.text.text[0] = c;
          SDL_PushEvent(&down);
          SDL_PushEvent(&t);
          SDL_PushEvent(&up);
        }
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
          SDL_Event e = key_event(type, SDL_SCANCODE_RETURN, SDLK_RETURN, window);
          SDL_PushEvent(&e);
        }
      }
      if (self.frames == 60) janela::request_close();
      janela::request_repaint_after(std::chrono::milliseconds(1));
    };
    return s;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(at_enter, typed);
  ASSERT_GT(full_at, 0) << text;
  EXPECT_LE(full_at - pushed_at, 2) << "frames until the whole run was in the field";
}

// A text event of "z" for the main window: typed, or an input method's commit.
SDL_Event text_z() {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(janela::main_window());
  std::strcpy(e.text.text, "z");
  return e;
}

// A field holding "0123456789ABCDEF" gets End, then `events(code, sym)` in one wake-up, for a
// Backspace and for a Left: "z" must land where the key left the cursor.
void expect_z_after_the_key(
    const std::function<std::vector<SDL_Event>(SDL_Scancode, SDL_Keycode)>& events) {
  const struct {
    SDL_Scancode code;
    SDL_Keycode sym;
    const char* want;
  } cases[] = {
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, "0123456789ABCDEz"},
      {SDL_SCANCODE_LEFT, SDLK_LEFT, "0123456789ABCDEzF"},
  };
  for (const auto& c : cases) {
    apoio::VirtualDisplay display;
    char text[32] = "0123456789ABCDEF";
    auto result = run_text_field(text, sizeof text, [&c, &events] {
      std::vector<SDL_Event> all = {
          // Focusing by code selects the whole text: End first.
          key_event(SDL_KEYDOWN, SDL_SCANCODE_END, SDLK_END),
          key_event(SDL_KEYUP, SDL_SCANCODE_END, SDLK_END),
      };
      for (const SDL_Event& e : events(c.code, c.sym)) all.push_back(e);
      for (SDL_Event& e : all) SDL_PushEvent(&e);
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_STREQ(text, c.want) << SDL_GetScancodeName(c.code);
  }
}

// Keys that overlap, as in fast typing: a Backspace or Left pressed, then a letter pressed
// before its release, both in one wake-up. A field takes a frame's typed text before its
// other keys, so the letter must not share the key's frame: it goes where the key left the
// cursor, not before the key acts.
TEST(WindowHost, AKeyAndTheLetterPressedOverItReachAFieldInOrder) {
  expect_z_after_the_key([](SDL_Scancode code, SDL_Keycode sym) {
    return std::vector<SDL_Event>{
        key_event(SDL_KEYDOWN, code, sym), key_event(SDL_KEYDOWN, SDL_SCANCODE_Z, SDLK_z), text_z(),
        key_event(SDL_KEYUP, code, sym),   key_event(SDL_KEYUP, SDL_SCANCODE_Z, SDLK_z),
    };
  });
}

// Text that comes without a key press of its own (an input method's commit) while a Backspace
// or an arrow is down, in the same wake-up: it lands where the key left the cursor. Sharing
// the key's frame, the field would take it first and the key would act on it.
TEST(WindowHost, TextWithoutItsOwnKeyLandsAfterTheKeyBeforeIt) {
  expect_z_after_the_key([](SDL_Scancode code, SDL_Keycode sym) {
    return std::vector<SDL_Event>{key_event(SDL_KEYDOWN, code, sym), text_z(),
                                  key_event(SDL_KEYUP, code, sym)};
  });
}

// A held key repeats only as the system repeats it (SDL sends the presses again): ImGui's own
// repeat stays off, or a held key would get a second, differently paced stream. A Backspace
// held well past ImGui's repeat delay, with no repeats sent, removes one character.
TEST(WindowHost, AHeldKeyActsOnceWithoutTheSystemsRepeats) {
  apoio::VirtualDisplay display;
  // Twice ImGui's default delay before it repeats, plus several of its default intervals.
  constexpr double kHeld = 0.6;
  char text[32] = "0123456789ABCDEF";
  double pressed_at = -1;
  bool released = false;
  auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
    auto s = std::make_unique<CountingShell>();
    s->on_frame = [&](CountingShell& self) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::Begin("campo");
      if (self.frames == 1) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##texto", text, sizeof text);
      ImGui::End();
      const double now = ImGui::GetTime();
      if (self.frames == 3) {
        // Focusing by code selects the whole text: End first.
        for (SDL_Event e : {key_event(SDL_KEYDOWN, SDL_SCANCODE_END, SDLK_END),
                            key_event(SDL_KEYUP, SDL_SCANCODE_END, SDLK_END),
                            key_event(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)})
          SDL_PushEvent(&e);
      }
      if (pressed_at < 0 && ImGui::GetIO().KeysDown[SDL_SCANCODE_BACKSPACE]) pressed_at = now;
      if (!released && pressed_at >= 0 && now - pressed_at >= kHeld) {
        SDL_Event up = key_event(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
        SDL_PushEvent(&up);
        released = true;
      }
      if (released && !ImGui::GetIO().KeysDown[SDL_SCANCODE_BACKSPACE]) janela::request_close();
      janela::request_repaint_after(std::chrono::milliseconds(1));
    };
    return s;
  });
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(released);
  EXPECT_STREQ(text, "0123456789ABCDE");
}

// A field opened by a click (taken on its release, as the page takes it, and drawn from the
// next frame) or by a key (answered in the frame that key came in) owns the keys sent right
// after, all in the same wake-up: Ctrl+A and Backspace clear it, the typed letter stays. A
// key that came before the field had the keyboard would leave the old text in front.
TEST(WindowHost, KeysRightAfterWhatOpensAFieldReachIt) {
  struct Opener : CountingShell {
    bool by_click = false;
    bool clicked = false, open = false, opened_now = false, to_end = false;
    char text[32] = "0123456789";
    bool on_event(const SDL_Event& e) override {
      if (e.type == SDL_MOUSEBUTTONUP) clicked = true;
      return false;
    }
  };
  for (const bool by_click : {true, false}) {
    apoio::VirtualDisplay display;
    std::string text;
    auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
      auto s = std::make_unique<Opener>();
      s->by_click = by_click;
      s->on_frame = [&text](CountingShell& base) {
        auto& self = static_cast<Opener&>(base);
        // A page as the App's are: no title bar to drag, so the click lands on the page.
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 200});
        ImGui::Begin("campo", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        if (!self.by_click && !self.open && ImGui::IsKeyPressed(SDL_SCANCODE_F2))
          self.open = self.opened_now = true;
        if (self.open) {
          const ImGuiID id = ImGui::GetID("##texto");
          if (self.opened_now) tela::take_keyboard_now(id);
          self.to_end |= self.opened_now;
          self.opened_now = false;
          // As the App's fields do: the cursor goes to the end, nothing selected.
          ImGui::InputText(
              "##texto", self.text, sizeof self.text, ImGuiInputTextFlags_CallbackAlways,
              [](ImGuiInputTextCallbackData* d) {
                if (auto* to_end = static_cast<bool*>(d->UserData); *to_end) {
                  d->CursorPos = d->SelectionStart = d->SelectionEnd = d->BufTextLen;
                  *to_end = false;
                }
                return 0;
              },
              &self.to_end);
        }
        // The click opens the field for the next frame, as a page's answer does.
        if (self.clicked && !self.open) self.open = self.opened_now = true;
        ImGui::End();
        if (self.frames == 3) {
          const Uint32 window = SDL_GetWindowID(janela::main_window());
          std::vector<SDL_Event> events;
          if (self.by_click) {
            for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
              events.push_back(button_event(type, 150, 150));
          } else {
            events.push_back(key_event(SDL_KEYDOWN, SDL_SCANCODE_F2, SDLK_F2));
            events.push_back(key_event(SDL_KEYUP, SDL_SCANCODE_F2, SDLK_F2));
          }
          auto ctrl = [](SDL_Event e) {
            e.key.keysym.mod = KMOD_LCTRL;
            return e;
          };
          events.push_back(ctrl(key_event(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, SDLK_LCTRL)));
          events.push_back(ctrl(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a)));
          events.push_back(key_event(SDL_KEYUP, SDL_SCANCODE_LCTRL, SDLK_LCTRL));
          events.push_back(key_event(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a));
          events.push_back(key_event(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE));
          events.push_back(key_event(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE));
          events.push_back(key_event(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_q));
          SDL_Event typed{};
          typed.type = SDL_TEXTINPUT;
          typed.text.windowID = window;
          std::strcpy(typed.text.text, "q");
          events.push_back(typed);
          events.push_back(key_event(SDL_KEYUP, SDL_SCANCODE_Q, SDLK_q));
          for (SDL_Event& e : events) SDL_PushEvent(&e);
        }
        if (self.frames == 60) {
          text = self.text;
          janela::request_close();
        }
        janela::request_repaint_after(std::chrono::milliseconds(1));
      };
      return s;
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(text, "q") << (by_click ? "opened by a click" : "opened by a key");
  }
}

// Two clicks on two buttons in one wake-up, each with the move that takes the pointer there
// (a remote tool, or a loaded machine): each button is clicked once. ImGui takes a release
// that comes with its press a frame late, so the second move and click wait for it.
TEST(WindowHost, TwoClicksInOneWakeUpBothCount) {
  apoio::VirtualDisplay display;
  int first = 0, second = 0;
  auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
    auto s = std::make_unique<CountingShell>();
    s->on_frame = [&](CountingShell& self) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({400, 300});
      ImGui::Begin("botoes", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
      ImGui::SetCursorPos({20, 20});
      if (ImGui::Button("primeiro", {100, 40})) ++first;
      ImGui::SetCursorPos({20, 150});
      if (ImGui::Button("segundo", {100, 40})) ++second;
      ImGui::End();
      if (self.frames == 3) {
        const Uint32 window = SDL_GetWindowID(janela::main_window());
        for (const int y : {40, 170}) {
          SDL_Event m{};
          m.type = SDL_MOUSEMOTION;
          m.motion.windowID = window;
          m.motion.x = 70;
          m.motion.y = y;
          SDL_PushEvent(&m);
          for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event b = button_event(type, 70, y);
            SDL_PushEvent(&b);
          }
        }
      }
      if (self.frames == 40) janela::request_close();
      janela::request_repaint_after(std::chrono::milliseconds(1));
    };
    return s;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// The pointer is where SDL's motion events put it, whatever SDL's own pointer state says (a
// pushed event leaves that alone, as an absolute warp does on X11).
TEST(WindowHost, ThePointerFollowsMotionEvents) {
  apoio::VirtualDisplay display;
  std::vector<ImVec2> seen;
  const ImVec2 places[] = {{300, 200}, {40, 600}, {900, 30}};
  auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
    auto s = std::make_unique<CountingShell>();
    s->on_frame = [&](CountingShell& self) {
      // A place every five frames, read back four frames later.
      const int step = self.frames / 5 - 1;
      if (self.frames % 5 == 4 && step >= 0 && step < static_cast<int>(std::size(places)))
        seen.push_back(ImGui::GetIO().MousePos);
      if (self.frames % 5 == 0 && step >= 0 && step < static_cast<int>(std::size(places))) {
        SDL_Event m{};
        m.type = SDL_MOUSEMOTION;
        m.motion.windowID = SDL_GetWindowID(janela::main_window());
        m.motion.x = static_cast<Sint32>(places[step].x);
        m.motion.y = static_cast<Sint32>(places[step].y);
        SDL_PushEvent(&m);
      }
      if (self.frames == 25) janela::request_close();
      janela::request_repaint_after(std::chrono::milliseconds(1));
    };
    return s;
  });
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(seen.size(), std::size(places));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].x, places[i].x) << i;
    EXPECT_EQ(seen[i].y, places[i].y) << i;
  }
}

// Ctrl+A taken in the same wake-up as Ctrl's release: SDL's own modifier state no longer
// holds Ctrl (here it never did: pushed events leave it alone), yet the A keeps the Ctrl it
// was pressed with and selects the text, which Backspace then clears. Both orders of the
// releases; a key tool lets go of Ctrl before A. In the second, a Ctrl+End puts Ctrl's press
// in an earlier frame than A's, as keys that come apart in time are.
TEST(WindowHost, AKeyKeepsTheModifiersItWasPressedWith) {
  struct Key {
    Uint32 type;
    SDL_Scancode code;
    SDL_Keycode sym;
    Uint16 mod;
  };
  const Key end_down{SDL_KEYDOWN, SDL_SCANCODE_END, SDLK_END, KMOD_NONE};
  const Key end_up{SDL_KEYUP, SDL_SCANCODE_END, SDLK_END, KMOD_NONE};
  const Key ctrl_down{SDL_KEYDOWN, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL};
  const Key ctrl_end_down{SDL_KEYDOWN, SDL_SCANCODE_END, SDLK_END, KMOD_LCTRL};
  const Key ctrl_end_up{SDL_KEYUP, SDL_SCANCODE_END, SDLK_END, KMOD_LCTRL};
  const Key a_down{SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL};
  const Key a_up{SDL_KEYUP, SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL};
  const Key a_up_alone{SDL_KEYUP, SDL_SCANCODE_A, SDLK_a, KMOD_NONE};
  const Key ctrl_up{SDL_KEYUP, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_NONE};
  const Key back_down{SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE};
  const Key back_up{SDL_KEYUP, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE};
  // End first in each: focusing by code selects the whole text.
  const std::vector<std::vector<Key>> orders{
      {end_down, end_up, ctrl_down, a_down, a_up, ctrl_up, back_down, back_up},
      {end_down, end_up, ctrl_down, ctrl_end_down, ctrl_end_up, a_down, ctrl_up, a_up_alone,
       back_down, back_up}};
  for (size_t order = 0; order < orders.size(); ++order) {
    apoio::VirtualDisplay display;
    char text[32] = "0123456789ABCDEF";
    auto result = run_text_field(text, sizeof text, [&] {
      for (const Key& k : orders[order]) {
        SDL_Event e = key_event(k.type, k.code, k.sym);
        e.key.keysym.mod = k.mod;
        SDL_PushEvent(&e);
      }
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_STREQ(text, "") << "order " << order;
  }
}

// A key handled while drawing opens a text field, and the frame it came in looks as before.
// Nothing else asks for a frame, yet the field is drawn and takes the focus in the frames
// that follow the input, not a second later when the safety net comes, nor a quarter of
// a second later when the loop sleeps past the frames asked for.
TEST(WindowHost, InputIsAnsweredInTheFramesAfterIt) {
  apoio::VirtualDisplay display;
  using Clock = std::chrono::steady_clock;
  // Outside the shell, which the host destroys before it returns.
  struct Seen {
    bool open = false;
    Clock::time_point pressed{}, focused{};
  } seen;
  struct Quiet : janela::Shell {
    Seen& seen;
    char text[16] = "";
    explicit Quiet(Seen& s) : seen(s) {}
    bool poll() override { return false; }
    void update(ImGuiContext*) override {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::Begin("campo");
      if (!seen.open) {
        ImGui::TextUnformatted("fechado");
        if (ImGui::IsKeyPressed(SDL_SCANCODE_F2)) {
          seen.open = true;
          seen.pressed = Clock::now();
        }
      } else {
        if (seen.focused == Clock::time_point{}) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##texto", text, sizeof text);
        if (ImGui::IsItemActive() && seen.focused == Clock::time_point{})
          seen.focused = Clock::now();
      }
      ImGui::End();
    }
    void on_exit() override {}
    std::array<float, 4> clear_color() const override { return {0, 0, 0, 1}; }
  };
  std::atomic<Uint32> window_id{0};
  std::atomic<bool> host_returned{false};
  std::thread presser([&window_id, &host_returned] {
    // Once the window exists (a slow start, under a sanitizer say, may take longer than the
    // pause below), then past the start-up frames; only the press, so no release brings a
    // frame of its own. A window that never comes fails the test in seconds: the host has
    // returned its error, or is told to close.
    const auto given_up = Clock::now() + std::chrono::seconds(20);
    while (window_id.load() == 0) {
      if (host_returned.load()) return;
      if (Clock::now() > given_up) {
        janela::request_close();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    SDL_Event down = key_event(SDL_KEYDOWN, SDL_SCANCODE_F2, SDLK_F2, window_id.load());
    SDL_PushEvent(&down);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    janela::request_close();
  });
  auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext& c) {
    window_id = SDL_GetWindowID(c.window);
    return std::make_unique<Quiet>(seen);
  });
  host_returned = true;
  presser.join();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(seen.open);
  ASSERT_NE(seen.focused, Clock::time_point{});
  EXPECT_LT(seen.focused - seen.pressed, std::chrono::milliseconds(300));
}

// A frame is built only when something asks: a poll that changed something, a repaint asked
// for while a frame was built, or the one-second safety net. Repaints asked for by the polls
// only wake the loop for another poll.
TEST(WindowHost, FramesAreBuiltOnlyWhenSomethingAsks) {
  apoio::VirtualDisplay display;
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // Kept by the test: the host destroys its shell before run_native returns.
  std::vector<std::pair<char, milliseconds>> log;  // 'p'oll, 'c'hanged poll, 'b'uild
  struct PollingShell : janela::Shell {
    explicit PollingShell(std::vector<std::pair<char, milliseconds>>& l) : log(l) {}
    Clock::time_point t0 = Clock::now();
    std::vector<std::pair<char, milliseconds>>& log;
    bool changed_once = false, asked_once = false;
    milliseconds at() const { return std::chrono::duration_cast<milliseconds>(Clock::now() - t0); }
    bool poll() override {
      janela::request_repaint_after(milliseconds(10));
      const bool change = !changed_once && at() > milliseconds(2000);
      changed_once |= change;
      log.push_back({change ? 'c' : 'p', at()});
      if (at() > milliseconds(4000)) janela::request_close();
      return change;
    }
    void update(ImGuiContext*) override {
      log.push_back({'b', at()});
      if (!asked_once && at() > milliseconds(2500)) {
        asked_once = true;
        janela::request_repaint_after(milliseconds(200));
      }
    }
    void on_exit() override {}
    std::array<float, 4> clear_color() const override { return {0, 0, 0, 1}; }
  };
  auto result = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
    return std::make_unique<PollingShell>(log);
  });
  ASSERT_TRUE(result) << result.error();
  auto count = [&](char kind, milliseconds from, milliseconds to) {
    return std::count_if(log.begin(), log.end(), [&](const auto& e) {
      return e.first == kind && e.second >= from && e.second < to;
    });
  };
  // Quiet: polls every few milliseconds, builds only from the safety net (one a second). The
  // quiet span starts at the first build that came a safety net's wait after the one before:
  // the start-up frames are over by then, however slowly a busy or sanitized run drew them.
  milliseconds quiet_from(-1), previous(-1);
  for (const auto& [kind, at] : log) {
    if (kind != 'b') continue;
    if (previous.count() >= 0 && at - previous >= milliseconds(900) && at < milliseconds(2000)) {
      quiet_from = at;
      break;
    }
    previous = at;
  }
  ASSERT_GE(quiet_from.count(), 0) << "no safety-net frame before the change";
  EXPECT_GE(count('p', quiet_from, milliseconds(2000)), 10);
  EXPECT_LE(count('b', quiet_from, milliseconds(2000)), 2);
  // A poll that changed something is followed by a frame at once.
  auto changed = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.first == 'c'; });
  ASSERT_NE(changed, log.end());
  ASSERT_NE(changed + 1, log.end());
  EXPECT_EQ((changed + 1)->first, 'b');
  // A repaint asked for while building brings the next frame then, not a second later.
  auto asked = std::find_if(log.begin(), log.end(), [](const auto& e) {
    return e.first == 'b' && e.second > milliseconds(2500);
  });
  ASSERT_NE(asked, log.end());
  auto next = std::find_if(asked + 1, log.end(), [](const auto& e) { return e.first == 'b'; });
  ASSERT_NE(next, log.end());
  EXPECT_GE(next->second - asked->second, milliseconds(190));
  EXPECT_LT(next->second - asked->second, milliseconds(700));
}

TEST(WindowHost, NoDisplayIsAnError) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  auto result = janela::run_native(janela::WindowOptions{}, [](const janela::CreationContext&) {
    return std::unique_ptr<janela::Shell>();
  });
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
