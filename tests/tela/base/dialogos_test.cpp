#include "tela/base/dialogos.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "tela/base/camada.h"
#include "tela/base/ensaio.h"

namespace tela {
namespace {

class FakeLauncher : public BrowserLauncher {
 public:
  std::vector<std::string> opened;
  bool open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

TEST(UpdateNotice, DownloadAddressTable) {
  const std::string base = "https://dados.exemplo.com.br/quorvex";
  const struct {
    const char* url;
    bool ok;
    const char* why;
  } cases[] = {
      {"https://dados.exemplo.com.br/quorvex/Quorvex-2.6.0.exe", true, "under the service path"},
      {"https://DADOS.exemplo.com.br:443/quorvex/x.zip", true,
       "same host in other case, default port"},
      {"https://dados.exemplo.com.br.evil.net/quorvex/x.exe", false,
       "a longer host sharing the prefix"},
      {"https://dados.exemplo.com.br/quorvexx/x.exe", false, "a sibling path sharing the prefix"},
      {"https://dados.exemplo.com.br/outro/x.exe", false, "outside the service path"},
      {"http://dados.exemplo.com.br/quorvex/x.exe", false, "another scheme"},
      {"https://dados.exemplo.com.br:8443/quorvex/x.exe", false, "another port"},
      {"https://user@dados.exemplo.com.br/quorvex/x.exe", false, "a user part"},
      {"https://dados.exemplo.com.br/quorvex/a b.exe", false, "a space"},
      {"https://dados.exemplo.com.br/quorvex/a\tb.exe", false, "a tab"},
      {"https://dados.exemplo.com.br/quorvex/a\\b.exe", false, "a backslash"},
      {"https://dados.exemplo.com.br/quorvex/a\xC2\xA0"
       "b",
       false, "a no-break space"},
      {"https://dados.exemplo.com.br/quorvex/\x7f", false, "a control character"},
      {"https://dados.exemplo.com.br/quorvex/../outro/x.exe", false, "dot segments climb out"},
      {"https://dados.exemplo.com.br/quorvex/%2e%2e/outro/x.exe", false, "encoded dot segments"},
      {"javascript:alert(1)", false, "not a web address"},
      {"", false, "empty"},
  };
  for (auto& c : cases) EXPECT_EQ(download_address_allowed(c.url, base), c.ok) << c.why;
  EXPECT_TRUE(
      download_address_allowed("http://127.0.0.1:8780/baixar/q.exe", "http://127.0.0.1:8780"));
}

TEST(UpdateNotice, AnswersDismissAndOpenOnlyAllowedAddresses) {
  const std::optional<std::string> base = "http://127.0.0.1:8780";
  FakeLauncher l;
  auto e = apply_update_answer(1, false, "http://127.0.0.1:8780/q.exe", base, l);
  EXPECT_TRUE(e.dismiss);
  EXPECT_TRUE(e.opened);
  ASSERT_EQ(l.opened.size(), 1u);
  e = apply_update_answer(1, false, "http://127.0.0.1:8780/a b.exe", base, l);
  EXPECT_TRUE(e.dismiss);  // the notice still closes
  EXPECT_FALSE(e.opened);
  e = apply_update_answer(1, false, "http://127.0.0.1:8780/q.exe", std::nullopt,
                          l);  // no service set
  EXPECT_FALSE(e.opened);
  e = apply_update_answer(0, false, "http://127.0.0.1:8780/q.exe", base, l);
  EXPECT_TRUE(e.dismiss);
  EXPECT_FALSE(e.opened);
  e = apply_update_answer(kNoAnswer, false, "x", base, l);
  EXPECT_FALSE(e.dismiss);
  e = apply_update_answer(kNoAnswer, true, "x", base, l);
  EXPECT_TRUE(e.dismiss);
  EXPECT_EQ(e.status_line, std::string(kUpdateExpiredText));
  EXPECT_EQ(l.opened.size(), 1u);
}

TEST(UpdateNotice, Texts) {
  EXPECT_EQ(update_window_text(3599), "Restam 59 minuto(s) desta janela de atualização!");
  EXPECT_EQ(update_window_text(3600), "Restam cerca de 1 hora(s) desta janela de atualização.");
  EXPECT_EQ(update_window_text(59), "Restam 0 minuto(s) desta janela de atualização!");
  std::string notes;
  for (int i = 0; i < 2000; ++i) notes += i % 2 ? "é" : "a";
  const std::string ex = notes_excerpt(notes);
  size_t chars = 0;
  for (char c : ex) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(chars, 900u);
  EXPECT_EQ(notes_excerpt("curto"), "curto");
}

TEST(UpdateNotice, ButtonsAnswer) {
  Harness h;
  uint8_t answer = kNoAnswer;
  UpdateNoticeView v{"2.6.0", "Correções.", 7200};
  h.draw = [&] {
    uint8_t a = show_update_notice(v);
    if (a != kNoAnswer) answer = a;
  };
  h.frame();
  h.frame();  // auto-sized from the second frame on
  for (const char* id : {"veu-do-modal", "Atualização", "Baixar agora", "Depois"})
    EXPECT_TRUE(h.drew(id)) << id;
  // Find the "Depois" button through the window: it is the last item of the button row.
  ImGuiWindow* w = ImGui::FindWindowByName("atualizacao");
  ASSERT_NE(w, nullptr);
  EXPECT_NEAR(w->Size.x, 520 + 56, 1);
  const ImVec2 bottom{w->Pos.x + 28 + 60, w->Pos.y + w->Size.y - 28 - 22};
  h.click(bottom);
  EXPECT_EQ(answer, 1);
}

TEST(Shortcuts, TableAndWindow) {
  const auto& t = shortcut_table();
  ASSERT_EQ(t.size(), 22u);
  EXPECT_EQ(t[14].key, "F  ou  F11");
  EXPECT_EQ(t[16].key, "+  \u2212");
  EXPECT_EQ(t[21].key, "Esc");
  Harness h;
  bool close = false;
  h.draw = [&] { close |= show_shortcuts_window(t); };
  h.frame();
  h.frame();
  EXPECT_TRUE(h.drew("Fechar"));
  ImGuiWindow* w = ImGui::FindWindowByName("atalhos");
  ASSERT_NE(w, nullptr);
  // The close button sits at the title row's right end.
  h.click({w->Pos.x + w->Size.x - 28 - 20, w->Pos.y + 28 + 20});
  EXPECT_TRUE(close);
}

TEST(PhonePermission, CountdownAndAnswers) {
  const struct {
    uint64_t ms;
    uint32_t left;
  } cases[] = {
      {0, 60}, {500, 59}, {59'500, 0}, {60'000, 0}, {90'000, 0}, {30'000, 30},
  };
  for (auto& c : cases) EXPECT_EQ(pairing_seconds_left(c.ms), c.left) << c.ms;
  Harness h;
  uint8_t answer = kNoAnswer;
  h.draw = [&] {
    uint8_t a = show_permission_window(phone_permission_view("Celular da Ana", {}, 42), true);
    if (a != kNoAnswer) answer = a;
  };
  h.frame();
  h.frame();
  for (const char* id : {"Quorv Connect", "Permitir", "Recusar"}) EXPECT_TRUE(h.drew(id)) << id;
  ImGuiWindow* w = ImGui::FindWindowByName("aprovacao-connect");
  ASSERT_NE(w, nullptr);
  h.click(h.centre_of("Permitir"));
  EXPECT_EQ(answer, 1);
}

// The one permission window, for either server: a click counts only once the request drawn
// has stood for a second, so a double click that answered one request can't approve the
// next one drawn in its place, and the answer names the request drawn.
TEST(PermissionWindowArming, AClickCountsOnlyOnTheRequestDrawnOnceItStoodASecond) {
  using namespace std::chrono_literals;
  Harness h;
  PermissionWindow window;
  std::chrono::steady_clock::time_point now{};
  PermissionRequestView shown = web_remote_permission_view("10.0.0.5", 60, 7);
  std::vector<PermissionAnswer> answers;
  h.draw = [&] {
    const auto a = window.show(shown, now);
    if (a.answer != kNoAnswer) answers.push_back(a);
  };
  h.frame();
  h.frame();
  EXPECT_TRUE(h.drew("Permitir"));
  ImGuiWindow* w = ImGui::FindWindowByName("aprovacao-controle-web");
  ASSERT_NE(w, nullptr);
  auto allow = [&] { return h.centre_of("Permitir"); };
  h.click(allow());  // on its first frames
  now += 999ms;
  h.click(allow());
  EXPECT_TRUE(answers.empty());
  EXPECT_FALSE(window.armed());
  now += 1ms;
  h.click(allow());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].answer, 1);
  EXPECT_EQ(answers[0].request, 7u);

