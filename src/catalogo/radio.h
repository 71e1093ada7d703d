#pragma once
// Internet radio records and the radio list: its "name|address|picture" line format,
// the start-up read of the plain copy "radios.txt", the download worker and the genre
// groups of the radios page. Parsing is pure and runs on any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace catalogo {

// One radio station. `name` is never empty and is the station's identity (recent radios,
// de-duplication); `url` and `logo` begin with "http".
struct RadioEntry {
  std::string name;
  std::string url;
  std::optional<std::string> logo;

  bool operator==(const RadioEntry&) const = default;
};

// Payload of the message that hands a downloaded radio list to the GUI thread.
struct RadiosLoaded {
  std::vector<RadioEntry> radios;
};

// Path of the list on the data service, and its plain copy in the data folder.
inline constexpr std::string_view kRadioListPath = "vod/radios.txt";
inline constexpr std::string_view kRadioCacheFile = "radios.txt";
// A shorter download is taken for a broken list: neither sent nor cached.
inline constexpr size_t kMinRadiosToKeep = 10;

// One line "name|address[|picture]" (anything after a third "|" ignored); nothing for a
// malformed line or a name already in `seen` (exact bytes), which it otherwise joins.
std::optional<RadioEntry> parse_radio_line(std::string_view line,
                                           std::unordered_set<std::string>& seen);
// The radios of a list text, in text order; bad lines are skipped.
std::vector<RadioEntry> collect_radio_entries(std::string_view text);

// Start-up: the radios of "radios.txt" (any number); empty when missing or not UTF-8.
std::vector<RadioEntry> load_radio_cache();

// Worker body: downloads the list; with at least 10 radios, replaces "radios.txt" with
// the downloaded text and sends the list; otherwise sends nothing and writes nothing.
void load_radios_thread(const std::function<void(RadiosLoaded)>& send);
void start_radio_loader(std::function<void(RadiosLoaded)> send);

// The genre group of a radio name ("Rock", "Notícias e esporte", ...), or nothing.
std::optional<std::string_view> radio_genre_group(std::string_view name);

}  // namespace catalogo
