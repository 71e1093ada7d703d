/*
 * Draws the update notice, the shortcut list and the device permission request, and works out what
 * their answers lead to. The show functions paint the veil, open a modal window and run the
 * matching draw function inside it; its return value travels back up, and stays at "no answer" in
 * a frame without a click or with the window not open. An update answer then goes through
 * apply_update_answer, which checks the address against the data service before a launcher gets
 * it. Permission requests pass through PermissionWindow, whose memory of the previous frame
 * decides when the buttons may respond, so it has to be called in every frame that shows a
 * request.
 */
#include "tela/base/dialogos.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>

#include "base/texto.h"
#include "base/versao.h"
#include "plataforma/processo.h"
#include "rede/endereco_web.h"
#include "tela/base/componentes.h"
#include "tela/base/tema.h"

namespace tela {
namespace {

constexpr size_t kNotesChars = 900;
constexpr float kNotesMaxHeight = 150;
constexpr uint64_t kPairingWaitMs = 60'000;

struct UrlParts {
  std::string scheme, host, port, path;
  bool has_user = false;
};

// Gives nothing unless scheme, host, port and path were all read, so callers can compare the parts
// without checking for absent ones. Scheme and host are lower-cased because they are compared with
// plain ==; the path keeps its case.
std::optional<UrlParts> parse_url(std::string_view text) {
  const auto read = rede::read_web_address(text);
  if (!read || !read->scheme || !read->host || !read->port || !read->path) return std::nullopt;
  UrlParts p;
  p.scheme = base::ascii_lower(*read->scheme);
  p.host = base::ascii_lower(*read->host);
  p.port = *read->port;
  p.path = *read->path;
  p.has_user = read->names_user || read->names_password;
  return p;
}

// Control characters (C0, DEL, C1), Unicode white space and backslashes.
bool has_forbidden_character(std::string_view s) {
  // Malformed UTF-8 counts as forbidden, so the loop below decodes whole sequences.
  if (!base::is_valid_utf8(s)) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned int cp = 0;
    const int n = ImTextCharFromUtf8(&cp, s.data() + i, s.data() + s.size());
    // Stepping by at least one byte guarantees that the loop ends even if the decoder consumed
    // nothing.
    i += n > 0 ? static_cast<size_t>(n) : 1;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '\\' || cp == ' ') return true;
    if (cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
        cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000)
      return true;
  }
  return false;
}

class SystemLauncher : public BrowserLauncher {
 public:
  bool open(const std::string& url) override { return plataforma::open_in_browser(url); }
};

void text_row(std::string_view text, Fonte f, Cor c) {
  label(text, f, c, true);
}

}  // namespace

// ---- update notice ----

std::string update_window_text(uint64_t s) {
  // Both divisions round down: 3599 s reads 59 minutes, 59 s reads 0 minutes, and 7199 s reads 1
  // hour.
  if (s < 3600)
    return "Restam " + std::to_string(s / 60) + " minuto(s) desta janela de atualização!";
  return "Restam cerca de " + std::to_string(s / 3600) + " hora(s) desta janela de atualização.";
}

// Repairs the text first, then finds the byte offset where the 901st character would begin and
// cuts there. Shorter notes run the loop to the end and come back whole.
std::string notes_excerpt(std::string_view notas) {
  const std::string clean = base::utf8_sanitize(notas);
  size_t chars = 0, i = 0;
  for (; i < clean.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts code points:
    // "é" is two bytes but one character. Stopping at a lead byte means that the cut can't split a
    // character.
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80) {
      if (chars == kNotesChars) break;
      ++chars;
    }
  }
  return clean.substr(0, i);
}