  // Each next request drawn right after, "Permitir" in the same place, waits its own second,
  // clicked at once and on the way: the phone's, even though its number is the same, then the
  // next browser's.
  const struct {
    PermissionRequestView view;
    const char* window;
    uint64_t request;
    std::vector<std::chrono::milliseconds> waits;  // between the clicks; a second in all
  } next[] = {
      {phone_permission_view("Celular da Ana", "10.0.0.6", 60, 7),
       "aprovacao-connect",
       7,
       {500ms, 500ms}},
      {web_remote_permission_view("10.0.0.8", 60, 8), "aprovacao-controle-web", 8, {1s}},
  };
  for (const auto& c : next) {
    SCOPED_TRACE(c.window);
    const size_t before = answers.size();
    shown = c.view;
    h.frame();
    w = ImGui::FindWindowByName(c.window);
    ASSERT_NE(w, nullptr);
    h.click(allow());
    for (auto wait : c.waits) {
      EXPECT_EQ(answers.size(), before);
      now += wait;
      h.click(allow());
    }
    ASSERT_EQ(answers.size(), before + 1);
    EXPECT_EQ(answers.back().request, c.request);
  }

  // A request hidden for a frame (something drawn over it) waits its second again.
  shown = web_remote_permission_view("10.0.0.9", 60, 9);
  h.frame();
  now += 1s;
  h.frame();
  EXPECT_TRUE(window.armed());
  auto drawing = h.draw;
  h.draw = [] {};
  h.frame();
  h.draw = drawing;
  h.click(allow());
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_FALSE(window.armed());
  now += 1s;
  h.click(allow());
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3].request, 9u);
}

