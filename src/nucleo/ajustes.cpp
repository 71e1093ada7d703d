/*
 * Builds the settings page from the App's state and the data folder's files, and carries out what
 * the user chose there. Each frame's values are gathered into plain inputs, which pure functions
 * turn into sections and rows; the page's answer comes back as an editor end, an editor opening or
 * a row action. Actions change the App, its players, its services or small setting files, and most
 * report through the status line. Nothing is cached between the two directions, so a change shows
 * up when the page is next built.
 */
#include "nucleo/ajustes.h"

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/dados.h"
#include "base/pareamento.h"
#include "base/texto.h"
#include "base/versao.h"
#include "catalogo/lista_canais.h"
#include "connect/ligacao.h"
#include "mpv/player.h"
#include "nucleo/app.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/troca_tela.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"
#include "rede/enderecos.h"
#include "reproducao/controles.h"

namespace nucleo {
namespace fs = std::filesystem;

namespace {

// The order is the click cycle, and the last entry wraps to the first. These values are exact in
// binary, so comparing them with `==` finds them reliably; a value such as 1.1 would need more
// care.
constexpr std::array<float, 5> kSpeeds = {1.0f, 1.25f, 1.5f, 2.0f, 0.75f};

struct Language {
  std::string_view code;
  std::string_view name;
};
// Also a click cycle. The first entry means no subtitles and lends its name to unknown codes, so
// it must stay first.
constexpr std::array<Language, 5> kLanguages = {{
    {"", "Desligadas"},
    {"pob", "Português (Brasil)"},
    {"por", "Português (Portugal)"},
    {"eng", "Inglês"},
    {"spa", "Espanhol"},
}};

constexpr std::string_view kPairedFile = "connect-celulares.txt";
constexpr std::string_view kPassThroughFile = "audio-pass-through.txt";
constexpr std::string_view kUpscalingFile = "super-resolucao.txt";
// Names directly inside the data folder; `clear_cache` removes each one it finds, so only files
// that can be fetched again belong here.
constexpr std::array<std::string_view, 4> kCachedLists = {"catalogo.txt", "restritos.txt",
                                                          "canais.txt", "guia.json"};

// Fills only the first "{}"; a pattern without one comes back unchanged.
std::string replace_braces(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view cut_on_boundary(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  // `s[end]` is the first byte left out, and it exists because the text is longer than the limit.
  // If it continues a character, the cut moves back to that character's start: with limit 60 and a
  // two-byte letter at bytes 59 and 60, the result has 59 bytes.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

bool has_web_scheme(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

// A missing entry is not found; one whose status can't be read is skipped as well.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, so a link whose target is gone still counts as an entry and can
  // be removed.
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

void set_upscaling(App& app) {
  const UpscalingMode next = next_upscaling_mode(app.playback.upscaling_mode);
  // Main player, second screen, spare: the first refusal stops the rest, and the level
  // stays where it was (a player already changed keeps the new level).
  auto accepted = [&](const PlayerRef& p) {
    // A player that does not exist counts as accepting, so the level can be changed with nothing
    // playing.
    if (!p) return true;
    auto r = mpv::apply_upscaling_mode(*p, next);
    if (!r) set_status_line(app, "Super resolucao: " + r.error());
    return r.has_value();
  };
  if (!accepted(app.playback.main_player)) return;
  if (app.live.second_screen && !accepted(app.live.second_screen->player)) return;
  if (!accepted(app.playback.second_player)) return;
  // Reached only when no existing player refused, so the stored level, the setting file and the
  // status agree. The old reason must go as well, because the row shows it in place of the level's
  // text.
  app.playback.upscaling_mode = next;
  app.playback.upscaling_off_reason.reset();
  base::write_setting(kUpscalingFile, upscaling_word(next));
  set_status_line(app, std::string(upscaling_text(next)));
}

// Changes the App's flag and the setting file but touches no player; the status text therefore
// asks for a restart in both directions.
void toggle_pass_through(App& app) {
  const bool on = !app.playback.audio_pass_through;
  app.playback.audio_pass_through = on;
  base::write_setting(kPassThroughFile, on ? "on" : "off");
  set_status_line(
      app, on ? "Audio pass-through ativado. Feche e abra o Quorvex para enviar Dolby/DTS em "
                "bitstream pelo HDMI. O receiver deve ser a saida padrao do Linux."
              : "Audio pass-through desligado. Feche e abra o Quorvex para voltar ao PCM com "
                "volume uniforme.");
}

void forget_phones(App& app) {
  std::error_code ec;
  // The file is removed whether or not the link is running. A file that is already absent is no
  // error, and the error code keeps other failures from throwing.
  fs::remove(plataforma::data_folder() / kPairedFile, ec);
  if (app.services.phone) app.services.phone->forget_paired_phones();
  // The web remote's browsers are phones to the user too.
  if (app.services.remote) app.services.remote->forget_web_remote_browsers();
  set_status_line(app,
                  "Celulares esquecidos. Na próxima conexão o computador vai perguntar de novo.");
}

void start_update_check(App& app) {
  // Set before the check starts, so an answer handled later can replace this text. Without the
  // periphery service, a "no update" message goes through the same sender, and the check still
  // ends with an answer.
  set_status_line(app, "Procurando versão nova…");
  if (app.services.periphery)
    app.services.periphery->start_update_check(app.worker_sender);
  else
    (void)app.worker_sender.send(NoUpdateAvailable{});
}

}  // namespace

// ---- pure helpers ----

float next_playback_speed(float speed) {
  // The remainder wraps the index: 2.0 at index 3 gives 0.75 at index 4, and 0.75 gives index 5 %
  // 5 = 0, which is 1.0.
  for (size_t i = 0; i < kSpeeds.size(); ++i)
    if (kSpeeds[i] == speed) return kSpeeds[(i + 1) % kSpeeds.size()];
  return 1.25f;
}

std::string next_subtitle_language(std::string_view code) {
  for (size_t i = 0; i < kLanguages.size(); ++i)
    if (kLanguages[i].code == code)
      return std::string(kLanguages[(i + 1) % kLanguages.size()].code);
  return "pob";
}

std::string_view subtitle_language_name(std::string_view code) {
  for (const auto& l : kLanguages)
    if (l.code == code) return l.name;
  return kLanguages[0].name;
}

// Ultra falls under `default` here and in the two functions below. A new level would silently be
// taken for Ultra, so all three need a case of their own for it.
UpscalingMode next_upscaling_mode(UpscalingMode mode) {
  switch (mode) {
    case UpscalingMode::Off:
      return UpscalingMode::Hd;
    case UpscalingMode::Hd:
      return UpscalingMode::Ultra;
    default:
      return UpscalingMode::Off;
  }
}

// The word is written to the setting file, so changing one affects files already saved, not just
// the display.
std::string_view upscaling_word(UpscalingMode mode) {
  switch (mode) {
    case UpscalingMode::Off:
      return "off";
    case UpscalingMode::Hd:
      return "hd";
    default:
      return "4k";
  }
}

std::string_view upscaling_text(UpscalingMode mode) {
  switch (mode) {
    case UpscalingMode::Off:
      return "Desligada: escala leve, para placas mais fracas";
    case UpscalingMode::Hd:
      return "Nitidez HD: Lanczos + CAS adaptativo";
    default:
      return "Ultra: CAS agressivo, ideal para tela 4K";
  }
}

std::string phone_link_status_text(const std::optional<PhoneLinkSummary>& phone,
                                   uint16_t configured_port) {
  // Without a summary only the configured port can be named; a running link reports its own port,
  // which is the one shown further down.
  if (!phone)
    return replace_braces("Fora do ar: a porta {} está ocupada por outro programa",
                          std::to_string(configured_port));
  if (!phone->lan_ipv4) return "No ar, mas sem rede local: ligue o computador ao Wi-Fi ou ao cabo";
  return "No ar em " + *phone->lan_ipv4 + ":" + std::to_string(phone->port) +
         ": o app Quorvex do celular acha este computador na mesma rede";
}

std::string paired_phones_text(size_t phones, size_t browsers) {
  if (phones == 0 && browsers == 0) return "Nenhum celular autorizado";
  // Called only for counts above zero, so the plural form never has to read well with 0.
  const auto counted = [](size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  std::string out;
  if (phones > 0) out = counted(phones, "celular", "celulares");
  if (browsers > 0) {
    if (!out.empty()) out += " e ";
    out += counted(browsers, "navegador", "navegadores");
  }
  // One device of one kind is singular; anything more agrees in the plural.
  out += phones + browsers == 1 ? " autorizado" : " autorizados";
  return out + " · clique para esquecer";
}

std::string pairing_row_text(std::chrono::seconds left) {
  // Zero and negative times both mean the opening is shut.
  if (left.count() <= 0)
    return "Clique e peça a permissão no celular ou navegador novo em até 2 minutos";
  const auto s = left.count();
  // The seconds are padded to two digits: 65 s left reads "1:05" and 120 s reads "2:00".
  const std::string seconds = (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
  return "Aberto por mais " + std::to_string(s / 60) + ":" + seconds +
         " · peça a permissão no aparelho novo";
}

std::string masked_m3u_address(std::string_view address) {
  const auto parts = rede::read_address(address);
  // What can't be read can't be shown in part: it may hold a key anywhere.
  if (!parts) return "•••";
  std::string out;
  if (parts->scheme) out = *parts->scheme + "://";
  if (parts->user) out.append("•••@");
  out.append(parts->host);
  if (!parts->port.empty()) out.append(":" + parts->port);
  if (!parts->rest.empty()) out.append("/…");
  // The limit counts bytes, and each "•" or "…" takes three in UTF-8, so a plain cut could leave
  // half a character.
  return std::string(cut_on_boundary(out, kM3uShownBytes));
}

std::string m3u_row_subtitle(std::string_view saved) {
  if (saved.empty()) return "Clique para colar a URL de uma lista M3U própria";
  return masked_m3u_address(saved) + " — clique para trocar ou limpar";
}

namespace {

// The upscaling row also says when the renderer turned the deband filter off: nothing to
// choose there, and a row of its own would move every row below it.
SettingsRow upscaling_row(const SettingsInputs& in) {
  // A reason why upscaling is off takes the place of the level's description, since the chosen
  // level alone would not tell what is running.
  SettingsRow row{"Super resolução (upscaling)",
                  in.upscaling_off_reason ? *in.upscaling_off_reason
                                          : std::string(upscaling_text(in.upscaling)),
                  "Alterna entre Desligada, Nitidez HD e Ultra", SettingsIcon::Hd,
                  SettingsAction::Upscaling};
  if (in.deband_off_reason) {
    row.subtitle += " · deband desligado";
    row.hover += ". Filtro contra faixas de cor (deband): " + *in.deband_off_reason;
  }
  return row;
}

}  // namespace

// Depends on its inputs alone and touches neither files nor the App. Sections and rows are listed
// in the order they are added, so moving a `push_back` moves the row on the page.
std::vector<SettingsSection> settings_sections(const SettingsInputs& in) {
  using A = SettingsAction;
  using I = SettingsIcon;
  std::vector<SettingsSection> s;

  s.push_back({"Reprodução",
               {
                   {"Preencher a tela",
                    in.fill_screen ? "Ligado: corta as bordas, sem faixas pretas"
                                   : "Desligado: o vídeo inteiro, com faixas se preciso",
                    "", I::Fill, A::FillScreen},
                   upscaling_row(in),
                   {"Velocidade dos filmes e séries", reproducao::speed_text(in.speed) + "×", "",
                    I::Speed, A::Speed},
                   {"Som", in.muted ? "Sem som" : "Volume " + std::to_string(in.volume) + "%", "",
                    in.muted ? I::Muted : I::Sound, A::Mute},
                   {"Audio pass-through",
                    in.pass_through ? "Ligado: HDMI exclusivo para receiver ou soundbar"
                                    : "Desligado: PCM normal e volume uniforme",
                    "Envia Dolby e DTS originais pelo HDMI ao receiver ou soundbar. Requer "
                    "reiniciar o Quorvex e desativa a multi tela.",
                    I::Sound, A::PassThrough},
               }});
  s.push_back(
      {"Legendas",
       {{"Idioma preferido", std::string(subtitle_language_name(in.subtitle_language)),
         "Liga sozinha a primeira legenda deste idioma", I::Subtitles, A::SubtitleLanguage}}});

  // A running link's own count wins. `settings_page` counts the file's lines only when there is no
  // link, so the two sources are never added together.
  const size_t paired = in.phone ? in.phone->paired_phones : in.paired_in_file;
  s.push_back(
      {"Quorv Connect",
       {
           {"Controle pelo celular", phone_link_status_text(in.phone, in.configured_phone_port),
            "Se um firewall estiver ativo, permita o Quorvex em redes privadas: sem isso "
            "o celular não acha o computador",
            I::Cast, std::nullopt},
           {"Esquecer todos os celulares", paired_phones_text(paired, in.web_remote_browsers), "",
            I::Close, A::ForgetPhones},
           {"Parear novo aparelho", pairing_row_text(in.pairing_left),
            "Por 2 minutos, o próximo celular ou navegador novo que pedir acesso mostra a "
            "janela de permissão na hora, mesmo com outros aparelhos insistindo",
            I::Cast, A::PairNewDevice},
       }});

  // Built separately because some rows depend on conditions; it is moved into the list once
  // complete.
  SettingsSection app{"Aplicativo", {}};
  app.rows.push_back({"Procurar atualização",
                      std::string("Você está na versão ").append(base::kVersion), "", I::Download,
                      A::UpdateCheck});
  app.rows.push_back({"Limpar cache",
                      "Filmes, séries, canais e guia: baixa tudo de novo do servidor",
                      "Apaga as listas guardadas neste computador e baixa tudo fresco na próxima "
                      "abertura",
                      I::Close, A::ClearCache});
  SettingsRow m3u{"Lista M3U personalizada", m3u_row_subtitle(in.saved_m3u),
                  "Cole aqui o endereço de uma lista M3U (seu provedor IPTV, por exemplo). Os "
                  "canais dela entram junto com os da Quorvex na próxima abertura.",
                  I::Keyboard, std::nullopt};
  // This row has no action: the flag tells the page to open the editor, which comes back as
  // `open_m3u_editor` and not through `apply_settings_action`.
  m3u.m3u = true;
  app.rows.push_back(std::move(m3u));
  // Three outcomes: a known address gives a clickable row, an unavailable port gives a row without
  // action that explains why, and with neither the row is left out.
  if (in.web_remote_address)
    app.rows.push_back({"Controle pelo celular",
                        *in.web_remote_address + " — abra no navegador do celular na mesma Wi-Fi",
                        "Abra este endereço no navegador do celular e use como controle remoto",
                        I::Keyboard, A::WebRemote});
  else if (in.web_remote_unavailable_port) {
    const std::string port = std::to_string(*in.web_remote_unavailable_port);
    // An empty reason stands for a port held by another program; otherwise the system's reason is
    // appended, and the hover advice changes to match.
    const bool taken = in.web_remote_unavailable_reason.empty();
    app.rows.push_back(
        {"Controle pelo celular",
         taken ? replace_braces("Fora do ar: a porta {} está ocupada por outro programa", port)
               : replace_braces("Fora do ar: a porta {} não abriu: ", port) +
                     in.web_remote_unavailable_reason,
         taken ? "Feche o outro programa e abra o Quorvex de novo"
               : "O sistema recusou a porta; resolva o motivo acima e abra o Quorvex de novo",
         I::Keyboard, std::nullopt});
  }
  app.rows.push_back({"Atalhos do teclado", "H ou F1 mostra todos", "", I::Keyboard, A::Shortcuts});
  app.rows.push_back({"Tela cheia", "F ou F11 · Esc sai", "", I::FullScreen, A::FullScreen});
  s.push_back(std::move(app));
  return s;
}

// ---- files ----

std::string save_custom_m3u(const fs::path& folder, std::string_view typed) {
  // The result is a view into `typed`, so the caller's text must outlive this function's use of
  // it. Text made only of spaces becomes empty and therefore removes the saved list.
  const std::string_view address = base::trim_unicode(typed);
  const fs::path file = folder / catalogo::kCustomM3uFile;
  if (address.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return "Lista M3U personalizada removida.";
  }
  // Returns before anything is written, so a refused address leaves the previously saved one in
  // place.
  if (!has_web_scheme(address)) return "A URL precisa começar com http:// ou https://";
  (void)plataforma::write_file_atomic(file, address);
  return "Lista M3U salva. Feche e abra o aplicativo para carregar os canais.";
}

size_t clear_cache(const fs::path& folder) {
  size_t count = 0;
  std::error_code ec;
  for (std::string_view name : kCachedLists) {
    const fs::path p = folder / name;
    // Skipped entries are not counted, so clearing an already empty folder reports 0.
    if (!entry_exists(p)) continue;
    fs::remove(p, ec);  // a link goes as a link
    ++count;
  }
  // Only a real folder is walked: a "vod" that is a link could point anywhere.
  const fs::path vod = folder / "vod";
  // The status of the link itself is read, so a link named "vod" is not a directory here and the
  // function returns with only the lists counted.
  const auto vod_status = fs::symlink_status(vod, ec);
  if (ec || vod_status.type() != fs::file_type::directory) return count;
  // The entries are collected before any is removed, because deleting from a directory while
  // iterating over it leaves unspecified what the iterator still visits.
  std::vector<std::pair<fs::path, fs::file_type>> entries;
  // An error while opening or advancing ends the walk, but what was gathered up to then is still
  // removed.
  for (fs::directory_iterator it(vod, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    const auto st = it->symlink_status(sec);
    if (!sec) entries.emplace_back(it->path(), st.type());
  }
  for (const auto& [path, type] : entries) {
    std::error_code rec;
    // A subfolder counts as one entry however much it holds: one cached list, plus a "vod" with
    // two files and a folder of 30, gives 4. Other kinds, such as sockets, are left in place and
    // not counted.
    if (type == fs::file_type::directory) {
      fs::remove_all(path, rec);  // links inside are removed, never followed
      ++count;
    } else if (type == fs::file_type::regular || type == fs::file_type::symlink) {
      fs::remove(path, rec);
      ++count;
    }
  }
  return count;
}

// ---- on the App ----

SettingsPage settings_page(App& app, WebRemoteSummary web_remote) {
  // Each call reads the files and services again, so the page needs no notice when another part of
  // the program changes them.
  const fs::path folder = plataforma::data_folder();
  SettingsInputs in;
  const auto& pb = app.playback;
  in.fill_screen = pb.fill_screen;
  in.upscaling = pb.upscaling_mode;
  in.upscaling_off_reason = pb.upscaling_off_reason;
  in.deband_off_reason = pb.deband_off_reason;
  in.speed = pb.playback_speed;
  in.muted = pb.muted;
  in.volume = pb.volume_percent;
  in.pass_through = pb.audio_pass_through;
  in.subtitle_language = base::load_subtitle_language();
  // `in.phone` stays empty both without the service and when the service gives no summary; the row
  // then falls back to the configured port and the file's count.
  if (app.services.phone) in.phone = app.services.phone->summary();
  in.configured_phone_port = connect::phone_link_port();
  if (!in.phone) in.paired_in_file = base::read_data_file(kPairedFile).size();
  // A missing file reads as an empty address, which makes the row invite the user to paste one.
  in.saved_m3u = plataforma::read_file(folder / catalogo::kCustomM3uFile).value_or("");
  in.web_remote_address = std::move(web_remote.address);
  in.web_remote_unavailable_port = web_remote.unavailable_port;
  in.web_remote_unavailable_reason = std::move(web_remote.unavailable_reason);
  in.web_remote_browsers = web_remote.approved_browsers;
  const auto left = base::shared_pairing_opening()->left(plataforma::monotonic_now());
  // Rounded up, so 64.2 s left shows as 65 s, and the last fraction of a second still reads "0:01"
  // instead of looking shut.
  in.pairing_left = std::chrono::ceil<std::chrono::seconds>(left);
  // The row counts down while the opening lasts.
  if (left.count() > 0 && app.services.gui)
    app.services.gui->request_repaint_after(std::chrono::seconds(1));

  SettingsPage page;
  // Must follow the last assignment to `in`, since the rows are built from its values at this
  // point.
  page.sections = settings_sections(in);
  page.m3u_editor_open = app.ui.m3u_editor_open;
  page.data_folder = folder.string();
  return page;
}

void apply_settings_answer(App& app, const SettingsAnswer& answer) {
  // The end is handled before the opening, so an answer carrying both closes the old edit and
  // starts a new one with text read afresh from the file. An end that arrives with the editor
  // closed is ignored.
  if (answer.m3u_editor_end && app.ui.m3u_editor_open) {
    // An address left as it was is not written again, and no notice says it was.
    const fs::path file = plataforma::data_folder() / catalogo::kCustomM3uFile;
    // A missing file compares as empty, so saving an untouched empty editor writes nothing and
    // shows no status.
    if (*answer.m3u_editor_end == M3uEditorEnd::Save &&
        app.ui.m3u_editor_text != plataforma::read_file(file).value_or(""))
      set_status_line(app, save_custom_m3u(plataforma::data_folder(), app.ui.m3u_editor_text));
    // Save and Cancel both reach this point; clearing the text keeps a full address, with any
    // credentials in it, from staying in the App's state.
    app.ui.m3u_editor_open = false;
    app.ui.m3u_editor_text.clear();
  }
  if (answer.open_m3u_editor && !app.ui.m3u_editor_open) {
    // The editor gets the full saved address, unlike the row, because a masked one would be
    // written back over the real one on saving.
    app.ui.m3u_editor_open = true;
    app.ui.m3u_editor_text =
        plataforma::read_file(plataforma::data_folder() / catalogo::kCustomM3uFile).value_or("");
  }
  if (answer.action) apply_settings_action(app, *answer.action);
}

void apply_settings_action(App& app, SettingsAction action) {
  using A = SettingsAction;
  // There is no `default`, so a value outside the enum matches no case and does nothing.
  switch (action) {
    case A::FillScreen:
      with_live_engine(app, [](auto& c, auto&) { reproducao::toggle_fill_screen(c); });
      return;
    case A::Speed: {
      // The next speed is worked out once and captured by value, so the engine callback applies
      // exactly that step.
      const float next = next_playback_speed(app.playback.playback_speed);
      with_live_engine(app,
                       [next](auto& c, auto& h) { reproducao::set_playback_speed(c, h, next); });
      return;
    }
    case A::Mute:
      with_live_engine(app, [](auto& c, auto& h) { reproducao::toggle_mute(c, h); });
      return;
    case A::SubtitleLanguage:
      // The cycle starts from the saved language, not from a copy in the App, so the next page
      // build reads the new one.
      base::save_subtitle_language(next_subtitle_language(base::load_subtitle_language()));
      return;
    case A::UpdateCheck:
      start_update_check(app);
      return;
    case A::Shortcuts:
      app.ui.shortcuts_open = true;
      return;
    case A::FullScreen:
      toggle_fullscreen(app);
      return;
    // The row only shows an address to open on the phone; the action makes it clickable but has
    // nothing to carry out.
    case A::WebRemote:
      return;
    case A::ForgetPhones:
      forget_phones(app);
      return;
    case A::Upscaling:
      set_upscaling(app);
      return;
    case A::ClearCache: {
      // The count covers entries found, with a whole "vod" subfolder as one, so the number in the
      // status can be lower than the files removed.
      const size_t n = clear_cache(plataforma::data_folder());
      set_status_line(app, "Cache limpo (" + std::to_string(n) +
                               " arquivos). Feche e abra o aplicativo para baixar tudo de novo.");
      return;
    }
    case A::PassThrough:
      toggle_pass_through(app);
      return;
    case A::PairNewDevice:
      open_pairing_for_new_device(app);
      return;
  }
}

void open_pairing_for_new_device(App& app) {
  // This is the same shared opening that `settings_page` reads for the countdown, and both use the
  // monotonic clock, so a change of the system time does not stretch or shorten the wait.
  base::shared_pairing_opening()->open(plataforma::monotonic_now());
  set_status_line(app, "Pareamento aberto por 2 minutos: peça a permissão no aparelho novo.");
}

}  // namespace nucleo
