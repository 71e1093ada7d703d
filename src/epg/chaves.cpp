/*
 * Matches channel names from different sources by reducing them to a common key and looking that
 * key up in fixed tables. normalize_channel_key produces the form that the lookups, the prefix
 * match and the table keys depend on, so a change to it must be carried into the tables.
 * guide_codes_for_channels chains these steps into scrape jobs. Separately,
 * free_streaming_channel_id pulls a channel id straight out of a text, without any key.
 */
#include "epg/chaves.h"

#include <array>

#include "base/configuracao.h"
#include "base/texto.h"

namespace epg {
namespace {

struct NetworkRow {
  std::string_view prefix;
  std::string_view network;
};

// The trailing space makes each prefix a whole word: "globo rj" belongs to the network, while
// "globonews" and a bare "globo" do not match.
constexpr std::array<NetworkRow, 7> kRegionalNetworks{{
    {"globo ", "globo"},
    {"rpc ", "globo"},
    {"nsc ", "globo"},
    {"band ", "band"},
    {"record ", "record"},
    {"sbt ", "sbt"},
    {"hbo ", "hbo"},
}};

// `to` is the key the data-service feeds use; taken as written (never normalised).
constexpr std::array<GuideAlias, 16> kGuideAliases{{
    {"adult swim", "trutv"},
    {"history", "history channel"},
    {"sony channel", "sony"},
    {"sportv 2", "sportv2"},
    {"sportv 3", "sportv3"},
    {"gnt", "gnt hd"},
    {"band", "band sp"},
    {"warner", "warner channel"},
    {"sbt", "sbt sp"},
    {"discovery id", "investigacao discovery"},
    {"amc", "amc brasil"},
    {"cnn brasil money", "cnn brasil money hd br"},
    {"universal premiere", "universal premiere hd br"},
    {"universal reality", "universal reality br"},
    {"tnt novelas", "tnt novelas br"},
    {"record sp", "recordtv sp"},
}};

// `key` is compared exactly, so it must be written as normalize_channel_key returns it: "A&E HD"
// becomes "a e", because the "&" splits words and the "hd" is dropped.
struct CodeRow {
  std::string_view key;
  std::string_view code;
};

constexpr std::array<CodeRow, 67> kGuideCodes{{
    {"a e", "MDO"},
    {"animal planet", "APL"},
    {"band", "BAN"},
    {"band news", "NEW"},
    {"band sports", "BSP"},
    {"cartoon network", "CAR"},
    {"cinemax", "MNX"},
    {"combate", "135"},
    {"discovery kids", "DIK"},
    {"discovery world", "DIW"},
    {"discovery channel", "DIS"},
    {"discovery home health", "HEA"},
    {"discovery science", "DSC"},
    {"discovery turbo", "DTU"},
    {"espn", "ESP"},
    {"espn 2", "ES2"},
    {"espn 3", "ES3"},
    {"espn 4", "ES4"},
    {"espn 5", "ES5"},
    {"gnt", "GNT"},
    {"globo rj", "GRD"},
    {"globo sp", "GRD"},
    {"globo", "GRD"},
    {"globonews", "GLN"},
    {"gloob", "GOB"},
    {"gloobinho", "GBI"},
    {"hbo", "HBO"},
    {"hbo2", "HB2"},
    {"hbo family", "HFA"},
    {"hbo plus", "HPL"},
    {"history", "HIS"},
    {"megapix", "MPX"},
    {"multishow", "MSH"},
    {"record", "REC"},
    {"record news", "RCN"},
    {"redetv", "RTV"},
    {"sbt", "SBT"},
    {"space", "SPA"},
    {"sportv", "SPO"},
    {"sportv 2", "SP2"},
    {"sportv 3", "SP3"},
    {"tnt", "TNT"},
    {"tnt series", "TBS"},
    {"tcm", "TCM"},
    {"tlc", "TRV"},
    {"telecine action", "TC2"},
    {"telecine cult", "TC5"},
    {"telecine fun", "TC6"},
    {"telecine pipoca", "TC4"},
    {"telecine premium", "TC1"},
    {"telecine touch", "TC3"},
    {"universal tv", "USA"},
    {"studio universal", "HAL"},
    {"warner", "WBT"},
    {"axn", "AXN"},
    {"canal brasil", "CBR"},
    {"canal off", "OFF"},
    {"e", "EET"},
    {"sony channel", "SET"},
    {"premiere clubes", "121"},
    {"viva", "VIV"},
    {"arte 1", "BQ5"},
    {"amc", "MGM"},
    {"tv brasil", "TED"},
    {"tv aparecida", "TAP"},
    {"tv cultura", "CUL"},
    {"tv gazeta", "GAZ"},
}};

// Plain range checks are defined for every char value, including the bytes of multi-byte
// characters, which may be negative; the <cctype> functions are not.
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9');
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view drop_leading_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Returns the 24 lower-case hex digits right after the first occurrence of `pattern`. Later
// occurrences aren't tried when the first fails, a shorter or upper-case id is refused, and of a
// longer run the first 24 digits are taken.
std::optional<std::string> id_after(std::string_view text, std::string_view pattern) {
  size_t at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + pattern.size());
  if (rest.size() < 24) return std::nullopt;
  for (size_t i = 0; i < 24; ++i)
    if (!is_lower_hex(rest[i])) return std::nullopt;
  return std::string(rest.substr(0, 24));
}

}  // namespace

