#pragma once
// WorkerMessage: what every worker thread sends to the GUI thread, one variant per kind
// of result. The variant index is the message's number and never changes (the table of
// static_asserts below holds it). Each message owns its payload; the pump moves it into
// the App, hands it on, or drops it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/canal.h"
#include "catalogo/catalogo_arquivo.h"
#include "catalogo/imagens.h"
#include "catalogo/metadados.h"
#include "catalogo/radio.h"
#include "connect/estado.h"
#include "epg/eventos.h"
#include "epg/programa.h"
#include "nucleo/estado_tela.h"
#include "nucleo/teclas.h"
#include "reproducao/ao_vivo.h"
#include "reproducao/estado.h"
#include "reproducao/pedidos.h"

namespace nucleo {

// Payloads built by other modules, under the names the core uses.
using ChannelEntry = catalogo::ChannelEntry;
using ChannelSource = catalogo::ChannelSource;
using RadioEntry = catalogo::RadioEntry;
using catalogo::CastMember;
using catalogo::FilmEntry;
using catalogo::FilmVersion;
using catalogo::HighlightRow;
using catalogo::IntroMarker;
using catalogo::MarkerKind;
using catalogo::PersonCredit;
using catalogo::PersonDetails;
using catalogo::PersonTitle;
using catalogo::SearchEntry;
using catalogo::SeasonEpisodeEntry;
using catalogo::SectionRecord;
using catalogo::SeriesEntry;
using catalogo::TitleMetadata;
using catalogo::TitleSheetIndex;
using catalogo::VodIndexEntry;
using reproducao::CurrentVod;
using reproducao::EpisodeContext;
using reproducao::EpisodeRequest;
using reproducao::MediaKeyCommand;
using reproducao::NowPlaying;
using reproducao::SavedTitleRef;
using reproducao::SubtitleOffer;
using PlayerRef = mpv::PlayerRef;                   // a player, shared by reference count
using PlayerEvent = mpv::PlayerEvent;               // 0 started, 1 failed, 2 ended, 3 no sound
using UpscalingMode = mpv::UpscalingMode;           // 0 off, 1 hd, 2 ultra
using LivePlayback = reproducao::LivePlayback;      // the live channel of a screen
using SecondScreen = reproducao::SecondScreen;      // two-screen mode's other half
using RadioPlayback = reproducao::RadioPlayback;    // the radio on the main player
using BestSourceWait = reproducao::BestSourceWait;  // the channel whose best source is awaited
using connect::PairingRequest;
using connect::PhoneEvent;
using connect::PhoneEvents;
using ImageRequest = catalogo::ImageRequest;
using DecodedImage = catalogo::DecodedImage;
using EventRecord = epg::EventRecord;
using EventsLoaded = epg::EventsLoaded;                                 // 3
using ImageReady = catalogo::ImageReady;                                // 4
using ImageRequestDropped = catalogo::ImageRequestDropped;              // 5
using GuideUpdated = epg::GuideUpdated;                                 // 7
using CatalogueLoaded = catalogo::CatalogueLoaded;                      // 0
using RestrictedCatalogueLoaded = catalogo::RestrictedCatalogueLoaded;  // 1
using ExtraChannelsLoaded = catalogo::ExtraChannelsLoaded;              // 2 (with its origin)
using BestSourceChosen = reproducao::BestSourceChosen;                  // 26
using RadiosLoaded = catalogo::RadiosLoaded;                            // 29

struct UpdateAvailable {
  UpdateInfo info;
};  // 6
struct VodIndexLoaded {
  std::vector<VodIndexEntry> index;
};  // 8
// `load`: the base load that asked (catalogo::VodBaseLoad::id), 0 for none.
struct FilmListLoaded {
  std::string base_key;
  std::vector<FilmEntry> films;
  uint32_t load = 0;
};  // 9
struct SeriesListLoaded {
  std::string base_key;
  std::vector<SeriesEntry> series;
  uint32_t load = 0;
};  // 10
struct SectionListLoaded {
  std::vector<SectionRecord> records;
  uint8_t page = 0;
};  // 11
struct HighlightsLoaded {
  std::vector<HighlightRow> rows;
};  // 12
struct VodCoversLoaded {
  TitleSheetIndex covers;
};  // 13
struct SeasonFileLoaded {
  std::string series_key;
  std::vector<SeasonEpisodeEntry> episodes;
};  // 14
struct SearchListLoaded {
  std::vector<SearchEntry> entries;
};                                 // 15
struct DisabledServersChanged {};  // 16
struct TitleDetailsLoaded {        // 17
  std::string key;
  std::shared_ptr<const TitleMetadata> metadata;  // null when the fetch failed
  uint8_t kind = 0;
};
struct PersonCreditsLoaded {
  std::vector<PersonCredit> credits;
  uint32_t person_id = 0;
};  // 18
struct OnlineSubtitlesFound {
  std::string key;
  std::vector<SubtitleOffer> offers;
};                          // 19
struct SubtitleFileReady {  // 20
  std::string key;
  SubtitleOffer offer;
  std::optional<std::string> path;  // absent when the download failed
};
struct PersonDetailsLoaded {
  std::optional<PersonDetails> details;  // absent when the fetch failed
  uint32_t person_id = 0;
};  // 21
struct IntroMarkersLoaded {
  std::string key;
  std::vector<IntroMarker> markers;
};  // 22
struct AlternativeSourcesFound {
  std::string key;
  std::vector<std::string> addresses;
};                            // 23
struct FilmSourcesResolved {  // 24
  std::string pending_key;    // "filme:{}"
  std::string film_name;
  std::vector<std::string> known;
  std::vector<std::string> resolved;
};
struct EpisodeSourcesResolved {  // 25
  std::string pending_key;       // "serie:{}:{}:{}:{}"
  EpisodeRequest request;
  std::vector<std::string> resolved;
};
struct RemoteKeyPressed {
  Key key = Key::None;
};  // 27
struct RemoteTextTyped {
  std::string text;
};                               // 28
struct TitleDetailsCached {};    // 30
struct SeasonEpisodesCached {};  // 31
struct NoUpdateAvailable {};     // 32

using WorkerMessage =
    std::variant<CatalogueLoaded, RestrictedCatalogueLoaded, ExtraChannelsLoaded, EventsLoaded,
                 ImageReady, ImageRequestDropped, UpdateAvailable, GuideUpdated, VodIndexLoaded,
                 FilmListLoaded, SeriesListLoaded, SectionListLoaded, HighlightsLoaded,
                 VodCoversLoaded, SeasonFileLoaded, SearchListLoaded, DisabledServersChanged,
                 TitleDetailsLoaded, PersonCreditsLoaded, OnlineSubtitlesFound, SubtitleFileReady,
                 PersonDetailsLoaded, IntroMarkersLoaded, AlternativeSourcesFound,
                 FilmSourcesResolved, EpisodeSourcesResolved, BestSourceChosen, RemoteKeyPressed,
                 RemoteTextTyped, RadiosLoaded, TitleDetailsCached, SeasonEpisodesCached,
                 NoUpdateAvailable>;

inline constexpr size_t kWorkerMessageVariants = 33;
static_assert(std::variant_size_v<WorkerMessage> == kWorkerMessageVariants);

// The numbering, written out: a variant moved or inserted fails here.
template <size_t N, class T>
constexpr bool numbered = std::is_same_v<std::variant_alternative_t<N, WorkerMessage>, T>;
static_assert(numbered<0, CatalogueLoaded> && numbered<1, RestrictedCatalogueLoaded> &&
              numbered<2, ExtraChannelsLoaded> && numbered<3, EventsLoaded> &&
              numbered<4, ImageReady> && numbered<5, ImageRequestDropped> &&
              numbered<6, UpdateAvailable> && numbered<7, GuideUpdated> &&
              numbered<8, VodIndexLoaded> && numbered<9, FilmListLoaded> &&
              numbered<10, SeriesListLoaded> && numbered<11, SectionListLoaded> &&
              numbered<12, HighlightsLoaded> && numbered<13, VodCoversLoaded> &&
              numbered<14, SeasonFileLoaded> && numbered<15, SearchListLoaded> &&
              numbered<16, DisabledServersChanged> && numbered<17, TitleDetailsLoaded> &&
              numbered<18, PersonCreditsLoaded> && numbered<19, OnlineSubtitlesFound> &&
              numbered<20, SubtitleFileReady> && numbered<21, PersonDetailsLoaded> &&
              numbered<22, IntroMarkersLoaded> && numbered<23, AlternativeSourcesFound> &&
              numbered<24, FilmSourcesResolved> && numbered<25, EpisodeSourcesResolved> &&
              numbered<26, BestSourceChosen> && numbered<27, RemoteKeyPressed> &&
              numbered<28, RemoteTextTyped> && numbered<29, RadiosLoaded> &&
              numbered<30, TitleDetailsCached> && numbered<31, SeasonEpisodesCached> &&
              numbered<32, NoUpdateAvailable>);

inline uint8_t message_number(const WorkerMessage& m) {
  return static_cast<uint8_t>(m.index());
}

// Whether taking this message raises the App's data generation (all but 4, 5, 30, 31).
constexpr bool raises_data_generation(size_t number) {
  return number != 4 && number != 5 && number != 30 && number != 31;
}

// A catalogue worker's message as a worker message.
WorkerMessage to_worker_message(catalogo::CatalogueMessage m);

}  // namespace nucleo
