#pragma once
// The three channel catalogue files of the data service ("catalogo.txt", "restritos.txt",
// "catalogo-extra.txt"): their lenient "key: value" text format, the protected cache copy
// of each in the data folder ("QRC1" + a blob only this user can open), and the refresh
// worker that downloads each file once per run.
//
// Threads: `load_catalogue_file` runs on the GUI thread at start-up; each refresh runs on
// its own worker and reports through the sink it is given (the core turns the payloads
// into `WorkerMessage`s). Parsing is pure. Nothing here is shown to the user or logged.
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "catalogo/canal.h"

namespace catalogo {

// The four bytes that open a protected cache file.
inline constexpr std::string_view kCatalogueCacheTag = "QRC1";

// Payloads of the messages that carry channel lists to the GUI thread.
struct CatalogueLoaded {
  ChannelList channels;
};
struct RestrictedCatalogueLoaded {
  ChannelList channels;
};
// Where an extra list comes from. The two are kept apart and merged by the rebuild, so
// the user's own channels never replace the catalogue's extra channels or the reverse.
enum class ExtraListOrigin : uint8_t { Catalogue, UserPlaylist };
struct ExtraChannelsLoaded {
  ChannelList channels;
  ExtraListOrigin origin = ExtraListOrigin::Catalogue;
};

using CatalogueMessage =
    std::variant<CatalogueLoaded, RestrictedCatalogueLoaded, ExtraChannelsLoaded>;
// Receives a worker's message; may run on any thread; drops it when the GUI is gone.
using CatalogueSink = std::function<void(CatalogueMessage)>;

CatalogueMessage make_catalogue_message(ChannelList channels);
CatalogueMessage make_restricted_catalogue_message(ChannelList channels);
CatalogueMessage make_extra_channels_message(ChannelList channels);

// One catalogue file and the message that carries its list.
struct CatalogueFileRow {
  std::string_view file;
  CatalogueMessage (*make_message)(ChannelList);
};
// In the order start-up reads and refreshes them.
inline constexpr std::array<CatalogueFileRow, 3> kCatalogueFiles{{
    {"catalogo.txt", &make_catalogue_message},
    {"restritos.txt", &make_restricted_catalogue_message},
    {"catalogo-extra.txt", &make_extra_channels_message},
}};

// The catalogue parser: lines of "key: value"; malformed lines are skipped, sources that
// name a key are dropped, and so are channels left without a source. Never fails.
ChannelList parse_catalogue_text(std::string_view text);

// The cached list of one catalogue file from the data folder; a plain-text cache of an
// earlier version is rewritten protected. Empty when the file is missing, unreadable,
// can't be opened by this user or is not UTF-8.
ChannelList load_catalogue_file(std::string_view file);

// Writes `text` as the protected cache of `file` (atomically). When it can't be
// protected the old cache is deleted, so a stale list never outlives a newer download.
void store_catalogue_cache(std::string_view file, std::string_view text);

// Worker body: downloads the row's file once from the data service; when it gives at
// least one channel, replaces the cache and then sends the list. A failed download or a
// list without channels sends nothing and leaves the cache byte for byte as it was.
void refresh_catalogue_file_thread(const CatalogueFileRow& row, const CatalogueSink& send);

// Starts the refresh worker of one catalogue file, without waiting.
void start_catalogue_refresh(const CatalogueFileRow& row, CatalogueSink send);

}  // namespace catalogo
