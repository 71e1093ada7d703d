#pragma once
// The guide builder: turns the live channel list into a complete guide from four sources in
// a fixed order of precedence (the free streaming service's guide for its own channels, the
// web-guide site, the data service's two XMLTV feeds, the free streaming guide again for any
// channel with its id). A source never overwrites what an earlier one gave a channel.
// Runs on the publish thread and blocks it for the whole build; keeps nothing between
// builds. Unreachable sources contribute nothing; only an internal fault fails a build.
#include <optional>
#include <string>
#include <vector>

#include "catalogo/canal.h"
#include "epg/chaves.h"
#include "epg/programa.h"
#include "epg/raspador.h"

namespace epg {

// Workers that fetch web-guide pages at once.
constexpr int kScraperWorkers = 6;
// The window kept around now: six hours back, three days ahead.
constexpr int64_t kWindowBefore = 21600;
constexpr int64_t kWindowAfter = 259200;
// The data service's guide feeds, in order of precedence (under its "mirror/").
inline constexpr const char* kDataServiceFeeds[] = {"runtime/epg-br.xml",
                                                    "runtime/epg-brazil3.xml"};

// What the guide needs of each live channel.
std::vector<GuideChannel> guide_channels_from(const catalogo::ChannelRows& channels);

// The whole build. Nothing when a scraper worker failed or couldn't be started (the fault is
// in "falhas.txt"); otherwise the guide, possibly empty.
std::optional<GuideMap> build_programme_guide(const std::vector<GuideChannel>& channels);

// The web-guide jobs on six workers; waits for all of them. Nothing when one failed or
// couldn't be started.
std::optional<GuideMap> run_scraper_pool(std::vector<GuideScrapeJob> jobs, int64_t window_start,
                                         int64_t window_end, const std::string& site,
                                         const PageFetcher& fetch);

// The data-service matcher: feed channel id -> catalogue name for the remaining channels,
// by key, alias or network, then by a single word-prefix candidate.
FeedIdTable match_feed_channels(const FeedChannelIndex& index,
                                const std::vector<std::string>& remaining);

}  // namespace epg
