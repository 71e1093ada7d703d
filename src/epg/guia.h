#pragma once
// The guide's cache file "guia.json", the refresh the GUI thread runs after every rebuild
// of the live channel list, and the publication that ends each background build.
// Threads: the refresh runs on the GUI thread, each rebuild on its own worker. A writer lock
// that only publications take covers "write guia.json (unique temporary file + rename), swap
// the store", so two publications never interleave and the file and the store end on the
// same build, the last to finish. The refresh takes no lock: it reads the file, and installs
// what it read only if no publication swapped the store meanwhile (`install_if_unchanged`).
// Errors are quiet: an unusable cache starts a rebuild, a build that yields nothing keeps
// what is there, a failed write is ignored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/canal.h"
#include "epg/chaves.h"
#include "epg/programa.h"

namespace epg {

// A cache older than this (or a programme that ended longer ago) is stale.
constexpr int64_t kCacheMaxAge = 21600;

// "guia.json" in the data folder.
std::filesystem::path guide_cache_path();

// Appends one channel's programmes as [[title,start,stop,description,category],...].
void guide_entries_to_json(const std::vector<ProgrammeEntry>& entries, std::string& out);
// The whole compact document {"at":..,"canais":{..}}, keys in byte order; invalid UTF-8 in
// a text is written as U+FFFD, never an error.
std::string guide_document_json(const GuideMap& guide, int64_t at);

struct CachedGuide {
  int64_t at = 0;
  GuideMap guide;  // channels left without programmes are left out; may be empty
};
// Reads a cache document, dropping programmes whose stop is not after `bound`. Nothing when
// the file is unusable: not JSON, "at" not a 64-bit integer, "canais" not an object, or any
// channel value not an array.
std::optional<CachedGuide> parse_guide_cache(std::string_view text, int64_t bound);

enum class RefreshOutcome {
  Installed,               // usable fresh cache installed; no rebuild
  InstalledAndRebuilding,  // usable but six hours old: installed, and a rebuild started
  Rebuilding,              // missing or unusable cache: rebuild started, store untouched
};
// GUI thread, after the live channel list was rebuilt. Installs a usable cache (and tells
// `sink`), and starts a background rebuild when the cache is missing, unusable or old.
// Never waits on a publication. A usable cache that a publication overtook during the read
// counts as installed but is dropped, and `sink` is not told (the publication tells it).
RefreshOutcome refresh_programme_guide(const catalogo::ChannelRows& channels, GuideSink sink);

// Body of the rebuild thread: builds, and publishes a non-empty guide.
void publish_programme_guide_thread(GuideSink sink, std::vector<GuideChannel> channels);

// Writes guia.json and installs the guide under the writer lock, then tells `sink`. An empty
// guide is not published (false).
bool publish_guide(GuideMap guide, const GuideSink& sink);

// Tests: `hook` runs on each publishing thread with the writer lock held, right before the
// file write (so a test can hold a publication mid-write); empty removes it.
void set_guide_write_hook_for_tests(std::function<void()> hook);

}  // namespace epg