// Lays the notice out from top to bottom. The answer changes in the frame of a click and is not
// remembered, so the caller must act on it at once.
uint8_t draw_update_notice(const UpdateNoticeView& v) {
  uint8_t answer = kNoAnswer;
  const float width = 520;
  section_heading("Atualização");
  text_row("Versão " + v.versao + " disponível", bold(26), cores::white);
  // Appended rather than two temporaries joined: GCC 12 warns falsely on that form.
  std::string current = "Você está na ";
  current += base::kVersion;
  text_row(current, regular(15), cores::muted);
  space(8);
  text_row(
      "⚠️ Você tem até 24 HORAS para atualizar. Após esse prazo o download sai do ar e a "
      "empresa "
      "não se "
      "responsabiliza por canais e VOD desatualizados nesta versão.",
      regular(14), cores::white);
  if (v.janela_resta) {
    space(4);
    text_row(update_window_text(*v.janela_resta), regular(13), cores::white);
  }
  if (!v.notas.empty()) {
    space(10);
    const std::string notes = notes_excerpt(v.notas);
    // Wrapped at 508 of the 520 px, with no row limit, so the full height is known before the box
    // is sized.
    const WrappedText t = wrap_text(regular(14), notes, width - 12, SIZE_MAX);
    // Short notes get a box of their own height; longer ones stop at 150 px and scroll inside it.
    const float h = std::min(kNotesMaxHeight, t.height);
    const ImVec2 p = place({width, h});
    if (begin_child_at("notas", p, {p.x + width, p.y + h}, false, true)) {
      const ImVec2 o = ImGui::GetCursorScreenPos();
      draw_wrapped(ImGui::GetWindowDrawList(), t, regular(14), o, cores::white, false);
      // Reserves the full text height in the child. The text is painted at a given position in the
      // draw list, so this item is what tells ImGui how far the content reaches.
      ImGui::Dummy({width - 12, t.height});
    }
    // Called whether or not the child opened, as the modal windows below do with end_modal_window.
    end_child();
  }
  space(10);
  text_row("O download abre no navegador. Depois é só fechar o Quorvex e instalar por cima.",
           regular(13), white_alpha(102));
  space(16);
  begin_layout_here({Flow::Right, 8, false}, 44);
  if (primary_button(static_cast<uint8_t>(Icon::Baixar), "Baixar agora", true).clicked) answer = 1;
  if (primary_button(kNoIcon, "Depois", false).clicked) answer = 0;
  end_layout();
  return answer;
}

uint8_t show_update_notice(const UpdateNoticeView& view) {
  paint_modal_veil();
  uint8_t answer = kNoAnswer;
  if (begin_modal_window("atualizacao", 520)) answer = draw_update_notice(view);
  end_modal_window();
  return answer;
}

// Both addresses must parse, so an unreadable data service address refuses every download. The
// cheap text checks come first, then the origin, then the path.
bool download_address_allowed(std::string_view url, std::string_view data_service) {
  if (url.empty() || data_service.empty() || has_forbidden_character(url)) return false;
  auto u = parse_url(url);
  auto base = parse_url(data_service);
  if (!u || !base || u->has_user) return false;
  if (u->scheme != "http" && u->scheme != "https") return false;
  if (u->scheme != base->scheme || u->host != base->host || u->port != base->port) return false;
  // Encoded dots or slashes could climb out of the service's folder once the server decodes.
  const std::string lower = base::ascii_lower(u->path);
  if (lower.find("%2e") != std::string::npos || lower.find("%2f") != std::string::npos ||
      lower.find("%5c") != std::string::npos)
    return false;
  // The closing slash makes the comparison stop at a folder boundary: with a service path of
  // "/app", "/app/x.zip" matches but "/application/x.zip" does not. The service path itself,
  // without the slash, is accepted by the equality test.
  std::string prefix = base->path;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return u->path == base->path || u->path.compare(0, prefix.size(), prefix) == 0;
}

// The launcher is built on the first call and lives until the program ends, so the reference can
// be kept.
BrowserLauncher& system_launcher() {
  static SystemLauncher l;
  return l;
}

UpdateAnswerEffect apply_update_answer(uint8_t answer, bool expirada, const std::string& url,
                                       const std::optional<std::string>& data_service,
                                       BrowserLauncher& launcher) {
  UpdateAnswerEffect e;
  // Expiry is tested before the answer, so a click on download in an expired window opens nothing.
  if (expirada) {
    e.dismiss = true;
    e.status_line = std::string(kUpdateExpiredText);
    return e;
  }
  if (answer == 1) {
    // A refused or missing address still dismisses the notice; `opened` then stays false, as it
    // does when the launcher reports failure.
    if (data_service && download_address_allowed(url, *data_service)) e.opened = launcher.open(url);
    e.dismiss = true;
  } else if (answer == 0) {
    e.dismiss = true;
  }
  return e;
}

// ---- keyboard shortcuts ----