// For example, "BR | SporTV 2 FHD" loses its two-letter prefix with the separator, folds to words
// "sportv", "2", "fhd", drops the last and gives "sportv 2". A name without any ASCII letter or
// digit gives an empty key.
std::string normalize_channel_key(std::string_view name) {
  if (name.size() >= 4 && is_ascii_letter(name[0]) && is_ascii_letter(name[1])) {
    std::string_view rest = drop_leading_space(name.substr(2));
    // Two letters count as a prefix only before a dash or bar, so "TV Cultura" keeps its "TV".
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '|'))
      name = drop_leading_space(rest.substr(1));
  }
  std::string folded = base::fold_text(name);
  // Anything but ASCII letters and digits separates words; a byte of a multi-byte
  // character is never an ASCII letter or digit, so byte-wise is the same as per character.
  std::vector<std::string_view> words;
  // The words are views into `folded`, which must stay unchanged until the key is built.
  std::string_view f = folded;
  size_t i = 0;
  while (i < f.size()) {
    while (i < f.size() && !is_ascii_alnum(f[i])) ++i;
    size_t b = i;
    while (i < f.size() && is_ascii_alnum(f[i])) ++i;
    if (i > b) words.push_back(f.substr(b, i - b));
  }
  static constexpr std::array<std::string_view, 6> kTrailing{"fhd", "uhd", "hd", "sd", "4k", "br"};
  auto droppable = [](std::string_view w) {
    for (auto t : kTrailing)
      if (w == t) return true;
    return false;
  };
  while (words.size() >= 2 && droppable(words.back())) words.pop_back();
  std::string key;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w) key += ' ';
    // The fold lower-cases; an upper-case ASCII letter can't remain, but be sure.
    key += base::ascii_lower(words[w]);
  }
  return key;
}

// Returns a network name that is itself a key of kGuideCodes, which guide_codes_for_channels uses
// for its second lookup.
std::optional<std::string_view> regional_channel_network(std::string_view key) {
  for (const auto& row : kRegionalNetworks)
    if (key.starts_with(row.prefix)) return row.network;
  return std::nullopt;
}

std::optional<std::string_view> guide_alias_for(std::string_view key) {
  for (const auto& row : kGuideAliases)
    if (row.from == key) return row.to;
  return std::nullopt;
}

std::optional<std::string_view> guide_code_for_key(std::string_view key) {
  for (const auto& row : kGuideCodes)
    if (row.key == key) return row.code;
  return std::nullopt;
}

// Jobs follow the channel order and carry the name as given, not the key. A channel without a code
// is left out, so the result can be shorter than the input.
std::vector<GuideScrapeJob> guide_codes_for_channels(const std::vector<GuideChannel>& channels) {
  std::vector<GuideScrapeJob> jobs;
  for (const auto& ch : channels) {
    std::string key = normalize_channel_key(ch.name);
    auto code = guide_code_for_key(key);
    if (!code) {
      // The network is only a fallback: "band news" has its own code and keeps it, while "globo
      // minas" has none and gets that of "globo".
      if (auto net = regional_channel_network(key)) code = guide_code_for_key(*net);
    }
    if (code) jobs.push_back({ch.name, std::string(*code)});
  }
  return jobs;
}

// Works the same with the arguments swapped. "espn" matches "espn 2" but "sportv" doesn't match
// "sportv2", and an empty key matches only another empty key.
bool keys_word_prefix_match(std::string_view a, std::string_view b) {
  // Compare "a " with "b " without building them: the shorter (plus its space) must be a
  // prefix of the longer (plus its space).
  std::string_view shorter = a.size() <= b.size() ? a : b;
  std::string_view longer = a.size() <= b.size() ? b : a;
  if (!longer.starts_with(shorter)) return false;
  // The size test comes first because, with equal lengths, the index would lie past the end.
  return longer.size() == shorter.size() || longer[shorter.size()] == ' ';
}

// Scans every entry because a match may be shorter or longer than `key`, which one ordered lookup
// wouldn't cover. The pointers refer into `index` and must not outlive its entries.
std::vector<const FeedChannelIndex::value_type*> find_word_prefix_match(
    const FeedChannelIndex& index, std::string_view key) {
  std::vector<const FeedChannelIndex::value_type*> found;
  for (const auto& entry : index)
    if (keys_word_prefix_match(entry.first, key)) found.push_back(&entry);
  return found;
}

std::optional<std::string> free_streaming_channel_id(std::string_view text,
                                                     std::string_view logo_host) {
  if (auto id = id_after(text, "plu-")) return id;
  // With an empty host the pattern would shrink to "/channels/" and accept such a path on any
  // host.
  if (logo_host.empty()) return std::nullopt;
  std::string pattern = std::string(logo_host) + "/channels/";
  return id_after(text, pattern);
}

std::optional<std::string> free_streaming_channel_id(std::string_view text) {
  auto host = base::config().text("imagens_gratis");
  // `host` owns the text that the view refers to, so it must live through the call. Without the
  // setting only the "plu-" form is recognised.
  return free_streaming_channel_id(text, host ? std::string_view(*host) : std::string_view());
}

}  // namespace epg
