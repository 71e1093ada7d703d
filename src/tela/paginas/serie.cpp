/*
 * Turns the flat list of season entries into the series page and reports clicks instead of acting
 * on them. Pure helpers read progress keys, choose the season and group the entries so that the
 * versions of an episode share a card. The drawing code passes one SeriesPageResult down through
 * the header and the cards, which fill it in. A play request is an index into
 * app.library.season_episodes, so it holds only while that list is unchanged. Hovering a card is
 * the exception to the reporting: it writes app.ui.selected_index directly.
 */
#include "tela/paginas/serie.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "catalogo/titulo.h"
#include "nucleo/app.h"
#include "reproducao/progresso.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/poster.h"
#include "tela/paginas/pecas.h"

namespace tela::paginas {

namespace {

// Accepts digits with at most one leading plus sign; empty text, another character or a value
// above UINT32_MAX gives nothing. The limit is checked after every digit, so the 64-bit sum can't
// wrap however long the text is: 4294967295 passes and 4294967296 is refused.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

// Searches from the end because a series name may itself contain the separator. With "Nome · T2
// E3" the tail is "T2 E3", dropping the T leaves "2 E3", and the split at " E" gives (2, 3). Both
// halves must be whole numbers, so extra text after the episode yields (0, 0).
std::pair<uint32_t, uint32_t> parse_episode_key(std::string_view key) {
  const size_t dot = key.rfind(" · ");
  // The separator is 4 bytes long in UTF-8, as the middle dot takes two.
  std::string_view tail = dot == std::string_view::npos ? key : key.substr(dot + 4);
  while (!tail.empty() && tail.front() == 'T') tail.remove_prefix(1);
  const size_t e = tail.find(" E");
  if (e == std::string_view::npos) return {0, 0};
  auto s = parse_u32(tail.substr(0, e)), ep = parse_u32(tail.substr(e + 2));
  if (!s || !ep) return {0, 0};
  return {*s, *ep};
}

std::vector<uint32_t> seasons_of(const std::vector<catalogo::SeasonEpisodeEntry>& entries) {
  std::vector<uint32_t> out;
  for (const auto& e : entries) out.push_back(e.season);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Zero doubles as unset: a selected 0 counts only when chosen is true, which keeps a real season 0
// selectable. With seasons {0, 1, 2}, selected 0, chosen false and last 2, the first test is
// skipped and 2 is returned.
uint32_t select_season(uint32_t selected, bool chosen, const std::vector<uint32_t>& seasons,
                       uint32_t last) {
  auto has = [&](uint32_t s) {
    return std::find(seasons.begin(), seasons.end(), s) != seasons.end();
  };
  if ((chosen || selected != 0) && has(selected)) return selected;
  if (has(last)) return last;
  return seasons.empty() ? 1 : seasons.front();
}

// The stored index is the position in entries, not within the season, since it later becomes the
// play request. A group is created by the first entry with its episode number and later ones are
// appended, so it has at least one version and the card can read versions.front() without a check.
std::vector<EpisodeGroup> group_episodes(const std::vector<catalogo::SeasonEpisodeEntry>& entries,
                                         uint32_t season) {
  std::vector<EpisodeGroup> groups;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.season != season) continue;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const EpisodeGroup& x) { return x.episode == e.episode; });
    if (g == groups.end())
      groups.push_back({e.episode, {{i, e.version}}});
    else
      g->versions.emplace_back(i, e.version);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const EpisodeGroup& a, const EpisodeGroup& b) {
    return a.episode < b.episode;
  });
  return groups;
}

// Compares season first and episode second, and leaves out the resume episode itself: with resume
// at T2 E3, T1 E9 and T2 E2 count as watched but T2 E3 doesn't. With (0, 0), the value when
// nothing was found, no episode qualifies.
bool episode_watched(uint32_t season, uint32_t episode, uint32_t rs, uint32_t re) {
  return season < rs || (season == rs && episode < re);
}