const std::vector<Shortcut>& shortcut_table() {
  // The order matters on screen: entries fill the table two per row, so the first two share the
  // top row. Adding one in the middle moves those after it to the other column.
  static const std::vector<Shortcut> t = {
      {"Espaço", "tocar ou pausar"},
      {"Setas", "andar pelas fileiras e pela lista"},
      {"Enter", "abrir ou assistir o escolhido"},
      {"Page Up / Page Down", "canal anterior / próximo"},
      {"Seta direita", "trocar a fonte do canal"},
      {"Setas no filme", "voltar / avançar 10 s"},
      {"0 a 9", "ir direto ao número do canal"},
      {"G", "guia de programação"},
      {"L", "mostrar ou esconder a lista de canais"},
      {"E", "episódios, no player da série"},
      {"Tab", "a próxima aba do menu"},
      {"S", "favoritar (canal, filme ou série)"},
      {"I", "ficha do título: sinopse, elenco e mais"},
      {"Ctrl + F", "buscar canal"},
      {"F  ou  F11", "tela cheia"},
      {"M", "sem som"},
      {"+  −", "volume"},
      {"D", "multi tela: dois canais lado a lado"},
      {"T", "na multi tela, trocar a tela em foco"},
      {"P", "janelinha por cima de tudo"},
      {"H  ou  F1", "esta tela"},
      {"Esc", "voltar / fechar / sair da tela cheia"},
  };
  return t;
}

namespace {

constexpr Fonte kKeyFont = bold(14);
constexpr Fonte kDescFont = regular(14.5f);
const ImVec2 kKeyMargin{10, 4};

// The cap adds the margin on both sides, 20 px in width and 8 in height. Measuring and drawing
// both use this function, so they agree on the size.
ImVec2 key_cell_size(const std::string& key) {
  const ImVec2 s = text_size(kKeyFont, key);
  return {s.x + 2 * kKeyMargin.x, s.y + 2 * kKeyMargin.y};
}

// The key label inside its key cap.
void shortcut_row(const std::string& key, ImVec2 at) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 s = key_cell_size(key);
  fill_rect(dl, at, {at.x + s.x, at.y + s.y}, white_alpha(26), 8);
  draw_text(dl, kKeyFont, {at.x + kKeyMargin.x, at.y + kKeyMargin.y}, cores::accent, key);
}

// Four columns (key, description, key, description), two pairs per row, spacing 18 × 10.
void shortcuts_table(const std::vector<Shortcut>& pairs) {
  float col[4] = {0, 0, 0, 0};
  // Rounds up, so 5 pairs take 3 rows and the last has an empty right half.
  const size_t rows = (pairs.size() + 1) / 2;
  std::vector<float> row_h(rows, 0);
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Pair 3 lands in row 1 with its key in column 2 and its description in column 3.
    const size_t r = i / 2, c = (i % 2) * 2;
    const ImVec2 k = key_cell_size(pairs[i].key), d = text_size(kDescFont, pairs[i].description);
    col[c] = std::max(col[c], k.x);
    col[c + 1] = std::max(col[c + 1], d.x);
    row_h[r] = std::max({row_h[r], k.y, d.y});
  }
  float total_h = 0;
  for (float h : row_h) total_h += h;
  // Gaps lie between rows only. The test for zero rows keeps the unsigned subtraction from
  // wrapping round on an empty list.
  total_h += 10 * static_cast<float>(rows > 0 ? rows - 1 : 0);
  const float total_w = col[0] + col[1] + col[2] + col[3] + 3 * 18;
  const ImVec2 p = place({total_w, total_h});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float y = p.y;
  for (size_t r = 0; r < rows; ++r) {
    float x = p.x;
    for (size_t c = 0; c < 2; ++c) {
      const size_t i = r * 2 + c;
      if (i < pairs.size()) {
        const ImVec2 k = key_cell_size(pairs[i].key);
        // Key cap and description are each centred in the row's height, since their own heights
        // differ.
        shortcut_row(pairs[i].key, {x, y + (row_h[r] - k.y) / 2});
        const ImVec2 d = text_size(kDescFont, pairs[i].description);
        draw_text(dl, kDescFont, {x + col[c * 2] + 18, y + (row_h[r] - d.y) / 2}, cores::muted,
                  pairs[i].description);
      }
      x += col[c * 2] + 18 + col[c * 2 + 1] + 18;
    }
    y += row_h[r] + 10;
  }
}

}  // namespace

