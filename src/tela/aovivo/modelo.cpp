/*
 * Turns the App's state into the rows, texts and choices the live screens draw, and carries list
 * clicks back into it. For the channel list, a refresh compares the cache with the live channels
 * and raises a version number when something differs; the search result and the grouped item list
 * are each rebuilt only when that version or the search text has moved. Row labels and favourite
 * flags are therefore valid only after such a refresh. The player, guide and menu functions mostly
 * compute afresh on each call, while track lists are kept under a key made of the player, what it
 * plays and the track count.
 */
#include "tela/aovivo/modelo.h"

#include <dlfcn.h>
#include <algorithm>

#include <cmath>
#include <filesystem>
#include <unordered_map>

#include "base/texto.h"
#include "catalogo/lista_canais.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "rede/enderecos.h"

namespace tela::aovivo {

using nucleo::App;

// ---- channel list ----

void ChannelRowCache::refresh(const App& app) {
  // Works in two stages: a cheap comparison that usually ends the call, then a walk that derives
  // again only the rows whose name or own category differs. A re-sorted list is thus repaired row
  // by row.
  const auto& channels = app.live.channels();
  const auto& lists = app.live.channel_lists;
  // A rebuild bumps the generation; between rebuilds the list is only read.
  if (lists.generation == generation_seen_ && channels.data() == data_seen_ &&
      channels.size() == names_.size() && lists.favourites == favourites_seen_)
    return;
  generation_seen_ = lists.generation;
  // Kept only to be compared, never dereferenced, so it does no harm once the list it pointed to
  // is gone.
  data_seen_ = channels.data();
  // A new size counts as a change by itself: when a list of 500 loses its last 20 channels, the
  // remaining 480 rows all compare equal and the walk would notice nothing.
  bool changed = names_.size() != channels.size();
  if (changed) {
    names_.resize(channels.size());
    own_categories_.resize(channels.size());
    folded_names_.resize(channels.size());
    category_ids_.resize(channels.size());
  }
  // The keys are views into categories_, and the map is filled only when the first differing row
  // turns up, so a walk that finds no difference doesn't pay for it.
  std::unordered_map<std::string_view, uint32_t> ids;
  for (size_t r = 0; r < channels.size(); ++r) {
    const auto& c = channels[r];
    // No row may be skipped while categories_ is empty: fresh category ids are 0, and category()
    // would index an empty vector.
    if (names_[r] == c.name() && own_categories_[r] == c.category() && !categories_.empty())
      continue;
    if (ids.empty())
      for (uint32_t i = 0; i < categories_.size(); ++i) ids.emplace(categories_[i], i);
    changed = true;
    names_[r] = c.name();
    // This is the channel's own value, kept just to detect a change. The label that is listed and
    // searched comes from channel_category_name below.
    own_categories_[r] = catalogo::owned_text(c.category());
    folded_names_[r] = base::fold_text(c.name());
    std::string_view cat = catalogo::channel_category_name(c);
    auto it = ids.find(cat);
    if (it == ids.end()) {
      // Categories are only appended. Unchanged rows keep their index into this vector, so
      // removing or reordering entries would give them another label. folded_categories_ grows in
      // step and shares the index.
      categories_.emplace_back(cat);
      folded_categories_.push_back(base::fold_text(cat));
      // Re-key: the vector may have moved its strings.
      ids.clear();
      for (uint32_t i = 0; i < categories_.size(); ++i) ids.emplace(categories_[i], i);
      it = ids.find(cat);
    }
    category_ids_[r] = it->second;
  }
  // The flags are stored by row, so they are recomputed when rows change as well as when the
  // favourites do. favourites_seen_ is assigned first because the map's keys are views into it.
  if (changed || lists.favourites != favourites_seen_) {
    favourites_seen_ = lists.favourites;
    std::unordered_map<std::string_view, bool> favs;
    for (const auto& f : favourites_seen_) favs.emplace(f, true);
    favourite_.assign(names_.size(), 0);
    if (!favs.empty())
      for (size_t r = 0; r < names_.size(); ++r) favourite_[r] = favs.count(names_[r]) ? 1 : 0;
    changed = true;
  }
  // One step per refresh is enough: the later stages only ask whether the version equals the one
  // they were built from.
  if (changed) ++version_;
}

// matching_rows has to run first, since it brings version_ and rows_search_ up to date and both
// form the key here. items_version_ starts at UINT64_MAX, so the first call builds.
const ChannelItems& ChannelRowCache::items(const App& app, std::string_view search) {
  const auto& rows = matching_rows(app, search);
  if (items_version_ == version_ && items_search_ == rows_search_) return items_;
  items_ = build_channel_items(app, *this, rows);
  items_version_ = version_;
  items_search_ = rows_search_;
  return items_;
}

const std::vector<uint64_t>& ChannelRowCache::matching_rows(const App& app,
                                                            std::string_view search) {
  refresh(app);
  // The trimmed, folded text is the key, so adding spaces around the search doesn't trigger a new
  // scan.
  std::string folded = base::fold_text(base::trim(search));
  bool all = folded.empty();
  if (rows_version_ == version_ && rows_all_ == all && (all || rows_search_ == folded) &&
      rows_.size() <= names_.size())
    return rows_;
  rows_.clear();
  if (all) {
    rows_.resize(names_.size());
    for (size_t r = 0; r < names_.size(); ++r) rows_[r] = r;
  } else {
    // Rows are tested in list order, which keeps the answer ascending, as the grouping into
    // sections relies on.
    for (size_t r = 0; r < names_.size(); ++r)
      if (catalogo::match_channel_search(folded, folded_names_[r],
                                         folded_categories_[category_ids_[r]]))
        rows_.push_back(r);
  }
  rows_search_ = std::move(folded);
  rows_all_ = all;
  rows_version_ = version_;
  return rows_;
}

// Scans the favourites on each call, which suits a single name; for whole lists the cache's
// per-row flag avoids the repeated search.
bool is_favourite(const App& app, std::string_view name) {
  return std::find(app.live.channel_lists.favourites.begin(),
                   app.live.channel_lists.favourites.end(),
                   name) != app.live.channel_lists.favourites.end();
}

// A heading is added whenever the section differs from the previous row's, so a section can appear
// more than once. Rows in A, A, Favoritos, A give 7 items: headings at 0, 3 and 5, and a count of
// 4.
ChannelItems build_channel_items(const App& app, ChannelRowCache& cache,
                                 const std::vector<uint64_t>& rows) {
  ChannelItems out;
  out.items.reserve(rows.size() + 12);
  out.count = rows.size();
  (void)app;
  static const std::string kFavourites = "Favoritos";
  const std::string* previous = nullptr;
  for (uint64_t r : rows) {
    const std::string& section = cache.favourite(r) ? kFavourites : cache.category(r);
    if (!previous || *previous != section) {
      out.sections.push_back({section, out.items.size()});
      out.items.push_back({static_cast<int32_t>(out.sections.size() - 1), 0});
      // Taken again after each push_back, because growing the vector moves the names and would
      // leave an older pointer dangling.
      previous = &out.sections.back().name;
    }
    out.items.push_back({-1, r});
  }
  return out;
}

// The cache must already have been refreshed for the current list, since category() does no check
// of its own. The favourite test reads the App directly.
std::optional<std::string> current_section(const App& app, ChannelRowCache& cache) {
  uint64_t r = app.live.channel_lists.selected_row;
  if (r >= app.live.channels().size()) return std::nullopt;
  if (is_favourite(app, app.live.channels()[r].name())) return "Favoritos";
  return cache.category(r);
}

std::optional<uint64_t> playing_row(const App& app) {
  if (!app.live.live_playback || app.live.live_playback->channel_row >= app.live.channels().size())
    return std::nullopt;
  return app.live.live_playback->channel_row;
}

void apply_list_clicks(App& app, const ListClicks& clicks) {
  // The name is copied before the toggle because the row number, and a view into the channel, may
  // not survive a re-sort. A row past the end of the list leaves it empty and opens nothing.
  std::optional<std::string> open_name;
  if (clicks.open_row && *clicks.open_row < app.live.channels().size())
    open_name = app.live.channels()[*clicks.open_row].name();
  if (clicks.toggle_favourite) nucleo::toggle_favourite_channel(app, *clicks.toggle_favourite);
  if (!open_name) return;
  // The toggle may have re-sorted the list: open the channel that was clicked.
  for (size_t r = 0; r < app.live.channels().size(); ++r) {
    if (app.live.channels()[r].name() != *open_name) continue;
    app.live.channel_lists.selected_row = r;
    app.services.playback->open_live_channel(app, r, 0, true);
    return;
  }
}

// ---- player screen ----

bool apply_demo_mode(App& app, bool demo_set) {
  // The result only says whether demo mode is on. The playback is filled in just when nothing
  // plays and the list has channels, so calling this again leaves it as it is.
  if (!demo_set) return false;
  if (!app.live.live_playback && !app.playback.current_vod && !app.live.channels().empty()) {
    nucleo::LivePlayback p;
    p.opened_at = plataforma::monotonic_now();
    p.channel_row = 1;
    p.started = true;
    app.live.live_playback = p;
  }
  return true;
}

// The order of the tests sets the priority: a missing player comes first unless in demo mode, then
// a render error, which counts only when a player exists. With nothing playing, a radio wins over
// the empty panel, and an active second screen suppresses that panel.
PlayerPanel decide_player_panel(const App& app, bool demo, bool render_error) {
  if (!demo && !app.playback.main_player) return PlayerPanel::NoPlayer;
  if (app.playback.main_player && render_error) return PlayerPanel::RenderError;
  if (!app.live.live_playback && !app.playback.current_vod) {
    if (app.live.current_radio) return PlayerPanel::Radio;
    if (!app.live.second_screen) return PlayerPanel::Empty;
    return PlayerPanel::Nothing;
  }
  return PlayerPanel::Overlay;
}

bool libmpv_present(const std::string& path) {
  if (path.empty()) return false;
  if (path.find('/') != std::string::npos) {
    // The overload with an error code turns an unreadable or missing path into false instead of an
    // exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  }
  // Already loaded, or found on the loader's search path without running it.
  if (void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Giving it back leaves the
    // library loaded for whoever loaded it.
    dlclose(h);
    return true;
  }
  for (const char* dir :
       {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/local/lib", "/lib/x86_64-linux-gnu"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(dir) / path, ec)) return true;
  }
  return false;
}

LibmpvCase libmpv_case(const std::string& exe_dir, bool library_present) {
  if (!exe_dir.empty()) {
    std::filesystem::path p(exe_dir);
    // Checks each folder name from the innermost outward, in lower case, so "App.ZIP" also
    // matches. The root is its own parent, hence the break that ends the walk.
    for (; !p.empty(); p = p.parent_path()) {
      std::string name = base::ascii_lower(p.filename().string());
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0) return LibmpvCase::Zip;
      if (p == p.parent_path()) break;
    }
    // Catches temporary folders with something after the extension: in "/tmp/app.zip.a1b2" the
    // name ends in "a1b2", so the walk above misses it, but the whole path has both marks. A zip
    // outranks a library that is present.
    std::string whole = base::ascii_lower(exe_dir);
    if (whole.find("/tmp/") != std::string::npos && whole.find(".zip") != std::string::npos)
      return LibmpvCase::Zip;
  }
  return library_present ? LibmpvCase::Present : LibmpvCase::Missing;
}

ErrorPanelText error_panel_text(LibmpvCase c, const std::string& exe_dir,
                                const std::optional<std::string>& creation_error) {
  ErrorPanelText t;
  switch (c) {
    case LibmpvCase::Zip:
      t.title = "Descompacte a pasta antes de abrir";
      t.body =
          "O sistema abriu o programa de dentro do arquivo compactado e deixou a libmpv.so.2 para "
          "trás. "
          "Extraia o arquivo Quorvex-Linux.zip inteiro, escolha \"Extrair aqui\" e abra o quorvex "
          "de dentro "
          "da pasta extraída — ou instale o pacote, que resolve isto de uma vez.";
      // This case returns early, so its detail is the folder the program ran from. The other two
      // share the creation error at the end.
      if (!exe_dir.empty()) t.detail = "Detalhe técnico: abriu daqui: " + exe_dir;
      return t;
    case LibmpvCase::Present:
      t.title = "Erro ao carregar o reprodutor de vídeo";
      t.body =
          "O arquivo libmpv.so.2 foi encontrado, mas o sistema não conseguiu inicializá-lo.\n"
          "\n"
          "Como resolver:\n"
          "1. Permissões: confira se o arquivo libmpv.so.2 pode ser lido pelo seu usuário (chmod "
          "a+r libmpv.so.2).\n"
          "2. Driver de vídeo / OpenGL: atualize os drivers da placa de vídeo e o pacote "
          "libgl1-mesa-dri.\n"
          "3. Dependências: instale o pacote libmpv2 (sudo apt install libmpv2).";
      break;
    case LibmpvCase::Missing:
      t.title = "Falta o mpv";
      t.body =
          "O arquivo libmpv.so.2 precisa estar na mesma pasta do quorvex ou instalado pelo pacote "
          "libmpv2 "
          "(sudo apt install libmpv2).\nPasta atual: " +
          exe_dir;
      break;
  }
  if (creation_error && !creation_error->empty()) t.detail = "Detalhe técnico: " + *creation_error;
  return t;
}

std::string build_stream_host_label(std::string_view url) {
  const auto parts = rede::read_address(url);
  if (!parts) return {};
  std::string_view host = parts->host;
  host = host.substr(0, host.find(':'));  // an IPv6 literal shows "[" alone, as ever
  if (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::optional<std::string> build_player_info_line(const App& app, nucleo::ScreenServices& sv) {
  std::string address;
  std::optional<std::string> label;
  size_t n = 0, i = 0;
  bool started = false;
  if (app.live.live_playback) {
    if (app.live.live_playback->channel_row >= app.live.channels().size()) return std::nullopt;
    const auto& c = app.live.channels()[app.live.live_playback->channel_row];
    n = c.sources.size();
    i = app.live.live_playback->source_index;
    // An index past the sources leaves the address and label empty, and the line falls back to the
    // numbered form: index 1 of 3, not yet started, reads "carregando fonte 2/3".
    if (i < n) {
      address = c.sources[i].url;
      label = c.sources[i].name();
    }
    started = app.live.live_playback->started;
  } else if (app.playback.current_vod) {
    n = app.playback.current_vod->sources.size();
    i = app.playback.current_vod->source_index;
    if (i < n) address = app.playback.current_vod->sources[i];
    started = app.playback.current_vod->started;
  } else {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  if (app.playback.main_player)
    if (auto h = sv.main_property(app, "video-params/h")) parts.push_back(*h + "p");
  std::string source = label ? *label : "fonte " + std::to_string(i + 1) + "/" + std::to_string(n);
  parts.push_back(started ? source : "carregando " + source);
  if (!address.empty()) parts.push_back(build_stream_host_label(address));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

// The subtraction is done in integers and the division in double, since a float can't hold clock
// values in seconds exactly. From 1000 to 4600 at 1900 this gives 900 / 3600 = 0.25.
float programme_progress(int64_t now, int64_t start, int64_t stop) {
  int64_t d = stop - start >= 2 ? stop - start : 1;
  return std::clamp(static_cast<float>(static_cast<double>(now - start) / static_cast<double>(d)),
                    0.0f, 1.0f);
}

std::string overlay_time_line(const epg::ProgrammeNow& p, int64_t now) {
  // Whole minutes, rounded down: 119 seconds left show as 1, 59 as 0, and a programme already over
  // stays at 0.
  int64_t left = std::max<int64_t>(p.current.stop - now, 0) / 60;
  std::string s = format_time_range(p.current.start, p.current.stop) + " · faltam " +
                  std::to_string(left) + " min";
  if (p.next)
    s += "   ·   A seguir: " + p.next->title + " (" + epg::format_clock_utc_minus3(p.next->start) +
         ")";
  return s;
}

// ---- guide ----

std::string format_time_range(int64_t start, int64_t stop) {
  return epg::format_clock_utc_minus3(start) + " – " + epg::format_clock_utc_minus3(stop);
}

std::vector<epg::ProgrammeEntry> guide_programmes(std::string_view channel) {
  auto list = epg::guide_store().programmes(channel).value_or(std::vector<epg::ProgrammeEntry>{});
  std::erase_if(list, [](const epg::ProgrammeEntry& e) {
    return epg::is_placeholder_programme_title(e.title);
  });
  return list;
}

// Each row points into the given list, so that list must outlive the rows and not be resized
// meanwhile.
std::vector<GuideRow> guide_rows(const std::vector<epg::ProgrammeEntry>& list, int64_t now) {
  std::vector<GuideRow> rows;
  for (const auto& e : list) {
    // The stop time is exclusive. With programmes 10–20 and 20–30 at 20, the first is skipped and
    // the second is on air, so back-to-back entries are never both marked.
    if (now >= e.stop) continue;
    GuideRow r;
    r.entry = &e;
    r.on_air = e.start <= now && now < e.stop;
    // Only the programme on air gets the taller row, and only when it has a description to fill
    // it.
    r.height = r.on_air && !e.description.empty() ? 132 : 74;
    rows.push_back(r);
  }
  return rows;
}

std::string guide_coverage_text(size_t with_guide, size_t channels) {
  return std::to_string(with_guide) + " de " + std::to_string(channels) + " canais com guia";
}

std::optional<std::string> guide_empty_text(size_t programmes, size_t guide_channels) {
  // With no programmes, the second number decides the wording: no channel has a guide yet, or just
  // this one lacks it.
  if (programmes > 0) return std::nullopt;
  return guide_channels == 0 ? "Montando o guia…" : "Este canal não tem programação publicada.";
}

float guide_progress(int64_t now, int64_t start, int64_t stop) {
  double d = static_cast<double>(std::max<int64_t>(stop - start, 1));
  return std::clamp(static_cast<float>(static_cast<double>(now - start) / d), 0.0f, 1.0f);
}

float guide_split(float left, float right) {
  // Returns an x position, not a width. From 100 to 1100, 42% is 420 and the split falls at 520; a
  // span of 600 is raised from 252 to 320, and one of 1400 is cut from 588 to 520.
  return left + std::clamp((right - left) * 0.42f, 320.0f, 520.0f);
}

// ---- menus ----

std::string subtitle_delay_label(double delay) {
  // The exact comparison holds for steps of 0.5, which a double adds and subtracts without
  // rounding, so going back and forth returns to 0.
  if (delay == 0) return "Sincronia original";
  return base::one_decimal_text(delay, true) + " s";
}

std::optional<SourceChoice> source_choice(const App& app) {
  SourceChoice c;
  if (app.live.live_playback) {
    if (app.live.live_playback->channel_row >= app.live.channels().size()) return std::nullopt;
    c.count = app.live.channels()[app.live.live_playback->channel_row].sources.size();
    c.current = app.live.live_playback->source_index;
  } else if (app.playback.current_vod) {
    c.count = app.playback.current_vod->sources.size();
    c.current = app.playback.current_vod->source_index;
  } else {
    return std::nullopt;
  }
  // A single source leaves nothing to choose, so the caller draws no button at all.
  if (c.count < 2) return std::nullopt;
  return c;
}

std::string source_entry_label(const App& app, size_t i) {
  // Shown numbers start at 1, so index 0 is "Fonte 1". On-demand sources end with this text,
  // because only live channels carry a name and quality.
  std::string fallback = "Fonte " + std::to_string(i + 1);
  if (!app.live.live_playback || app.live.live_playback->channel_row >= app.live.channels().size())
    return fallback;
  const auto& sources = app.live.channels()[app.live.live_playback->channel_row].sources;
  if (i >= sources.size()) return fallback;
  const auto& s = sources[i];
  std::vector<std::string> parts{s.name() ? *s.name() : fallback};
  if (s.quality() && *s.quality() != "Qualidade não informada") parts.push_back(*s.quality());
  std::string host = build_stream_host_label(s.url);
  if (!host.empty()) parts.push_back(host);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

// The result refers to the cache's own lists, which a later call may replace. A caller that can
// trigger a new read while looping should copy them first.
const TrackLists& TrackListCache::get(const App& app, nucleo::ScreenServices& sv) {
  const void* player = app.playback.main_player.get();
  std::string playing;
  if (app.playback.current_vod)
    playing = "v:" + app.playback.current_vod->key + "#" +
              std::to_string(app.playback.current_vod->source_index);
  else if (app.live.live_playback)
    playing = "l:" + std::to_string(app.live.live_playback->channel_row) + "#" +
              std::to_string(app.live.live_playback->source_index);
  // Tracks can appear while the same file goes on playing, so the count is asked on each call and
  // is part of the key. The "v:" and "l:" prefixes keep films and channels from sharing one.
  uint64_t count = player ? sv.track_count(app) : 0;
  if (valid_ && player == player_ && playing == playing_ && count == count_) return lists_;
  valid_ = true;
  player_ = player;
  playing_ = std::move(playing);
  count_ = count;
  // Cleared before the player test, so losing the player leaves empty lists rather than the
  // previous file's tracks.
  lists_ = {};
  if (player) {
    lists_.video = sv.list_tracks(app, "video");
    lists_.audio = sv.list_tracks(app, "audio");
    lists_.sub = sv.list_tracks(app, "sub");
    ++reads_;
  }
  return lists_;
}

}  // namespace tela::aovivo