std::string episode_info_line(std::optional<uint32_t> runtime,
                              const std::optional<std::string>& resume_text,
                              const EpisodeGroup& group, std::string_view overview) {
  std::vector<std::string> parts;
  if (runtime) parts.push_back(std::to_string(*runtime) + " min");
  // With several versions and no resume text nothing is added here, as the card has a labelled
  // button for each.
  if (resume_text)
    parts.push_back(*resume_text);
  else if (group.versions.size() == 1)
    parts.push_back(version_label(group.versions[0].second));
  if (!overview.empty()) parts.emplace_back(overview);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

// Cards take 312 and gaps 12, with one gap fewer than cards: a width of 1284 gives 1296 / 324 = 4
// columns. The result is at least 1 because draw_series_page uses it as its loop step.
size_t series_columns(float width) {
  const float n = std::floor((width + 12) / 324);
  return n < 1 ? 1 : static_cast<size_t>(n);
}

std::optional<std::pair<std::string, size_t>> series_watch_button(
    const std::vector<catalogo::SeasonEpisodeEntry>& entries, const LastWatched& last) {
  if (entries.empty()) return std::nullopt;
  // Stays 0 when no entry matches the last watched episode, so the first entry is offered. If
  // several versions match, the earliest in the list wins.
  size_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].season == last.season && entries[i].episode == last.episode) {
      at = i;
      break;
    }
  const std::string label = std::string(last.found() ? "Continuar" : "Assistir") + " T" +
                            std::to_string(entries[at].season) + " E" +
                            std::to_string(entries[at].episode);
  return std::pair{label, at};
}

