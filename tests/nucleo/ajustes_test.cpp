// The settings page's logic: the actions on an App in a fresh data folder, the row texts,
// the masked M3U address, the M3U editor's end and clearing the cache.
#include "nucleo/ajustes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/player_falso.h"
#include "base/dados.h"
#include "base/pareamento.h"
#include "base/texto.h"
#include "nucleo/app.h"
#include "nucleo/app_apoio.h"
#include "plataforma/relogio.h"

namespace nucleo {
namespace {

namespace fs = std::filesystem;
using apoio::read_all;
using apoio::write_all;

// An empty result stands both for no status line and for a line with empty text, so a test that
// expects "" accepts either.
std::string status(const App& app) {
  return app.ui.status_line ? app.ui.status_line->text : "";
}

// Returns the first match in section order, or null. The pointer leads into the page, so callers
// keep the page in a named variable for as long as they use the row. Titles can repeat: "Controle
// pelo celular" may stand in two sections, and then only the earlier row is found here.
const SettingsRow* find_row(const SettingsPage& page, std::string_view title) {
  for (const auto& s : page.sections)
    for (const auto& r : s.rows)
      if (r.title == title) return &r;
  return nullptr;
}

// For pages built with a second argument of the test's own. A temporary page is fine here, since
// it lives until the call's full expression ends and the subtitle is returned as a copy. The "(no
// row)" text turns a missing row into a readable mismatch instead of a null dereference.
std::string subtitle_of_page(const SettingsPage& page, std::string_view title) {
  const SettingsRow* r = find_row(page, title);
  return r ? r->subtitle : "(no row)";
}

// Builds the page anew on each call, so the text reflects the app and its files at that moment.
// The second argument is left at its defaults, which leaves the web remote's row out.
std::string subtitle_of(App& app, std::string_view title) {
  const SettingsPage page = settings_page(app, {});
  const SettingsRow* r = find_row(page, title);
  return r ? r->subtitle : "(no row)";
}

// The speed is put straight into the playback state, so each case is independent of the one
// before. The expected steps are all exact in binary floating point, which is why plain equality
// works. 1.1 matches no step and so goes to 1.25, not to the next higher or nearest step by some
// tolerance.
TEST(SettingsActions, SpeedCyclesByExactValueElseGoesTo125) {
  const struct {
    float now, next;
  } cases[] = {
      {1.0f, 1.25f}, {1.5f, 2.0f}, {2.0f, 0.75f},  // the cycle's last step
      {0.75f, 1.0f},                               // and back to the start
      {1.1f, 1.25f},                               // set elsewhere: not in the cycle
  };
  apoio::TestApp t;
  for (const auto& c : cases) {
    t.app->playback.playback_speed = c.now;
    apply_settings_action(*t.app, SettingsAction::Speed);
    EXPECT_EQ(t.app->playback.playback_speed, c.next) << c.now;
  }
  // Reads the speed left by the last case, 1.1 to 1.25, so a case added at the end of the table
  // changes the text expected here.
  EXPECT_EQ(subtitle_of(*t.app, "Velocidade dos filmes e séries"), "1.25×");
}

// The file is the state under test: the row text is read from it before the action, and the new
// choice is loaded back from it afterwards. An empty code means subtitles off, the step that
// follows Spanish. An unknown code is shown as off and also moves on as off does, to "pob".
TEST(SettingsActions, SubtitleLanguageCyclesThroughTheFile) {
  const struct {
    std::optional<std::string> stored;
    std::string shown, next;
  } cases[] = {
      {std::nullopt, "Desligadas", "pob"},
      {"pob", "Português (Brasil)", "por"},
      {"spa", "Espanhol", ""},
      {"xx", "Desligadas", "pob"},  // unknown code
  };
  apoio::TestApp t;
  const fs::path file = t.data.data_folder() / "legenda-idioma.txt";
  for (const auto& c : cases) {
    // The previous case's action has written this file, so it goes first; otherwise the case with
    // nothing stored would start from an old choice. Removing a file that does not exist is no
    // error here.
    fs::remove(file);
    if (c.stored) write_all(file, *c.stored);
    EXPECT_EQ(subtitle_of(*t.app, "Idioma preferido"), c.shown);
    apply_settings_action(*t.app, SettingsAction::SubtitleLanguage);
    EXPECT_EQ(base::load_subtitle_language(), c.next) << c.stored.value_or("(none)");
  }
}

// Two players are present at first, and only the second one refuses. The mode, the file and the
// row must then all stay at HD, so a single refusal is enough to hold back the whole change.
TEST(SettingsActions, UpscalingChangesOnlyWhenEveryPlayerAccepts) {
  apoio::TestApp t;
  const fs::path file = t.data.data_folder() / "super-resolucao.txt";
  write_all(file, "hd");
  auto refusing = apoio::quiet_mpv_library();
  // mpv reports errors as negative numbers, so every string property set through this library is
  // refused.
  refusing->set_property_string = [](mpv_handle*, const char*, const char*) { return -4; };
  t.app->playback.main_player = apoio::fake_player();
  // The refusing player sits on the second screen while the main one accepts, so the test would
  // fail if only the main player's answer counted.
  t.app->live.second_screen =
      reproducao::SecondScreen{std::nullopt, apoio::player_over(refusing, 7)};
  t.app->playback.upscaling_mode = UpscalingMode::Hd;

  apply_settings_action(*t.app, SettingsAction::Upscaling);
  EXPECT_EQ(t.app->playback.upscaling_mode, UpscalingMode::Hd);
  EXPECT_EQ(read_all(file), "hd");
  EXPECT_EQ(subtitle_of(*t.app, "Super resolução (upscaling)"),
            "Nitidez HD: Lanczos + CAS adaptativo");
  // Only the start of the message is compared; the whole text is printed if the check fails.
  EXPECT_TRUE(status(*t.app).starts_with("Super resolucao: o mpv recusou ")) << status(*t.app);

  // With every player willing, ultra goes to off and the file follows.
  t.app->live.second_screen.reset();
  // Memory says ultra while the file still says "hd". Ending at off shows that the step is taken
  // from the mode in memory, and that the file is then overwritten to match it.
  t.app->playback.upscaling_mode = UpscalingMode::Ultra;
  apply_settings_action(*t.app, SettingsAction::Upscaling);
  EXPECT_EQ(t.app->playback.upscaling_mode, UpscalingMode::Off);
  EXPECT_EQ(read_all(file), "off");
  EXPECT_EQ(status(*t.app), "Desligada: escala leve, para placas mais fracas");
}

// Off on a software renderer, the deband filter is noted in the upscaling row; on a GPU not.
TEST(SettingsActions, DebandNoteOnlyWhenTheRendererTurnedItOff) {
  apoio::TestApp t;
  const std::string_view title = "Super resolução (upscaling)";
  // Counted before the reason is set, as the baseline for the check that the note adds no row.
  const size_t rows_on_a_gpu = settings_page(*t.app, {}).sections.front().rows.size();
  EXPECT_EQ(subtitle_of(*t.app, title).find("deband"), std::string::npos);
  // The reason keeps just the renderer's short name: "llvmpipe (LLVM 15.0.6, 256 bits)" becomes
  // "(llvmpipe)" in the text.
  t.app->playback.deband_off_reason = deband_off_reason("llvmpipe (LLVM 15.0.6, 256 bits)");
  ASSERT_EQ(*t.app->playback.deband_off_reason,
            "Desligado: sem GPU (llvmpipe), para o vídeo não atrasar");
  const SettingsPage page = settings_page(*t.app, {});
  const SettingsRow* row = find_row(page, title);
  ASSERT_NE(row, nullptr);
  // The subtitle carries a short suffix, and the full reason goes into the hover text. Only the
  // endings are compared, so the texts of the upscaling modes can change freely.
  EXPECT_TRUE(row->subtitle.ends_with(" · deband desligado")) << row->subtitle;
  EXPECT_TRUE(
      row->hover.ends_with("(deband): Desligado: sem GPU (llvmpipe), para o vídeo não atrasar"))
      << row->hover;
  // No row of its own: the rows below keep their places.
  EXPECT_EQ(page.sections.front().rows.size(), rows_on_a_gpu);
  // The user's upscaling choice leaves the filter as the renderer set it.
  apply_settings_action(*t.app, SettingsAction::Upscaling);
  EXPECT_TRUE(subtitle_of(*t.app, title).ends_with(" · deband desligado"));
}

// The same action is applied twice, on and then off. Turning it off writes "off" and keeps the
// file, so a reader of the file meets an explicit choice in both states.
TEST(SettingsActions, PassThroughWritesTheFileAndSaysWhatToDo) {
  apoio::TestApp t;
  const fs::path file = t.data.data_folder() / "audio-pass-through.txt";
  apply_settings_action(*t.app, SettingsAction::PassThrough);
  EXPECT_TRUE(t.app->playback.audio_pass_through);
  EXPECT_EQ(read_all(file), "on");
  EXPECT_TRUE(status(*t.app).ends_with("O receiver deve ser a saida padrao do Linux."));
  EXPECT_EQ(subtitle_of(*t.app, "Audio pass-through"),
            "Ligado: HDMI exclusivo para receiver ou soundbar");
  apply_settings_action(*t.app, SettingsAction::PassThrough);
  EXPECT_FALSE(t.app->playback.audio_pass_through);
  EXPECT_EQ(read_all(file), "off");
  EXPECT_EQ(status(*t.app),
            "Audio pass-through desligado. Feche e abra o Quorvex para voltar ao PCM com volume "
            "uniforme.");
}

// The periphery service is taken away while the services are being set up. The action must still
// answer, in two stages: a searching notice at once, then the result.
TEST(SettingsActions, UpdateCheckWithoutACheckAnswersNoNewVersion) {
  apoio::TestApp t([](Services& s) { s.periphery.reset(); });
  apply_settings_action(*t.app, SettingsAction::UpdateCheck);
  EXPECT_EQ(status(*t.app), "Procurando versão nova…");
  // The result reaches the status line through the worker messages, so until they are drained the
  // line still shows the searching notice.
  drain_worker_messages(*t.app);
  EXPECT_EQ(status(*t.app), "Você já está na versão mais nova (2.5.4)");
}

TEST(SettingsPhone, StatusTextsForTheThreeStates) {
  const struct {
    std::optional<PhoneLinkSummary> phone;
    std::string text;
  } cases[] = {
      {PhoneLinkSummary{8999, "192.168.0.7", 0},
       "No ar em 192.168.0.7:8999: o app Quorvex do celular acha este computador na mesma rede"},
      {PhoneLinkSummary{8999, std::nullopt, 0},
       "No ar, mas sem rede local: ligue o computador ao Wi-Fi ou ao cabo"},
      {std::nullopt, "Fora do ar: a porta 9100 está ocupada por outro programa"},
  };
  // The port passed in is 9100 throughout, while the summaries hold 8999. A running link therefore
  // shows its own port, and the argument appears only when there is no link.
  for (const auto& c : cases) EXPECT_EQ(phone_link_status_text(c.phone, 9100), c.text);
}

// With no link running, the number of phones comes from the file, one per line. A missing file
// counts as none.
TEST(SettingsPhone, PairedCountFromTheFileWhileTheLinkIsOff) {
  apoio::TestApp t;
  const fs::path file = t.data.data_folder() / "connect-celulares.txt";
  EXPECT_EQ(subtitle_of(*t.app, "Esquecer todos os celulares"), "Nenhum celular autorizado");
  EXPECT_EQ(subtitle_of(*t.app, "Controle pelo celular"),
            "Fora do ar: a porta 8999 está ocupada por outro programa");
  write_all(file, "a\nb\nc\n");
  EXPECT_EQ(subtitle_of(*t.app, "Esquecer todos os celulares"),
            "3 celulares autorizados · clique para esquecer");
  // The last line counts without a closing newline: "a" gives 1, just as "a\nb\nc\n" gives 3.
  write_all(file, "a");
  EXPECT_EQ(subtitle_of(*t.app, "Esquecer todos os celulares"),
            "1 celular autorizado · clique para esquecer");

  // Taken and dropped before the action, so that the search below looks at what the action itself
  // records.
  t.take_trace();
  apply_settings_action(*t.app, SettingsAction::ForgetPhones);
  EXPECT_FALSE(fs::exists(file));
  // The web remote's approved browsers go with the phones.
  const auto trace = t.take_trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "remote.forget_web_remote_browsers"),
            trace.end());
  EXPECT_EQ(status(*t.app),
            "Celulares esquecidos. Na próxima conexão o computador vai perguntar de novo.");
}

