#pragma once
// The web-guide scraper: one HTML page per channel lists the coming days under header
// lines and each programme as a list item with its start time, title and category. The page
// parser is a pure function; `scrape_guide_pages_thread` is the body of the builder's six
// workers, which share a job queue and a result map (each behind its own mutex, never both
// held at once) and fetch and parse without any lock.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "epg/chaves.h"
#include "epg/programa.h"

namespace epg {

// The site shows times at a fixed UTC-3 without daylight saving.
constexpr int64_t kGuideSiteOffset = -10800;
// A programme without a successor on its page lasts an hour.
constexpr int64_t kLastItemDuration = 3600;

// Shared by the builder and its workers; the builder owns it and outlives the workers.
struct ScrapeShared {
  std::mutex jobs_mutex;
  std::deque<GuideScrapeJob> jobs;           // taken from the front
  int64_t window_start = 0, window_end = 0;  // read only while workers run
  std::mutex result_mutex;
  GuideMap result;
};

// GET of a page: the whole body as text, or nothing on any failure.
using PageFetcher = std::function<std::optional<std::string>(const std::string& url)>;

// What lies after the first `start` marker up to the first `end` marker after it.
std::optional<std::string_view> text_between_markers(std::string_view text, std::string_view start,
                                                     std::string_view end);

// The programmes of one page, dated from `now` (today in UTC-3 until a day header says
// otherwise), each ending where the next begins, kept when they overlap the window.
std::vector<ProgrammeEntry> parse_guide_page(std::string_view page, int64_t now,
                                             int64_t window_start, int64_t window_end);

// The page address of a guide code under the site's base address.
std::string guide_page_url(std::string_view site_base, std::string_view code);

// Worker body: takes jobs until the queue is empty, fetches `<site>/programacao/canal/<code>`
// and stores each channel's non-empty list (a later job of the same name replaces it).
void scrape_guide_pages_thread(ScrapeShared& shared, const std::string& site_base,
                               const PageFetcher& fetch);

}  // namespace epg