namespace {

constexpr float kCard = 300;

bool is_favourite(const nucleo::App& app, const std::string& key) {
  const auto& f = app.library.favourite_titles;
  return std::find(f.begin(), f.end(), key) != f.end();
}

// Reads in.series directly, so the caller must have set it. The layouts are nested, with the
// button row inside the text column, and each begin needs its own end or the widgets that follow
// land in the wrong place.
void draw_series_header(nucleo::App& app, const SeriesPageInput& in, SeriesPageResult& out) {
  const auto& s = *in.series;
  begin_layout_here({Flow::Down, 0});
  const float w = std::min(820.0f, available().x);
  spaced_label("SÉRIE", bold(14), cores::accent, 1.5f);
  text_block(catalogo::strip_year_suffix(s.name), bold(40), cores::white, w);
  space(6);
  if (!in.metadata) {
    std::string line = s.label.empty() ? "" : s.label + " · ";
    line += std::to_string(s.episode_count) + " episódios";
    text_block(line, regular(15), cores::muted, w);
  } else {
    show_meta_line(*in.metadata, true);
    if (!in.metadata->genres.empty()) {
      space(8);
      text_block(join_genres(in.metadata->genres), regular(15), cores::muted, w);
    }
  }
  space(16);
  begin_layout_here({Flow::Right, 10}, 44);
  const auto& entries = app.library.season_episodes;
  if (auto b = series_watch_button(entries, in.last)) {
    if (primary_button(static_cast<uint8_t>(Icon::Tocar), b->first, true).clicked)
      out.play = b->second;
  }
  const bool fav = is_favourite(app, s.name);
  if (primary_button(static_cast<uint8_t>(fav ? Icon::Estrela : Icon::EstrelaVazia),
                     fav ? "Nos favoritos" : "Favoritar", false)
          .clicked)
    out.favourite = true;
  end_layout();
  if (in.metadata && !in.metadata->overview.empty()) {
    space(16);
    const float bw = available().x;
    const ImVec2 p = place({bw, 96});
    const WrappedText t = wrap_text(regular(16), in.metadata->overview, bw, 4);
    draw_wrapped(ImGui::GetWindowDrawList(), t, regular(16), p, white_alpha(225), false);
  }
  end_layout();
}

const catalogo::EpisodeInfo* find_info(const std::vector<catalogo::EpisodeInfo>* infos,
                                       uint32_t n) {
  if (!infos) return nullptr;
  for (const auto& i : *infos)
    if (i.episode_number == n) return &i;
  return nullptr;
}

void draw_episode_card(nucleo::App& app, const SeriesPageInput& in, const EpisodeGroup& g,
                       SeriesPageResult& out) {
  const catalogo::EpisodeInfo* info = find_info(in.infos, g.episode);
  const std::string& series = in.series->name;
  // This must keep the exact shape that last_watched matches by prefix and parse_episode_key
  // reads, or the saved position is not found.
  const std::string key =
      series + " · T" + std::to_string(in.selected_season) + " E" + std::to_string(g.episode);
  const auto progress = reproducao::progress_of_title(key);
  const bool watched =
      episode_watched(in.selected_season, g.episode, in.last.season, in.last.episode);
  bool focused = false;
  for (const auto& v : g.versions) focused |= v.first == app.ui.selected_index;

  const std::string id =
      "episodio-" + std::to_string(in.selected_season) + "-" + std::to_string(g.episode);
  // The version buttons are sensed before the card under them, so they take the pointer.
  const ImVec2 size{kCard + 12, kCard * 9 / 16 + 104};
  const ImVec2 at = place(size);
  struct VersionButton {
    Response r;
    std::string label;
    size_t index;
  };
  // Sensed here but painted near the end of the function, over the card, so the responses are kept
  // in between.
  std::vector<VersionButton> buttons;
  if (g.versions.size() >= 2) {
    float x = at.x + 6;
    const float top = at.y + size.y - 6 - 24;
    for (const auto& [index, text] : g.versions) {
      std::string lbl = version_label(text);
      const float bw = text_size(bold(12), lbl).x + 20;
      buttons.push_back(
          {interact({x, top}, {x + bw, top + 24}, id + "-v" + std::to_string(index), Sense::Click),
           std::move(lbl), index});
      x += bw + 6;
    }
  }
  Response r = interact(at, {at.x + size.x, at.y + size.y}, id, Sense::Click);
  const float t = animate_bool(r.id, r.hovered || focused);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_focus_highlight(dl, r.min, r.max, t, 14);
  const ImVec2 pmin{r.min.x + 6, r.min.y + 6}, pmax{pmin.x + kCard, pmin.y + kCard * 9 / 16};
  fill_rect(dl, pmin, pmax, white_alpha(20), 12);
  catalogo::TextureHandle still;
  if (info && info->still_url)
    still = catalogo::get_or_request_image(app.library.images, *info->still_url, 342);
  const ImVec2 pc{(pmin.x + pmax.x) / 2, (pmin.y + pmax.y) / 2};
  if (still)
    paint_image_cover(dl, *still, pmin, pmax, 12, 0.5f, 1);
  else
    paint_icon(dl, Icon::Tocar, pc, 40, white_alpha(90));
  if (t > 0.01f) {
    dl->AddCircleFilled(pc, 28, im(white_alpha(static_cast<uint8_t>(229.5f * t))), 32);
    paint_icon(dl, Icon::Tocar, pc, 30, with_alpha(cores::dark, static_cast<uint8_t>(255 * t)));
  }
  if (watched) {
    const ImVec2 c{pmax.x - 20, pmin.y + 20};
    dl->AddCircleFilled(c, 14, im(cores::accent), 24);
    paint_icon(dl, Icon::Certo, c, 18, cores::dark);
  }
  if (progress) {
    // A duration of 0 gives an empty bar instead of a division by zero, and the clamp holds a
    // position past the end at full.
    const float f =
        progress->second > 0
            ? std::clamp(static_cast<float>(progress->first / progress->second), 0.f, 1.f)
            : 0.f;
    paint_progress_bar(dl, {pmin.x + 10, pmax.y - 12}, {pmax.x - 10, pmax.y - 8}, f);
  }
  const std::string title =
      std::to_string(g.episode) + ". " +
      (info && !info->name.empty() ? info->name : "Episódio " + std::to_string(g.episode));
  paint_text_line(dl, title, bold(15.5f), cores::white, pmin.x, pmax.y + 8 + 10, kCard);
  std::optional<std::string> resume;
  if (progress) resume = reproducao::format_resume_text(progress->first, progress->second);
  const std::string line = episode_info_line(info ? info->runtime : std::nullopt, resume, g,
                                             info ? std::string_view(info->overview) : "");
  paint_wrapped_text(dl, line, regular(13), cores::muted, pmin.x, pmax.y + 30, kCard, 2, false);

  bool version_clicked = false;
  for (const auto& b : buttons) {
    const float bt = animate_bool(b.r.id, b.r.hovered);
    fill_rect(dl, b.r.min, b.r.max, blend(white_alpha(38), cores::white, bt), 8);
    const ImVec2 ts = text_size(bold(12), b.label);
    draw_text(dl, bold(12), {b.r.centre().x - ts.x / 2, b.r.centre().y - ts.y / 2},
              blend(cores::white, cores::dark, bt), b.label);
    tooltip(b.r, "Assistir nesta versão");
    if (b.r.clicked) {
      out.play = b.index;
      version_clicked = true;
    }
  }
  // A click on a version button must not also start the first version, which is what the rest of
  // the card plays.
  if (r.clicked && !version_clicked) out.play = g.versions.front().first;
  if (r.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The selection follows the pointer only while it moves, so a mouse resting on a card doesn't
    // undo a selection made by other means.
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    if (d.x != 0 || d.y != 0) app.ui.selected_index = g.versions.front().first;
  }
}

}  // namespace