bool draw_shortcuts_window(const std::vector<Shortcut>& pairs) {
  bool close = false;
  // Title row: the title, and at the row's right end the close button.
  const ImVec2 title = text_size(bold(26), "Atalhos do teclado");
  // At least 40, the diameter of the close button that shares the row.
  const float row_h = std::max(title.y, 40.0f);
  // The row spans the table's width, measured first so the button sits at its right end.
  float table_w = 0;
  {
    // The same column measure and 18-px gaps as in shortcuts_table. The two must change together,
    // or the close button no longer lines up with the table's right edge.
    float col[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < pairs.size(); ++i) {
      const size_t c = (i % 2) * 2;
      col[c] = std::max(col[c], key_cell_size(pairs[i].key).x);
      col[c + 1] = std::max(col[c + 1], text_size(kDescFont, pairs[i].description).x);
    }
    table_w = col[0] + col[1] + col[2] + col[3] + 3 * 18;
  }
  const ImVec2 row = place({table_w, row_h});
  draw_text(ImGui::GetWindowDrawList(), bold(26), {row.x, row.y + (row_h - title.y) / 2},
            cores::white, "Atalhos do teclado");
  // A second layout over the rectangle just reserved, filled from the right, puts the button at
  // the end of the title's row.
  begin_layout(row, {row.x + table_w, row.y + row_h}, {Flow::Left, 0, true});
  if (round_icon_button(Icon::Fechar, 40, "Fechar (Esc)").clicked) close = true;
  end_layout();
  space(14);
  shortcuts_table(pairs);
  space(14);
  label(
      "Com o mouse: clique abre, botão direito favorita, e todo botão mostra o atalho ao passar o "
      "mouse.",
      regular(13.5f), white_alpha(102), false);
  return close;
}

bool show_shortcuts_window(const std::vector<Shortcut>& pairs) {
  paint_modal_veil();
  bool close = false;
  if (begin_modal_window("atalhos", 0)) close = draw_shortcuts_window(pairs);
  end_modal_window();
  return close;
}

// ---- permission windows ----

uint32_t pairing_seconds_left(uint64_t elapsed_ms) {
  // Returning here also keeps the unsigned subtraction below from wrapping.
  if (elapsed_ms >= kPairingWaitMs) return 0;
  // Rounded down: 0 ms gives 60, 1 ms gives 59, and from 59 001 ms on it gives 0, just before the
  // wait is over.
  return static_cast<uint32_t>((kPairingWaitMs - elapsed_ms) / 1000);
}

PermissionRequestView phone_permission_view(std::string_view phone_name, std::string_view address,
                                            uint32_t seconds_left, uint64_t request) {
  PermissionRequestView v;
  // PermissionWindow compares this name to recognise a request from frame to frame, so it must
  // stay the same while the request stands and differ from the web remote's, whose request numbers
  // may coincide.
  v.window = "aprovacao-connect";
  v.request = request;
  v.icon = Icon::Cast;
  v.heading = "Quorv Connect";
  v.title = std::string(phone_name) + " quer se conectar a este computador";
  // The name is the phone's own choice; the address tells two phones of one name apart.
  if (!address.empty()) v.address_line = "Aparelho no endereço " + std::string(address);
  v.text =
      "Permitindo, o celular troca de canal, abre filmes e séries, muda o volume e pode tocar o "
      "som daqui. Ele fica lembrado; os Ajustes esquecem todos.";
  v.seconds_left = seconds_left;
  return v;
}

PermissionRequestView web_remote_permission_view(std::string_view address, uint32_t seconds_left,
                                                 uint64_t request) {
  PermissionRequestView v;
  v.window = "aprovacao-controle-web";
  v.request = request;
  v.icon = Icon::Teclado;
  v.heading = "Controle pelo celular";
  // The address is what tells one device from another: a second request shows its own.
  v.title = "O navegador em " + std::string(address) + " quer controlar este computador";
  v.text =
      "Permitindo, o navegador desse aparelho troca de canal, muda o volume e navega pelo "
      "Quorvex. Ele fica lembrado; os Ajustes esquecem todos. Não reconhece o endereço? Recuse.";
  v.seconds_left = seconds_left;
  return v;
}