// Zero and negative times both give the invitation to click, so an opening that has run out reads
// like one never made. Otherwise the time is minutes and two-digit seconds: 65 gives 1:05 and 9
// gives 0:09.
TEST(SettingsPage, PairingRowOpensTheWayAndCountsDown) {
  const struct {
    int seconds;
    std::string_view text;
  } cases[] = {
      {0, "Clique e peça a permissão no celular ou navegador novo em até 2 minutos"},
      {-3, "Clique e peça a permissão no celular ou navegador novo em até 2 minutos"},
      {120, "Aberto por mais 2:00 · peça a permissão no aparelho novo"},
      {65, "Aberto por mais 1:05 · peça a permissão no aparelho novo"},
      {9, "Aberto por mais 0:09 · peça a permissão no aparelho novo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pairing_row_text(std::chrono::seconds(c.seconds)), c.text) << c.seconds;

  // Chosen at the TV: the process's opening is open for two minutes, and the row says so.
  apoio::TestApp t;
  const SettingsPage page = settings_page(*t.app, {});
  const SettingsRow* row = find_row(page, "Parear novo aparelho");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->action, SettingsAction::PairNewDevice);
  apply_settings_action(*t.app, SettingsAction::PairNewDevice);
  // The clock keeps running between the action and this check, so the time left is compared with a
  // bound a little under 120 seconds, not with 120 itself.
  EXPECT_GT(base::shared_pairing_opening()->left(plataforma::monotonic_now()),
            std::chrono::seconds(118));
  EXPECT_EQ(subtitle_of(*t.app, "Parear novo aparelho"),
            "Aberto por mais 2:00 · peça a permissão no aparelho novo");
  EXPECT_EQ(status(*t.app), "Pareamento aberto por 2 minutos: peça a permissão no aparelho novo.");
  // The opening belongs to the process and outlives this test's app. Left open, it would make the
  // row count down in later tests of the same run. The ASSERT stands before the action, so no
  // early return can skip this line.
  base::shared_pairing_opening()->shut();
}

// The web remote's row has the same title as the phone link's, which is always there. The tests
// below therefore count titles, and look for the web remote's row in the last section, where
// find_row would stop at the phone link's.
TEST(SettingsPage, WebRemoteRowOnlyWithAnAddress) {
  apoio::TestApp t;
  // Adds the comparison itself, which is 1 for a matching title and 0 otherwise, over all
  // sections.
  auto count = [](const SettingsPage& p) {
    size_t n = 0;
    for (const auto& s : p.sections)
      for (const auto& r : s.rows) n += r.title == "Controle pelo celular";
    return n;
  };
  EXPECT_EQ(count(settings_page(*t.app, {})), 1u);
  const SettingsPage with = settings_page(*t.app, {"http://192.168.0.7:8899"});
  EXPECT_EQ(count(with), 2u);
  // A reference into the page, which is why the page has a name: the iterator found below is valid
  // only while that page lives.
  const auto& last = with.sections.back().rows;
  const auto it = std::find_if(last.begin(), last.end(),
                               [](const auto& r) { return r.title == "Controle pelo celular"; });
  ASSERT_NE(it, last.end());
  EXPECT_EQ(it->subtitle, "http://192.168.0.7:8899 — abra no navegador do celular na mesma Wi-Fi");
  EXPECT_EQ(it->action, SettingsAction::WebRemote);

  // Without its port the row says so, as the phone link's does.
  const SettingsPage taken = settings_page(*t.app, {std::nullopt, 8899});
  // No address but a known port still gives the second row, now in its failed state. With neither,
  // as in the first page of this test, the row is absent.
  EXPECT_EQ(count(taken), 2u);
  const auto& rows = taken.sections.back().rows;
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [](const auto& r) { return r.title == "Controle pelo celular"; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->subtitle, "Fora do ar: a porta 8899 está ocupada por outro programa");
  EXPECT_EQ(row->hover, "Feche o outro programa e abra o Quorvex de novo");
  // A row that reports a failure has no action, so choosing it does nothing; the row with an
  // address carries the WebRemote action.
  EXPECT_FALSE(row->action);
  // Any other failure shows the system's own reason, not a taken port.
  const SettingsPage refused = settings_page(*t.app, {std::nullopt, 80, 0, "Permission denied"});
  const auto& app_rows = refused.sections.back().rows;
  const auto web = std::find_if(app_rows.begin(), app_rows.end(),
                                [](const auto& r) { return r.title == "Controle pelo celular"; });
  ASSERT_NE(web, app_rows.end());
  EXPECT_EQ(web->subtitle, "Fora do ar: a porta 80 não abriu: Permission denied");
  // The advice to close the other program belongs to the taken port alone and must not appear for
  // another failure.
  EXPECT_EQ(web->hover.find("outro programa"), std::string::npos);

  // Approved browsers are counted as browsers in the row that forgets them with the phones.
  EXPECT_EQ(subtitle_of_page(settings_page(*t.app, {std::nullopt, std::nullopt, 2}),
                             "Esquecer todos os celulares"),
            "2 navegadores autorizados · clique para esquecer");
  // The two counts come from different places: phones from this file, browsers from the page's
  // second argument. One line here and 1 there give the combined text.
  write_all(t.data.data_folder() / "connect-celulares.txt", "a\n");
  EXPECT_EQ(subtitle_of_page(settings_page(*t.app, {std::nullopt, std::nullopt, 1}),
                             "Esquecer todos os celulares"),
            "1 celular e 1 navegador autorizados · clique para esquecer");
}

// Each noun takes its number from its own count, while "autorizado" follows the total: 1 and 1
// keep both nouns singular but need "autorizados". A count of zero is left out of the text, unless
// both are zero.
TEST(SettingsPhone, PairedRowSaysPhonesAndBrowsersApart) {
  const struct {
    size_t phones, browsers;
    std::string text;
  } cases[] = {
      {0, 0, "Nenhum celular autorizado"},
      {1, 0, "1 celular autorizado · clique para esquecer"},
      {3, 0, "3 celulares autorizados · clique para esquecer"},
      {0, 1, "1 navegador autorizado · clique para esquecer"},
      {0, 2, "2 navegadores autorizados · clique para esquecer"},
      {1, 1, "1 celular e 1 navegador autorizados · clique para esquecer"},
      {2, 1, "2 celulares e 1 navegador autorizados · clique para esquecer"},
      {1, 12, "1 celular e 12 navegadores autorizados · clique para esquecer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paired_phones_text(c.phones, c.browsers), c.text) << c.phones << "+" << c.browsers;
}

// User and password become "•••", and whatever follows the host becomes "/…", since a query can
// hold credentials too. An address that ends at the host gets no "/…". In "user:p@ss@[" the last
// "@" before the host ends the credentials; splitting at the first would show "ss". The "?" ends
// the host even with no slash before it.
TEST(SettingsM3u, MaskedAddressHidesCredentials) {
  const std::string x52(52, 'x');
  const struct {
    std::string address, shown;
  } cases[] = {
      {"http://u:p@h.example:8080/get.php?username=a&password=b", "http://•••@h.example:8080/…"},
      {"https://lists.example/tv.m3u", "https://lists.example/…"},
      {"https://lists.example", "https://lists.example"},
      {"http://user:p@ss@[2001:db8::1]:8000/x", "http://•••@[2001:db8::1]:8000/…"},
      {"u:p@h.example?password=b", "•••@h.example/…"},  // no scheme
      // "ç" over bytes 59 and 60: the cut at 60 bytes falls before it.
      {"http://" + x52 + "ç.example/lista.m3u", "http://" + x52},
  };
  for (const auto& c : cases) {
    const std::string shown = masked_m3u_address(c.address);
    EXPECT_EQ(shown, c.shown) << c.address;
    // The limit is in bytes, not characters: "•" and "…" take three bytes each in UTF-8.
    EXPECT_LE(shown.size(), kM3uShownBytes);
    EXPECT_TRUE(base::is_valid_utf8(shown));
  }
  EXPECT_EQ(m3u_row_subtitle("http://u:p@h.example:8080/get.php?username=a&password=b"),
            "http://•••@h.example:8080/… — clique para trocar ou limpar");
  EXPECT_EQ(m3u_row_subtitle(""), "Clique para colar a URL de uma lista M3U própria");
}

// Each case opens the editor, replaces its text and closes it, as the page would. Saving trims the
// text first, so blanks alone count as empty and remove the list. A rejected address closes the
// editor too, and the saved one stays.
TEST(SettingsM3u, EditorEndSavesTrimmedDeletesOrRejects) {
  const struct {
    std::optional<std::string> before;
    std::string typed;
    M3uEditorEnd end;
    std::optional<std::string> after;
    std::string status;
  } cases[] = {
      {std::nullopt, "  https://novo.example/l.m3u \t", M3uEditorEnd::Save,
       "https://novo.example/l.m3u",
       "Lista M3U salva. Feche e abra o aplicativo para carregar os canais."},
      {"http://velho.example/a", "ftp://x.example/l.m3u", M3uEditorEnd::Save,
       "http://velho.example/a", "A URL precisa começar com http:// ou https://"},
      {"http://velho.example/a", "   ", M3uEditorEnd::Save, std::nullopt,
       "Lista M3U personalizada removida."},
      {"http://velho.example/a", "", M3uEditorEnd::Cancel, "http://velho.example/a", ""},
      // Left as it was: nothing written, no notice.
      {"http://velho.example/a", "http://velho.example/a", M3uEditorEnd::Save,
       "http://velho.example/a", ""},
      {std::nullopt, "", M3uEditorEnd::Save, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    apoio::TestApp t;
    const fs::path file = t.data.data_folder() / "m3u-personalizada.txt";
    if (c.before) write_all(file, *c.before);
    // The true in the second field opens the editor, which must load the saved address, or empty
    // text when no file exists.
    apply_settings_answer(*t.app, {std::nullopt, true, std::nullopt});
    ASSERT_TRUE(t.app->ui.m3u_editor_open);
    EXPECT_EQ(t.app->ui.m3u_editor_text, c.before.value_or(""));
    t.app->ui.m3u_editor_text = c.typed;
    apply_settings_answer(*t.app, {std::nullopt, false, c.end});
    EXPECT_FALSE(t.app->ui.m3u_editor_open) << c.typed;
    EXPECT_EQ(t.app->ui.m3u_editor_text, "");
    // The app is new in each case, so an empty expected text means that no notice was given at
    // all.
    EXPECT_EQ(status(*t.app), c.status);
    ASSERT_EQ(fs::exists(file), c.after.has_value()) << c.typed;
    if (!c.after) continue;
    EXPECT_EQ(read_all(file), *c.after);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mode is checked only where saving wrote a new address, here the first case. In the
    // others the file is still the one planted by the test, whose mode says nothing about the app.
    // Owner-only access matters because the address may hold a user name and password.
    if (c.after != c.before) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST(SettingsCache, ClearsListsAndVodWithoutFollowingLinks) {
  struct Fixture {
    // Members are initialised in the order they are declared, so the scope must stay above the two
    // paths taken from it.
    apoio::DataFolderScope scope;
    fs::path data = scope.data_folder();
    // Lies beside the data folder, not in it. Its two files are the targets of the planted links
    // and must survive every case.
    fs::path outside = scope.root() / "fora";
    Fixture() {
      fs::create_directories(data);
      fs::create_directories(outside / "pasta");
      write_all(outside / "alvo.txt", "x");
      write_all(outside / "pasta" / "dentro.txt", "x");
      // Shares its beginning with "catalogo.txt", so it would be lost if files were matched by
      // prefix instead of by exact name.
      write_all(data / "catalogo-extra.txt", "kept");
    }
  };
  const struct {
    const char* why;
    void (*plant)(Fixture&);
    size_t count;
  } cases[] = {
      {"guide plus vod with two files and a folder",
       [](Fixture& f) {
         // The guide and the three files under vod make 4. The subfolder goes as well but is not
         // counted.
         write_all(f.data / "guia.json", "{}");
         write_all(f.data / "vod" / "a.json", "1");
         write_all(f.data / "vod" / "b.json", "2");
         write_all(f.data / "vod" / "sub" / "c.json", "3");
       },
       4},
      {"a link in vod to an outside folder goes as a link",
       [](Fixture& f) {
         // The folder is made first because creating a link does not create its parents. The link
         // then counts as one removed entry, and the file behind it is not counted.
         fs::create_directories(f.data / "vod");
         fs::create_directory_symlink(f.outside / "pasta", f.data / "vod" / "ligacao");
       },
       1},
      {"vod itself a link is not walked",
       [](Fixture& f) { fs::create_directory_symlink(f.outside / "pasta", f.data / "vod"); }, 0},
      {"guia.json a link: only the link goes",
       [](Fixture& f) { fs::create_symlink(f.outside / "alvo.txt", f.data / "guia.json"); }, 1},
      {"no vod: the named files only",
       [](Fixture& f) {
         for (auto n : {"catalogo.txt", "restritos.txt", "canais.txt", "guia.json"})
           write_all(f.data / n, "x");
       },
       4},
  };
  // A new folder tree for each case, so nothing planted earlier can add to the count.
  for (const auto& c : cases) {
    Fixture f;
    c.plant(f);
    EXPECT_EQ(clear_cache(f.data), c.count) << c.why;
    // The status is that of the link itself. A plain exists follows links, so a leftover link with
    // a missing target would pass as gone.
    for (auto n : {"catalogo.txt", "restritos.txt", "canais.txt", "guia.json"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(f.data / n))) << c.why << " " << n;
    EXPECT_TRUE(fs::exists(f.outside / "alvo.txt")) << c.why;
    EXPECT_TRUE(fs::exists(f.outside / "pasta" / "dentro.txt")) << c.why;
    EXPECT_EQ(read_all(f.data / "catalogo-extra.txt"), "kept") << c.why;
    // Again without following links: where vod is itself a link this is false and the check is
    // skipped, as its target must still hold a file. It is also false where vod does not exist.
    if (fs::is_directory(fs::symlink_status(f.data / "vod"))) {
      EXPECT_TRUE(fs::is_empty(f.data / "vod")) << c.why;
    }
  }
}

// One named file and one file under vod give the 2 in the message, so the number covers both kinds
// together.
TEST(SettingsCache, ActionReportsTheCount) {
  apoio::TestApp t;
  write_all(t.data.data_folder() / "canais.txt", "x");
  write_all(t.data.data_folder() / "vod" / "a.json", "x");
  apply_settings_action(*t.app, SettingsAction::ClearCache);
  EXPECT_EQ(status(*t.app),
            "Cache limpo (2 arquivos). Feche e abra o aplicativo para baixar tudo de novo.");
}

}  // namespace
}  // namespace nucleo