// On a busy computer the frame that takes a press can come long after the press was made,
// when the request under the pointer has changed: such a press answers nothing, whatever
// the clock says when its frame comes, and neither does a press taken by the first frame
// that shows the buttons armed. Each row replaces request 7 (armed) by request 8 under the
// pointer and presses as the row says; a later, deliberate click answers 8. Where a frame
// already showed 8 armed, only the time of the press tells an early press from a late one.
TEST(PermissionWindowArming, APressMadeBeforeTheReplacementStoodItsSecondAnswersNothing) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const struct {
    const char* why;
    std::chrono::milliseconds frame_after;  // the replacement drawn, then the next frame
    std::chrono::milliseconds pressed;      // when the press was made, from the replacement
    bool press_held_from_before;            // pressed on 7, released over 8
    std::chrono::milliseconds shown_armed;  // a frame before the press showing 8 armed; 0 none
    bool answers;                           // the press answers 8
  } cases[] = {
      {"a slow frame takes a press made as the window changed", 1200ms, -100ms, false, 0ms, false},
      {"a slow frame takes a press made just before the second was up", 1500ms, 900ms, false, 0ms,
       false},
      {"the first frame showing 8 armed takes the press", 1050ms, 1050ms, false, 0ms, false},
      {"a press made on 7 is released over 8 once 8 stood its second", 1100ms, -50ms, true, 0ms,
       false},
      {"a slow frame after 8 showed armed takes a press made half a second into 8", 1500ms, 500ms,
       false, 1000ms, false},
      {"a slow frame after 8 showed armed takes a press made once 8 stood its second", 1500ms,
       1100ms, false, 1000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    PermissionWindow window;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::optional<Clock::time_point> pressed_at;
    PermissionRequestView shown = phone_permission_view("Celular", "10.0.0.62", 60, 7);
    std::vector<PermissionAnswer> answers;
    h.draw = [&] {
      const auto a = window.show(shown, now, pressed_at);
      if (a.answer != kNoAnswer) answers.push_back(a);
    };
    h.frame();
    now += 2s;
    h.frame();
    h.frame();
    ASSERT_TRUE(window.clickable());
    const ImVec2 allow = h.centre_of("Permitir");
    ASSERT_GT(allow.x, 0);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = allow;
    h.frame();
    if (c.press_held_from_before) {
      io.MouseDown[0] = true;
      h.frame();  // pressed on 7, armed
    }
    // 8 replaces 7 under the pointer.
    shown = phone_permission_view("Celular", "10.0.0.66", 60, 8);
    const Clock::time_point replaced = now;
    h.frame();
    EXPECT_FALSE(window.armed());
    if (c.shown_armed > 0ms) {
      now = replaced + c.shown_armed;
      h.frame();
      ASSERT_TRUE(window.armed());
    }
    now = replaced + c.frame_after;
    if (!c.press_held_from_before) {
      pressed_at = replaced + c.pressed;
      io.MouseDown[0] = true;
      h.frame();
      pressed_at.reset();
    }
    io.MouseDown[0] = false;
    h.frame();
    h.frame();
    if (c.answers) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].answer, 1);
      EXPECT_EQ(answers[0].request, 8u);
      continue;
    }
    EXPECT_TRUE(answers.empty()) << answers.front().request;
    // Then a click made once 8 stood its second answers 8.
    now += 100ms;
    pressed_at = now;
    h.click(allow);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].answer, 1);
    EXPECT_EQ(answers[0].request, 8u);
  }
}

// "Parear novo aparelho" in the window answers for the request drawn, once armed, like the
// other two.
TEST(PermissionWindowArming, PairingANewDeviceFromTheWindow) {
  using namespace std::chrono_literals;
  Harness h;
  PermissionWindow window;
  std::chrono::steady_clock::time_point now{};
  const auto shown = web_remote_permission_view("10.0.0.5", 60, 5);
  std::vector<PermissionAnswer> answers;
  h.draw = [&] {
    const auto a = window.show(shown, now);
    if (a.answer != kNoAnswer) answers.push_back(a);
  };
  h.frame();
  EXPECT_TRUE(h.drew("Parear novo aparelho"));
  const ImVec2 pair = h.centre_of("Parear novo aparelho");
  ASSERT_GT(pair.x, 0);
  h.click(pair);
  EXPECT_TRUE(answers.empty());
  now += 1s;
  h.click(pair);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].answer, kAnswerPairNew);
  EXPECT_EQ(answers[0].request, 5u);
}

}  // namespace
}  // namespace tela