// `armed` governs the look and `clickable` the response. In a frame that is armed but not yet
// clickable, the buttons appear undimmed while ImGui still has them disabled.
uint8_t draw_permission_window(const PermissionRequestView& v, bool armed, bool clickable) {
  uint8_t answer = kNoAnswer;
  begin_layout_here({Flow::Right, 8, true}, 28);
  const ImVec2 sq = place({28, 28});
  paint_icon(ImGui::GetWindowDrawList(), v.icon, {sq.x + 14, sq.y + 14}, 26, cores::accent);
  section_heading(v.heading);
  end_layout();
  space(6);
  text_row(v.title, bold(24), cores::white);
  if (!v.address_line.empty()) {
    space(4);
    text_row(v.address_line, bold(17), cores::accent);
  }
  space(8);
  text_row(v.text, regular(15), cores::muted);
  space(16);
  // Until armed the buttons take nothing, and look it: the window's own fill over them.
  const auto dim = [armed](const Response& r) {
    if (!armed)
      fill_rect(ImGui::GetWindowDrawList(), r.min, r.max, with_alpha(cores::dark, 170), 10);
  };
  begin_layout_here({Flow::Right, 8, true}, 44);
  ImGui::BeginDisabled(!clickable);
  const Response allow = primary_button(static_cast<uint8_t>(Icon::Certo), "Permitir", true);
  dim(allow);
  if (allow.clicked) answer = 1;
  const Response refuse = primary_button(static_cast<uint8_t>(Icon::Fechar), "Recusar", false);
  dim(refuse);
  if (refuse.clicked) answer = 0;
  ImGui::EndDisabled();
  space(4);  // 8 + 4: 12 before the countdown
  const std::string count = "recusa sozinho em " + std::to_string(v.seconds_left) + " s";
  // Reserves the text's size in the row and returns its corner, where the countdown is then
  // painted.
  const ImVec2 p = place(text_size(regular(13), count));
  draw_text(ImGui::GetWindowDrawList(), regular(13), p, white_alpha(102), count);
  end_layout();
  // The owner waiting for a device of their own, with somebody else's request in the way,
  // opens pairing from here (the Ajustes row can't be reached under this window).
  space(14);
  begin_layout_here({Flow::Right, 10, true}, 32);
  ImGui::BeginDisabled(!clickable);
  const Response pair = pill_button(kNoIcon, "Parear novo aparelho", false, 32);
  dim(pair);
  if (pair.clicked) answer = kAnswerPairNew;
  ImGui::EndDisabled();
  const std::string hint = "Esperando outro aparelho? Este sai da frente.";
  const ImVec2 h = text_size(regular(13), hint);
  // Takes a slot as tall as the pill button so that the smaller text can be centred beside it.
  const ImVec2 at = place({h.x, 32});
  draw_text(ImGui::GetWindowDrawList(), regular(13), {at.x, at.y + (32 - h.y) / 2},
            white_alpha(102), hint);
  end_layout();
  // A second barrier behind BeginDisabled: whatever the buttons reported, nothing leaves this
  // function before the window is clickable.
  if (!clickable) answer = kNoAnswer;
  return answer;
}

uint8_t show_permission_window(const PermissionRequestView& v, bool armed, bool clickable) {
  paint_modal_veil();
  uint8_t answer = kNoAnswer;
  if (begin_modal_window(v.window, 520)) answer = draw_permission_window(v, armed, clickable);
  end_modal_window();
  return answer;
}

// Runs the arming clock, draws the request and ties a click to it. For a request first drawn at 0
// ms, a frame at 1005 shows the buttons armed, and the next, at 1021, is the first that takes
// clicks. A press made at 995 is still refused there, while one made at 1010 counts.
PermissionAnswer PermissionWindow::show(
    const PermissionRequestView& v, std::chrono::steady_clock::time_point now,
    std::optional<std::chrono::steady_clock::time_point> pressed_at) {
  // A request not drawn last frame starts its moment now, whichever server it came from:
  // one hidden for a while (behind the opening video) comes back unarmed too.
  const int frame = ImGui::GetFrameCount();
  // A frame gap of 1 means drawn in the previous frame, and 0 a second call in the same one. A
  // larger gap, another window name or another request number starts the delay afresh.
  const bool continued = v.window == window_ && v.request == request_ && frame - drawn_frame_ <= 1;
  if (!continued) {
    window_ = v.window;
    request_ = v.request;
    since_ = now;
  }
  drawn_frame_ = frame;
  // Clickable only after a frame showed the buttons armed, and never for a press made
  // before the request had stood its delay: such a press was aimed at what stood before.
  const bool shown_armed = continued && armed_;
  armed_ = now - since_ >= kPermissionArmDelay;
  // Without a press time, the two frame conditions decide alone.
  clickable_ = armed_ && shown_armed && !(pressed_at && *pressed_at < since_ + kPermissionArmDelay);
  const uint8_t answer = show_permission_window(v, armed_, clickable_);
  if (answer == kNoAnswer) return {};
  // Returns the number of the request that was drawn, so the caller can match the answer to it
  // even if another request has since taken its place.
  return {answer, v.request};
}

}  // namespace tela
