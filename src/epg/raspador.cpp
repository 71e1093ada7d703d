/*
 * Turns one web page per channel into programme lists. A worker takes a job from the shared queue,
 * fetches and parses its page, and files the list under the job's channel name. The parser cuts
 * the page at list items, carries the date of the last readable day header to the items below it,
 * and works out stop times once the items are sorted. Jobs must be queued before a worker starts,
 * because an empty queue ends it.
 */
#include "epg/raspador.h"

#include <algorithm>

#include "base/texto.h"
#include "epg/xmltv.h"
#include "plataforma/relogio.h"

namespace epg {
namespace {

// No stop time here: it is known only after sorting. `start` is already in Unix seconds.
struct PageItem {
  std::string title;
  int64_t start;
  std::string category;
};

// Empty parts are kept, so "20:" gives "20" and "", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t b = 0;
  while (true) {
    size_t at = s.find(sep, b);
    parts.push_back(s.substr(b, at == std::string_view::npos ? std::string_view::npos : at - b));
    if (at == std::string_view::npos) return parts;
    b = at + 1;
  }
}

}  // namespace

std::optional<std::string_view> text_between_markers(std::string_view text, std::string_view start,
                                                     std::string_view end) {
  size_t a = text.find(start);
  if (a == std::string_view::npos) return std::nullopt;
  a += start.size();
  size_t b = text.find(end, a);
  if (b == std::string_view::npos) return std::nullopt;
  return text.substr(a, b - a);
}

std::vector<ProgrammeEntry> parse_guide_page(std::string_view page, int64_t now,
                                             int64_t window_start, int64_t window_end) {
  int64_t local_now = now + kGuideSiteOffset;
  // Rounds down where plain division rounds towards zero. With now = 3600, local_now is -7200: the
  // quotient is 0, the negative remainder takes one off, and day -1 is 1969-12-31.
  int64_t days = local_now / 86400 - (local_now % 86400 < 0 ? 1 : 0);
  const CivilDate today = civil_from_days(days);
  int64_t year = today.year, month = today.month, day = today.day;

  std::vector<PageItem> items;
  size_t b = 0;
  while (b <= page.size()) {
    size_t at = page.find("<li", b);
    std::string_view piece =
        page.substr(b, at == std::string_view::npos ? std::string_view::npos : at - b);
    // Stepping past the marker stops the next search from finding it again; size + 1 ends the loop
    // after the last piece.
    b = at == std::string_view::npos ? page.size() + 1 : at + 3;

    if (piece.find("subheader") != std::string_view::npos) {
      size_t gt = piece.find('>');
      if (gt == std::string_view::npos) continue;
      std::string_view header = piece.substr(gt + 1);
      header = header.substr(0, header.find('<'));
      size_t comma = header.find(',');
      if (comma == std::string_view::npos) continue;
      auto parts = split(base::trim_unicode(header.substr(comma + 1)), '/');
      if (parts.size() != 2) continue;
      auto d = read_decimal(base::trim_unicode(parts[0]));
      auto m = read_decimal(base::trim_unicode(parts[1]));
      if (d && m) {
        day = *d;
        month = *m;
        // Headers carry no year, so a month before the current one belongs to the next: read in
        // December 2024, "01/01" becomes 2025.
        year = *m < today.month ? today.year + 1 : today.year;
      }
      continue;
    }

    auto time = text_between_markers(piece, "lileft time'>", "<");
    if (!time) time = text_between_markers(piece, "lileft time\">", "<");
    if (!time) continue;
    auto hm = split(base::trim_unicode(*time), ':');
    if (hm.size() < 2) continue;
    auto hour = read_decimal(hm[0]);
    auto minute = read_decimal(hm[1]);
    if (!hour || !minute) continue;
    auto title_text = text_between_markers(piece, "<h2>", "</h2>");
    if (!title_text) continue;
    std::string title = base::xml_unescape(base::trim_unicode(*title_text));
    // An item skipped here leaves no gap: the programme before it runs on to the next item kept.
    if (title.empty()) continue;
    std::string category;
    if (auto c = text_between_markers(piece, "<h3>", "</h3>"))
      category = base::xml_unescape(base::trim_unicode(*c));
    // civil_to_unix_seconds bounds its fields, so page numbers can't overflow here.
    int64_t start = civil_to_unix_seconds(year, month, day, *hour, *minute, 0) - kGuideSiteOffset;
    items.push_back({std::move(title), start, std::move(category)});
  }

  std::stable_sort(items.begin(), items.end(),
                   [](const PageItem& x, const PageItem& y) { return x.start < y.start; });
  std::vector<ProgrammeEntry> out;
  for (size_t i = 0; i < items.size(); ++i) {
    // Starts at 20:00 and 21:30 give stops at 21:30 and, for the last, 22:30. The moves below take
    // only texts, so the next start is still intact.
    int64_t stop = i + 1 < items.size() ? items[i + 1].start : items[i].start + kLastItemDuration;
    if (stop > window_start && items[i].start < window_end)
      out.push_back(
          {std::move(items[i].title), "", std::move(items[i].category), items[i].start, stop});
  }
  return out;
}

std::string guide_page_url(std::string_view site_base, std::string_view code) {
  std::string url(site_base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/programacao/canal/";
  url += code;
  return url;
}

void scrape_guide_pages_thread(ScrapeShared& shared, const std::string& site_base,
                               const PageFetcher& fetch) {
  while (true) {
    GuideScrapeJob job;
    {
      std::lock_guard lock(shared.jobs_mutex);
      if (shared.jobs.empty()) return;
      job = std::move(shared.jobs.front());
      shared.jobs.pop_front();
    }
    auto page = fetch(guide_page_url(site_base, job.guide_code));
    // A failed page is not queued again.
    if (!page) continue;
    auto list = parse_guide_page(*page, static_cast<int64_t>(plataforma::now_unix_seconds()),
                                 shared.window_start, shared.window_end);
    // Keeps the map free of channels without programmes, and an earlier list of the same name in
    // place.
    if (list.empty()) continue;
    std::lock_guard lock(shared.result_mutex);
    shared.result.insert_or_assign(std::move(job.channel_name), std::move(list));
  }
}

}  // namespace epg