SeriesPageResult draw_series_page(nucleo::App& app, const SeriesPageInput& in) {
  SeriesPageResult out;
  if (round_icon_button(Icon::Voltar, 44, "Voltar (Esc)").clicked) out.back = true;
  space(10);
  begin_layout_here({Flow::Right, 0}, 0);
  std::optional<std::string> by_name;
  if (app.services.library)
    by_name = app.services.library->find_title_image_by_name(app, in.series->name, true);
  draw_poster(app.library.images, in.series->name,
              poster_address(in.metadata ? in.metadata->poster_url : std::nullopt, by_name), 200,
              300);
  space(32);
  draw_series_header(app, in, out);
  end_layout();
  space(26);
  text_block("Episódios", bold(24), cores::white, 400);
  space(10);
  const auto& entries = app.library.season_episodes;
  // Entries already present stay visible during a reload; this return covers a fetch with nothing
  // to show yet.
  if (app.library.loading_flags.vod_list_loading && entries.empty()) {
    text_block("Buscando episódios…", regular(16), cores::muted, 400);
    return out;
  }
  {
    const float w = std::max(available().x, 10.0f);
    const ImVec2 at = place({w, 48});
    if (begin_child_at("temporadas", at, {at.x + w, at.y + 48}, true, false)) {
      const ImVec2 c = ImGui::GetCursorScreenPos();
      begin_layout(c, {c.x + 1e6f, c.y + 40}, {Flow::Right, 10});
      for (uint32_t s : in.seasons)
        if (pill_button(kNoIcon, "Temporada " + std::to_string(s), s == in.selected_season, 40)
                .clicked)
          out.season = s;
      const ImVec2 used = layout_cursor();
      end_layout();
      // The cursor goes back to the start and one dummy item spans the whole row, which tells
      // ImGui how wide the content is and so how far the strip can scroll.
      ImGui::SetCursorScreenPos(c);
      ImGui::Dummy({std::max(used.x - c.x, 1.0f), 40});
    }
    end_child();
  }
  space(14);
  const auto groups = group_episodes(entries, in.selected_season);
  const size_t cols = series_columns(available().x);
  for (size_t i = 0; i < groups.size(); i += cols) {
    begin_layout_here({Flow::Right, 12}, kCard * 9 / 16 + 104);
    for (size_t j = i; j < std::min(groups.size(), i + cols); ++j)
      draw_episode_card(app, in, groups[j], out);
    end_layout();
    space(12);
  }
  space(30);
  return out;
}

}  // namespace tela::paginas
