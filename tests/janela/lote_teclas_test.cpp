// Where the key batch cuts a stream of SDL events into frames, as the window host drains
// them: with a text field holding the keyboard a run of typed characters shares a frame,
// and every key that acts still gets one of its own, after the text before it.
#include "janela/lote_teclas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One event per word: "+x" a press, "-x" a release, "'x" typed text; x is a letter or one of
// Ret, BS, Left, Shift, Ctrl. A capital letter is pressed with Shift, "^x" with Ctrl.
SDL_Event event_of(const std::string& word) {
  SDL_Event e{};
  const std::string name = word.substr(1);
  if (word[0] == '\'') {
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, name.c_str(), sizeof e.text.text - 1);
    return e;
  }
  e.type = word[0] == '+' ? SDL_KEYDOWN : SDL_KEYUP;
  SDL_Keysym& k = e.key.keysym;
  const struct {
    const char* name;
    SDL_Scancode code;
    SDL_Keycode sym;
  } named[] = {
      {"Ret", SDL_SCANCODE_RETURN, SDLK_RETURN}, {"BS", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE},
      {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT},    {"Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT},
      {"Ctrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL},
  };
  for (const auto& n : named)
    if (name == n.name) {
      k.scancode = n.code;
      k.sym = n.sym;
    }
  std::string letter = name;
  if (letter.size() == 2 && letter[0] == '^') {
    k.mod = KMOD_LCTRL;
    letter = letter.substr(1);
  }
  if (letter.size() == 1) {
    const char c = letter[0];
    if (c >= 'A' && c <= 'Z') k.mod |= KMOD_LSHIFT;
    const char lower = static_cast<char>(c | 0x20);
    k.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (lower - 'a'));
    k.sym = lower;
  }
  // A modifier's own events carry it while it is down, as SDL reports them.
  if (name == "Shift" && word[0] == '+') k.mod = KMOD_LSHIFT;
  if (name == "Ctrl" && word[0] == '+') k.mod = KMOD_LCTRL;
  return e;
}

// The events of `stream` drained frame by frame, as the host does: a waiting event opens the
// next frame's batch. The frames are written with " | " between them.
std::string frames(const std::string& stream, bool typing) {
  std::istringstream in(stream);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  janela::KeyBatch batch;
  batch.begin(typing);
  std::string out;
  bool first = true;
  for (const std::string& w : words) {
    if (batch.must_wait(event_of(w))) {
      batch.frame_built();
      batch.begin(typing);
      out += " |";
      EXPECT_FALSE(batch.must_wait(event_of(w))) << w << " waits in a batch of its own";
    }
    out += (first ? "" : " ") + w;
    first = false;
  }
  return out;
}

TEST(KeyBatch, TypedTextSharesAFrameAndKeysThatActGetTheirOwn) {
  const struct {
    const char* why;
    bool typing;
    const char* stream;
    const char* want;
  } cases[] = {
      {"a run of characters into the field", true, "+a 'a -a +b 'b -b +a 'a -a",
       "+a 'a -a +b 'b -b +a 'a -a"},
      {"the same key twice, and presses that overlap", true, "+l 'l -l +l 'l +o 'o -l -o",
       "+l 'l -l +l 'l +o 'o -l -o"},
      {"Shift coming and going for capitals", true, "+Shift +H 'H -H -Shift +i 'i -i",
       "+Shift +H 'H -H -Shift +i 'i -i"},
      {"Enter after a run: the text first, then Enter alone", true, "+o 'o -o +k 'k -k +Ret -Ret",
       "+o 'o -o +k 'k -k | +Ret | -Ret"},
      {"a Backspace, then the run after it", true, "+BS -BS +x 'x -x +y 'y -y",
       "+BS | -BS +x 'x -x +y 'y -y"},
      {"a letter pressed over a held arrow lands after the arrow", true, "+Left +z 'z -Left -z",
       "+Left | +z 'z -Left -z"},
      {"Ctrl+A after a run: Ctrl held at a frame's end would drop the run's text", true,
       "+a 'a -a +Ctrl +^a -Ctrl -a +b 'b -b", "+a 'a -a | +Ctrl +^a | -Ctrl -a +b 'b -b"},
      {"text without its own key after a Backspace waits for it", true, "+BS 'z -BS",
       "+BS | 'z -BS"},
      {"an input method's text within a run stays with it", true, "+a 'a -a 'xy +b 'b -b",
       "+a 'a -a 'xy +b 'b -b"},
      {"no field: each press may open one, so a frame each", false, "+a 'a -a +b 'b -b",
       "+a 'a | -a +b 'b | -b"},
      {"no field: the same key's second event waits", false, "+l 'l -l", "+l 'l | -l"},
  };
  for (const auto& c : cases) EXPECT_EQ(frames(c.stream, c.typing), c.want) << c.why;
}

}  // namespace
