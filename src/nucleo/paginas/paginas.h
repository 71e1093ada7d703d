#pragma once
// The library pages' model: the cards of the row pages and of the title grid, what a card
// does when activated, the rows of each row page and the grid's title list, both cached
// on the App between frames. No drawing here; the screens draw what these build.
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogo/biblioteca.h"
#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;

using catalogo::DetailsOrigin;
using catalogo::HighlightOrigin;
using catalogo::NoOrigin;
using catalogo::SavedTitleRef;

// --- what the hero shows for a focused card ---------------------------------------------

// A title looked up in the metadata cache.
struct HeroTitle {
  std::string name;
  bool is_series = false;
  bool operator==(const HeroTitle&) const = default;
};
// Ready texts; `poster` names a title whose backdrop the hero may show.
struct HeroTexts {
  std::string title;
  std::string subtitle;
  std::string text;
  std::optional<HeroTitle> poster;
  bool operator==(const HeroTexts&) const = default;
};
using HeroSource = std::variant<HeroTitle, HeroTexts>;

// --- where a card's picture comes from (variant index = its number) ----------------------

struct NoImage {  // 0: the card's icon, else the title's initial
  bool operator==(const NoImage&) const = default;
};
struct ImageKey {  // 1: an image key, cover-fitted, requested at 342 px
  std::string key;
  bool operator==(const ImageKey&) const = default;
};
struct PosterLookup {  // 2: a title's poster, looked up by name when drawn
  std::string name;
  bool is_series = false;
  bool operator==(const PosterLookup&) const = default;
};
struct LogoKey {  // 3: a logo key, contained, requested at 256 px
  std::string key;
  bool operator==(const LogoKey&) const = default;
};
using CardImage = std::variant<NoImage, ImageKey, PosterLookup, LogoKey>;

// Card size of a row. Kind 1 is the landscape card and kind 2 the section card; "wide"
// is not used as a name because it has meant both.
enum class CardKind : uint8_t { Poster = 0, Landscape = 1, Section = 2, Match = 3 };

// --- what activating a card does (variant index = its tag) -------------------------------

struct OpenTitle {  // the details card of a title
  catalogo::SearchEntry entry;
  bool operator==(const OpenTitle&) const = default;
};
struct OpenSectionItem {  // the details card of a highlight entry, by position
  uint64_t row = 0;
  uint64_t entry = 0;
  bool operator==(const OpenSectionItem&) const = default;
};
struct OpenSavedTitle {  // plays the film or opens the series ("Continue assistindo")
  SavedTitleRef ref;
  bool operator==(const OpenSavedTitle&) const = default;
};
struct TuneChannel {  // a live channel by its exact name
  std::string name;
  bool operator==(const TuneChannel&) const = default;
};
struct PlayRadio {  // a radio by its index in the radio list
  uint64_t index = 0;
  bool operator==(const PlayRadio&) const = default;
};
struct GoToPage {
  Page page = Page::Home;
  bool operator==(const GoToPage&) const = default;
};
struct GoToGrid {  // a catalogue page in grid mode, filtered to a genre (empty: all)
  Page page = Page::Films;
  std::string genre;
  bool operator==(const GoToGrid&) const = default;
};
using PageAction = std::variant<OpenTitle, OpenSectionItem, OpenSavedTitle, TuneChannel, PlayRadio,
                                GoToPage, GoToGrid>;

// --- the card ------------------------------------------------------------------------------

struct CardBadge {
  std::string text;
  bool live = false;  // painted red
  bool operator==(const CardBadge&) const = default;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba kAccent{79, 227, 208, 255};

// Icon numbers as the screens' icon set numbers them; 255 is no icon.
inline constexpr uint8_t kNoCardIcon = 255;
inline constexpr uint8_t kIconFilms = 4;
inline constexpr uint8_t kIconEpisodes = 16;
inline constexpr uint8_t kIconHeart = 24;
inline constexpr uint8_t kIconSparkle = 25;
inline constexpr uint8_t kIconRight = 39;

// One card of a row or of the grid; a plain value that owns its texts.
// Field names differ in some older notes: collage_images = collage_keys,
// first_logo = home_logo, second_logo = away_logo, corner_logo = league_logo.
struct PageCard {
  std::string title;
  std::string subtitle;
  std::vector<std::string> collage_images;  // section cards: pictures side by side
  std::string first_logo;                   // match cards: the two teams' logos...
  std::string second_logo;
  std::string corner_logo;  // ...and the competition's
  HeroSource hero;
  std::optional<CardBadge> badge;
  CardImage image;
  std::optional<float> progress;  // 0..1; none or 0 draws no bar
  PageAction action;
  Rgba colour = kAccent;
  bool favourite = false;
  uint8_t icon = kNoCardIcon;
  bool operator==(const PageCard&) const = default;
};

struct PageRow {
  std::string title;
  std::vector<PageCard> cards;  // never empty in built rows
  CardKind kind = CardKind::Poster;
  bool operator==(const PageRow&) const = default;
};
using PageRows = std::vector<PageRow>;
using SharedPageRows = std::shared_ptr<const PageRows>;

// The grid's titles; the grid makes their cards per visible cell.
using GridList = std::vector<catalogo::SearchEntry>;
using SharedGridList = std::shared_ptr<const GridList>;

// --- the catalogue pages' identity ---------------------------------------------------------

struct KindPageInfo {
  Page page;
  char kind;  // 'f' films, 's' series, 'a' animes, 'd' doramas
  const char* title;
  Rgba colour;
  uint8_t icon;
  const char* blurb;
};
// Pages 2..5; null for any other page.
const KindPageInfo* kind_page_info(Page page);

// --- building ------------------------------------------------------------------------------

// A card with these four and every other field at its default.
PageCard make_page_card(std::string title, CardImage image, PageAction action, HeroSource hero);
// A title card: poster by name unless an image key is given, favourite mark, a film's
// watched fraction, opening the title's details card.
PageCard make_title_ref_card(const App& app, const catalogo::SearchEntry& ref,
                             std::optional<std::string> image_key);

// The rows of the current page, rebuilt only when an input changed (equal inputs give
// the very same list). Pages without rows give an empty list.
SharedPageRows build_page_rows(App& app);
// A copy of the card under the focused row and column, or none.
std::optional<PageCard> focused_card(App& app);
// The card count of each row of the current page.
std::vector<size_t> page_row_lengths(App& app);

// The titles of the current grid page, filtered and sorted, cached like the rows.
SharedGridList build_grid_list(App& app);

// Carries a card's action out.
void apply_page_action(App& app, PageAction action);

}  // namespace nucleo
