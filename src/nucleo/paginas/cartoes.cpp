/*
 * Turns the App's catalogue, highlights, channels, radios, events and watch progress into page
 * cards, which pair what to draw with the action to run and the text for the hero area. Builders
 * finish through make_page_card, then add marks such as favourite, progress or badge. CardContext
 * gives one build a shared clock reading and favourites set. Title lists and search read
 * pages.search_keys, whose arrays run parallel to library.search_list; they are read by row only
 * while marked valid and of equal length. Rows of titles are collected first, then sorted through
 * pointers and cut to size.
 */
#include "nucleo/paginas/cartoes.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "base/texto.h"
#include "catalogo/consulta_fichas.h"
#include "catalogo/lista_canais.h"
#include "catalogo/sob_demanda.h"
#include "catalogo/titulo.h"
#include "epg/agenda.h"
#include "epg/hora.h"
#include "epg/programa.h"
#include "nucleo/app.h"
#include "nucleo/paginas/chaves.h"
#include "plataforma/relogio.h"
#include "reproducao/progresso.h"

namespace nucleo {
namespace {

// The order here is the order of the section cards. The letters must match what highlight_kind
// returns, or a section's collage stays empty. Being static, the entries can be handed out by
// pointer from kind_page_info.
constexpr std::array<KindPageInfo, 4> kKindPages{{
    {Page::Films,
     'f',
     "Filmes",
     {79, 227, 208, 255},
     kIconFilms,
     "Lançamentos, clássicos e tudo entre eles, dublados e legendados."},
    {Page::Series,
     's',
     "Séries",
     {122, 162, 255, 255},
     kIconEpisodes,
     "Temporadas completas, com o próximo episódio emendando sozinho."},
    {Page::Animes,
     'a',
     "Animes",
     {255, 180, 84, 255},
     kIconSparkle,
     "Os animes do momento e os que marcaram época."},
    {Page::Doramas,
     'd',
     "Doramas",
     {255, 126, 182, 255},
     kIconHeart,
     "Romance, drama e suspense da Coreia, do Japão e da China."},
}};

constexpr size_t kGenreRowTitles = 25;
constexpr size_t kGenreRowMinimum = 6;

float clamp01(double v) {
  return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// Highlight kinds: 'f', 'a' and 'd' are their own; every other letter is a series.
char highlight_kind(char k) {
  return k == 'f' || k == 'a' || k == 'd' ? k : 's';
}

// A dot goes in wherever the digits still to come are a multiple of three. For 12345 that is at
// index 2, with three left, giving "12.345"; the test on i keeps 123 from starting with a dot.
std::string format_thousands(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

// Empty parts are skipped together with their separator, so a missing score or league leaves no
// doubled dots.
std::string join_nonempty(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// A catalogue cover wins. Otherwise the first highlight with the same title, on the same film or
// series side and with a picture, supplies it; a film and a series sharing a name don't swap
// images.
std::optional<std::string> title_image(const App& app, const std::string& name, bool is_series) {
  if (auto cover = catalogo::lookup_title_cover(app.library.vod_covers, name, is_series))
    return cover;
  for (const auto& row : app.library.highlights)
    for (const auto& e : row.entries)
      if (e.title == name && (e.kind == 'f') != is_series && !e.image.empty()) return e.image;
  return std::nullopt;
}

// Null for a page outside the table, so callers have to test before reading.
const KindPageInfo* kind_page_info(Page page) {
  for (const auto& k : kKindPages)
    if (k.page == page) return &k;
  return nullptr;
}

// The position in GENRE_ORDER, or 99 for a genre not listed there, which puts it last as long as
// the table stays shorter than that.
uint8_t genre_rank(std::string_view genre) {
  for (size_t i = 0; i < GENRE_ORDER.size(); ++i)
    if (GENRE_ORDER[i] == genre) return static_cast<uint8_t>(i);
  return 99;
}

std::vector<std::string> sort_genres_by_rank(std::vector<std::string> genres) {
  // Stable because all unlisted genres share rank 99 and should keep the order they came in.
  std::stable_sort(genres.begin(), genres.end(), [](const std::string& a, const std::string& b) {
    return genre_rank(a) < genre_rank(b);
  });
  return genres;
}

int32_t current_local_year() {
  const auto now = static_cast<std::time_t>(plataforma::now_unix_seconds());
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900, so 124 means 2024.
  return tm.tm_year + 1900;
}

// One year past the local one: during 2024 this gives 2025, the limit handed to
// parse_year_from_title.
int32_t current_year_bound() {
  return current_local_year() + 1;
}

// The clock is read once, so cards built from one context agree on the time. The favourites are
// those at construction; a later change needs a new context.
CardContext::CardContext(const App& a)
    : app(a), now_seconds(static_cast<int64_t>(plataforma::now_unix_seconds())) {
  favourites.reserve(app.library.favourite_titles.size());
  for (const auto& f : app.library.favourite_titles) favourites.insert(f);
}

PageCard make_page_card(std::string title, CardImage image, PageAction action, HeroSource hero) {
  PageCard c;
  c.title = std::move(title);
  c.image = std::move(image);
  c.action = std::move(action);
  c.hero = std::move(hero);
  return c;
}

HeroSource title_hero_source(const std::string& name, bool is_series) {
  return HeroTitle{name, is_series};
}

namespace {

// A given image key is used as it is; without one the card carries a lookup by name and series
// flag instead.
PageCard title_ref_card(const catalogo::SearchEntry& ref, std::optional<std::string> image_key,
                        bool favourite) {
  CardImage image = image_key ? CardImage(ImageKey{std::move(*image_key)})
                              : CardImage(PosterLookup{ref.name, ref.is_series});
  PageCard c = make_page_card(ref.name, std::move(image), OpenTitle{ref},
                              title_hero_source(ref.name, ref.is_series));
  c.favourite = favourite;
  if (!ref.is_series) {
    // Only films get progress here. With no record the field stays untouched; a duration of 0
    // gives an empty bar instead of a division by zero, and 30 of 120 gives 0.25.
    if (auto p = reproducao::progress_of_title(ref.name))
      c.progress = p->second > 0 ? clamp01(p->first / p->second) : 0.0f;
  }
  return c;
}

}  // namespace

PageCard make_title_ref_card(const CardContext& cx, const catalogo::SearchEntry& ref,
                             std::optional<std::string> image_key) {
  return title_ref_card(ref, std::move(image_key), cx.is_favourite(ref.name));
}

// One card at a time (the grid's visible cells): no favourites set to build.
PageCard make_title_ref_card(const App& app, const catalogo::SearchEntry& ref,
                             std::optional<std::string> image_key) {
  const auto& favs = app.library.favourite_titles;
  return title_ref_card(ref, std::move(image_key),
                        std::find(favs.begin(), favs.end(), ref.name) != favs.end());
}

// The action stores positions in the highlights, not the title, so row and entry_index must be
// those of the list held by the App. apply_page_action checks them again on activation.
PageCard make_vod_card(const CardContext& cx, uint64_t row, uint64_t entry_index,
                       const catalogo::HighlightEntry& entry) {
  const bool is_series = entry.kind != 'f';
  CardImage image = entry.image.empty() ? CardImage(PosterLookup{entry.title, is_series})
                                        : CardImage(ImageKey{entry.image});
  PageCard c = make_page_card(entry.title, std::move(image), OpenSectionItem{row, entry_index},
                              title_hero_source(entry.title, is_series));
  c.favourite = cx.is_favourite(entry.title);
  if (!is_series) {
    if (auto p = reproducao::progress_of_title(entry.title))
      c.progress = p->second > 0 ? clamp01(p->first / p->second) : 0.0f;
  }
  return c;
}

std::vector<PageCard> continue_watching_cards(const CardContext& cx, Page page, size_t limit) {
  std::vector<PageCard> out;
  const auto& keys = cx.app.pages.search_keys;
  const auto& list = cx.app.library.search_list;
  for (const auto& item : reproducao::continue_watching_list()) {
    // Tests the cards kept so far, so items skipped below don't use up the limit.
    if (out.size() >= limit) break;
    // A saved key is either a bare name or a name followed by " · " and more text. Only the part
    // before the first separator is looked up; the card still shows the whole key.
    const size_t cut = item.key.find(" · ");
    const std::string name = cut == std::string::npos ? item.key : item.key.substr(0, cut);
    auto it = keys.by_name.find(name);
    // Titles no longer in the catalogue are left out. The index is checked too, since the keys may
    // have been built from a longer list.
    if (it == keys.by_name.end() || it->second >= list.size()) continue;
    const catalogo::SearchEntry& e = list[it->second];
    // Films keeps films; Series, Animes and Doramas share one test on is_series; any other page
    // takes both sorts.
    if (page == Page::Films && e.is_series) continue;
    if ((page == Page::Series || page == Page::Animes || page == Page::Doramas) && !e.is_series)
      continue;
    PageCard c = make_page_card(item.key, PosterLookup{name, e.is_series},
                                OpenSavedTitle{{name, e.release_date, e.base_key, e.is_series}},
                                title_hero_source(name, e.is_series));
    c.subtitle = reproducao::format_resume_text(item.position, item.duration);
    c.favourite = cx.is_favourite(name);
    // Always a sliver of progress, so the row reads as "started".
    const float f = item.duration > 0 ? clamp01(item.position / item.duration) : 0.0f;
    c.progress = std::max(f, 0.02f);
    out.push_back(std::move(c));
  }
  return out;
}

// Collects the titles of one page that have an image; the rest are dropped, so the result can be
// shorter than the catalogue. Animes and Doramas read their own section list, other pages the
// search list.
std::vector<TitleItem> collect_kind_titles(const App& app, Page page) {
  std::vector<TitleItem> out;
  if (page == Page::Animes || page == Page::Doramas) {
    // The page's numeric value doubles as the section kind, so renumbering Page would break this
    // lookup.
    const auto* list = catalogo::section_list_by_kind(app.library, static_cast<uint8_t>(page));
    if (!list) return out;
    const int32_t bound = current_year_bound();
    for (const auto& s : *list) {
      auto image = title_image(app, s.series.name, true);
      if (!image) continue;
      out.push_back({s.series.name, s.series.label, app.library.vod_base_key, true,
                     std::move(*image),
                     catalogo::parse_year_from_title(s.series.name, s.series.label, bound)});
    }
    return out;
  }
  const bool want_series = page == Page::Series;
  const auto& list = app.library.search_list;
  const auto& keys = app.pages.search_keys;
  // When the keys don't fit the list, the name test and the year are worked out title by title
  // instead: slower, but not read from the wrong row.
  const bool keyed = keys.valid && keys.length == list.size();
  catalogo::SheetLookup sheets(app.library.vod_covers);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    if (e.is_series != want_series) continue;
    if (keyed ? !keys.has_name[i] : !catalogo::title_has_name_text(e.name)) continue;
    auto cover = sheets.cover(e.name, e.is_series);
    if (!cover) continue;
    const uint32_t year =
        keyed ? keys.years[i]
              : catalogo::parse_year_from_title(e.name, e.release_date, current_year_bound());
    out.push_back({e.name, e.release_date, e.base_key, e.is_series, std::move(*cover), year});
  }
  return out;
}

PageRow catalogue_sections(const CardContext& cx, bool explore) {
  const App& app = cx.app;
  PageRow row{explore ? "Explorar" : "Categorias", {}, CardKind::Section};
  for (const auto& info : kKindPages) {
    // Up to four different pictures, in highlight order. The first entry with a picture also
    // becomes the hero poster.
    std::vector<std::string> collage;
    std::optional<HeroTitle> poster;
    for (const auto& hr : app.library.highlights) {
      for (const auto& e : hr.entries) {
        // Leaves only the inner loop; the remaining rows then stop at their first entry.
        if (collage.size() >= 4) break;
        if (highlight_kind(e.kind) != info.kind || e.image.empty()) continue;
        if (!poster) poster = HeroTitle{e.title, e.kind != 'f'};
        if (std::find(collage.begin(), collage.end(), e.image) == collage.end())
          collage.push_back(e.image);
      }
    }
    // Films and series use the counters in search_keys when these fit the list, otherwise a full
    // count. The other two take the size of their section list, and a missing list leaves 0.
    uint64_t count = 0;
    if (info.page == Page::Films || info.page == Page::Series) {
      const auto& keys = app.pages.search_keys;
      if (keys.valid && keys.length == app.library.search_list.size()) {
        count = info.page == Page::Films ? keys.films : keys.series;
      } else {
        // The comparison adds 1 for an entry on this page's side and 0 for the others.
        for (const auto& e : app.library.search_list)
          count += e.is_series == (info.page == Page::Series);
      }
    } else if (const auto* list =
                   catalogo::section_list_by_kind(app.library, static_cast<uint8_t>(info.page))) {
      count = list->size();
    }
    // Zero shows no subtitle at all; 1234 shows "1.234 títulos".
    const std::string subtitle = count > 0 ? format_thousands(count) + " títulos" : "";
    std::string title = info.title;
    if (explore) title += " de A a Z";
    PageAction action =
        explore ? PageAction(GoToGrid{info.page, ""}) : PageAction(GoToPage{info.page});
    PageCard c = make_page_card(title, NoImage{}, std::move(action),
                                HeroTexts{title, subtitle, info.blurb, poster});
    c.subtitle = subtitle;
    c.collage_images = std::move(collage);
    c.colour = info.colour;
    c.icon = info.icon;
    row.cards.push_back(std::move(c));
  }
  return row;
}

// Reorders pointers only, so the TitleItems must outlive the vector. Titles of the same year keep
// their order.
void sort_newest_first(std::vector<const TitleItem*>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const TitleItem* a, const TitleItem* b) { return a->year > b->year; });
}

std::optional<PageRow> genre_rows(const CardContext& cx, const std::vector<const TitleItem*>& items,
                                  const std::string& genre, Page page,
                                  const std::string& row_title) {
  if (items.size() < kGenreRowMinimum) return std::nullopt;
  // Sorting a copy leaves the caller's order as it was.
  std::vector<const TitleItem*> sorted = items;
  sort_newest_first(sorted);
  PageRow row{row_title, {}, CardKind::Poster};
  const size_t n = std::min(sorted.size(), kGenreRowTitles);
  row.cards.reserve(n + 1);
  for (size_t i = 0; i < n; ++i)
    row.cards.push_back(make_title_ref_card(cx, sorted[i]->ref(), sorted[i]->image));
  const auto* info = kind_page_info(page);
  PageCard all = make_page_card(
      "Ver todos", NoImage{}, GoToGrid{page, genre},
      HeroTexts{genre + ": ver todos", info ? info->title : "",
                "Todos os títulos deste gênero, do mais novo para o mais antigo, com busca e "
                "ordem de A a Z.",
                std::nullopt});
  all.icon = kIconRight;
  row.cards.push_back(std::move(all));
  return row;
}

PageCard make_explore_card(Page page, const std::vector<TitleItem>& items) {
  const auto* info = kind_page_info(page);
  const std::string title = info ? info->title : "";
  const std::string blurb = info ? info->blurb : "";
  PageCard c =
      make_page_card("Todos de A a Z", NoImage{}, GoToGrid{page, ""},
                     HeroTexts{title + " de A a Z",
                               format_thousands(std::max<uint64_t>(items.size(), 1)) + " títulos",
                               blurb, std::nullopt});
  // The first four in the order given; repeated pictures are not filtered out as
  // catalogue_sections does.
  for (size_t i = 0; i < items.size() && i < 4; ++i) c.collage_images.push_back(items[i].image);
  if (info) {
    c.colour = info->colour;
    c.icon = info->icon;
  }
  return c;
}

// All three times must be in the same unit. From 1000 to 4600, at 1900, it gives 900 / 3600 =
// 0.25. A span under 2 divides by 1, which covers zero and negative lengths; a time before the
// start gives 0 and one past the end gives 1.
float programme_progress(int64_t start, int64_t stop, int64_t now) {
  const int64_t span = stop - start;
  const double divisor = span < 2 ? 1.0 : static_cast<double>(span);
  return clamp01(static_cast<double>(now - start) / divisor);
}

PageCard make_live_channel_card(const catalogo::ChannelEntry& channel, int64_t now_seconds) {
  auto now = epg::current_programme_in(epg::guide_store(), channel.name(), now_seconds);
  // Points into the optional above, so that has to stay in scope for as long as p is read. Null
  // means no current programme: the hero falls back to the category and a prompt, and the card
  // gets no subtitle or progress.
  const epg::ProgrammeEntry* p = now ? &now->current : nullptr;
  HeroTexts hero{
      std::string(channel.name()),
      p ? "Agora: " + p->title : std::string(catalogo::channel_category_name(channel)),
      p && !p->description.empty() ? p->description : "Clique ou Enter para assistir ao vivo",
      std::nullopt};
  CardImage image =
      channel.logo() ? CardImage(LogoKey{std::string(*channel.logo())}) : CardImage(NoImage{});
  // The action carries the name, not a row, so tune_channel still finds the channel after the list
  // is reordered.
  PageCard c = make_page_card(std::string(channel.name()), std::move(image),
                              TuneChannel{std::string(channel.name())}, std::move(hero));
  if (p) {
    c.subtitle = p->title;
    c.progress = programme_progress(p->start, p->stop, now_seconds);
  }
  c.badge = CardBadge{"AO VIVO", true};
  return c;
}

// index must be the radio's position in library.radios: play_radio reads that list again on
// activation, checking only that the index is in range.
PageCard make_radio_card(uint64_t index, const catalogo::RadioEntry& radio) {
  const auto group = catalogo::radio_genre_group(radio.name);
  std::string hero_sub = "Rádio ao vivo";
  if (group) hero_sub += "  ·  " + std::string(*group);
  CardImage image = radio.logo ? CardImage(LogoKey{*radio.logo}) : CardImage(NoImage{});
  PageCard c = make_page_card(
      radio.name, std::move(image), PlayRadio{index},
      HeroTexts{radio.name, hero_sub,
                "Clique ou Enter para ouvir · a rádio continua tocando enquanto você navega",
                std::nullopt});
  c.subtitle = group ? std::string(*group) : "Rádio";
  return c;
}

// Takes milliseconds, unlike make_live_channel_card, which takes seconds.
PageCard make_event_card(const epg::EventRecord& event, int64_t now_ms) {
  static constexpr std::array<const char*, 7> kWeekdays{"dom", "seg", "ter", "qua",
                                                        "qui", "sex", "sáb"};
  const bool live = epg::event_is_live(event, now_ms);
  std::string status;
  if (live) {
    status = join_nonempty({"AO VIVO", event.placar}, "  ");
  } else {
    // In the clock's zone, so the card and the clock on screen agree.
    const epg::ClockTime start = epg::clock_time_ms(event.start_ms);
    char hm[16];
    std::snprintf(hm, sizeof hm, "%02d:%02d", start.hour, start.minute);
    // A difference of 1 gives "amanhã 20:30" and 3 gives a weekday such as "qui 20:30". Today, or
    // a start already past on an event not live, shows the time alone.
    const int64_t days = start.day - epg::clock_time_ms(now_ms).day;
    if (days == 1)
      status = std::string("amanhã ") + hm;
    else if (days > 1)
      status = std::string(kWeekdays[static_cast<size_t>(start.weekday)]) + " " + hm;
    else
      status = hm;
  }
  const std::string title = event.home_name + " x " + event.away_name;
  HeroTexts hero{title,
                 join_nonempty({event.league_name, status, live ? event.tempo : ""}, "  ·  "),
                 "No canal " + event.channel_name + " · clique ou Enter assiste", std::nullopt};
  CardImage image =
      event.channel_logo ? CardImage(LogoKey{*event.channel_logo}) : CardImage(NoImage{});
  // Opening depends on channel_name matching a listed channel exactly; otherwise tune_channel only
  // shows its message.
  PageCard c =
      make_page_card(title, std::move(image), TuneChannel{event.channel_name}, std::move(hero));
  c.subtitle = join_nonempty({event.channel_name, event.league_name}, " · ");
  c.badge = CardBadge{status, live};
  c.first_logo = event.home_logo;
  c.second_logo = event.away_logo;
  c.corner_logo = event.league_logo;
  return c;
}

// The query must already be folded the same way as folded_names, since it is compared as it
// stands.
std::vector<PageCard> search_titles_of_kind(const CardContext& cx, std::string_view folded_query,
                                            bool series) {
  const auto& list = cx.app.library.search_list;
  const auto& keys = cx.app.pages.search_keys;
  std::vector<PageCard> out;
  // Names, years and flags are read by list position below, so keys that don't fit the list give
  // no results rather than wrong ones.
  if (!keys.valid || keys.length != list.size()) return out;
  struct Hit {
    uint32_t index;
    bool prefix;
  };
  std::vector<Hit> hits;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_series != series || !keys.has_name[i]) continue;
    const std::string& folded = keys.folded_names[i];
    // Matches anywhere in the name; a match at position 0 counts as a prefix and ranks higher.
    const size_t at = folded.find(folded_query);
    if (at == std::string::npos) continue;
    bool prefix = at == 0;
    hits.push_back({static_cast<uint32_t>(i), prefix});
  }
  // Prefix matches first, then the newest; equal keys keep the list order.
  std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
    if (a.prefix != b.prefix) return a.prefix;
    return keys.years[a.index] > keys.years[b.index];
  });
  // Cut after sorting, so the 40 kept are the best ranked and cards are built for those alone.
  if (hits.size() > 40) hits.resize(40);
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(make_title_ref_card(cx, list[h.index], std::nullopt));
  return out;
}

}  // namespace nucleo
