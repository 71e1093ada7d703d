/*
 * Builds the guide map by asking the sources in turn and letting the first non-empty list a
 * channel receives stand. Free-streaming ids are gathered first, because they decide which
 * channels are own and so stay out of the data-service matching. The web pages are then fetched by
 * a thread pool that is joined before its result is read, and the XMLTV reader calls back into the
 * name matcher with each feed's channel index. Precedence comes only from the order of the
 * inserts, so moving a step changes which source wins.
 */
#include "epg/construtor.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "base/configuracao.h"
#include "base/falhas.h"
#include "epg/raspador.h"
#include "epg/xmltv.h"
#include "plataforma/relogio.h"
#include "rede/http.h"

namespace epg {
namespace {

// Inserts each list whose channel the guide doesn't have yet.
void fill(GuideMap& guide, GuideMap&& source) {
  // An empty list is skipped rather than stored, since a stored one would occupy the name and keep
  // later sources from filling it.
  for (auto& [name, list] : source)
    if (!list.empty()) guide.try_emplace(name, std::move(list));
}

}  // namespace

std::optional<GuideMap> run_scraper_pool(std::vector<GuideScrapeJob> jobs, int64_t window_start,
                                         int64_t window_end, const std::string& site,
                                         const PageFetcher& fetch) {
  // The workers hold references to this local and to the failure flag, so no return may come
  // before the joins below.
  ScrapeShared shared;
  shared.jobs.assign(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  shared.window_start = window_start;
  shared.window_end = window_end;
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < kScraperWorkers; ++i) {
    try {
      workers.push_back(base::start_worker("quorv-guia-web", [&] {
        try {
          scrape_guide_pages_thread(shared, site, fetch);
        } catch (...) {
          failed = true;
          throw;  // recorded in "falhas.txt" by the worker guard
        }
      }));
    } catch (const std::system_error&) {
      failed = true;  // the system refused a thread: the build fails once the others end
      // Leaving the loop still leads through the joins: workers already started finish their
      // pages, and the result is then dropped as a whole.
      break;
    }
  }
  for (auto& w : workers) w.join();
  if (failed) return std::nullopt;
  // With all workers joined nobody else can touch the result, so it is moved out without a lock.
  return std::move(shared.result);
}

std::vector<GuideChannel> guide_channels_from(const catalogo::ChannelRows& channels) {
  std::vector<GuideChannel> out;
  out.reserve(channels.size());
  for (const auto& ch : channels) {
    GuideChannel g{std::string(ch.name()), {}, catalogo::owned_text(ch.logo())};
    g.source_urls.reserve(ch.sources.size());
    for (const auto& s : ch.sources) g.source_urls.push_back(s.url);
    out.push_back(std::move(g));
  }
  return out;
}

FeedIdTable match_feed_channels(const FeedChannelIndex& index,
                                const std::vector<std::string>& remaining) {
  FeedIdTable table;
  std::vector<std::string> claimed;
  std::vector<std::pair<const std::string*, std::string>> unmatched;
  for (const auto& name : remaining) {
    std::string key = normalize_channel_key(name);
    auto it = index.find(key);
    if (it == index.end()) {
      if (auto alias = guide_alias_for(key)) it = index.find(*alias);
    }
    // An alias whose target is not in the index leaves the iterator at the end, so the network is
    // still tried. A key "globo sp" with no entry of its own can thus take the ids filed under
    // "globo".
    if (it == index.end()) {
      if (auto net = regional_channel_network(key)) it = index.find(*net);
    }
    if (it == index.end()) {
      // Set aside until the other names have had their stronger lookups, because a word-prefix
      // match is only a guess.
      unmatched.emplace_back(&name, std::move(key));
      continue;
    }
    for (const auto& id : it->second) {
      table.insert_or_assign(id, name);  // a later channel takes the id over
      claimed.push_back(id);
    }
  }
  std::unordered_set<std::string_view> claimed_set(claimed.begin(), claimed.end());
  for (const auto& [name, key] : unmatched) {
    auto found = find_word_prefix_match(index, key);
    if (found.size() != 1) continue;  // none, or ambiguous
    for (const auto& id : found[0]->second) {
      if (claimed_set.contains(id)) continue;
      table.insert_or_assign(id, *name);
      claimed.push_back(id);
      claimed_set.insert(claimed.back());
    }
  }
  return table;
}

std::optional<GuideMap> build_programme_guide(const std::vector<GuideChannel>& channels) {
  const int64_t window_start = static_cast<int64_t>(plataforma::now_unix_seconds()) - kWindowBefore;
  const int64_t window_end = static_cast<int64_t>(plataforma::now_unix_seconds()) + kWindowAfter;
  GuideMap guide;

  // Free-streaming ids: the first channel with an id keeps it; a channel is "own" when its
  // first source or its logo carries the id, not when only a backup source does.
  FeedIdTable ids;
  // Views into the names held by `channels`, which the caller keeps alive for the whole build.
  std::unordered_set<std::string_view> own;
  for (const auto& ch : channels) {
    std::optional<std::string> id;
    bool from_first = false;
    for (size_t i = 0; i < ch.source_urls.size() && !id; ++i) {
      id = free_streaming_channel_id(ch.source_urls[i]);
      // The loop stops at the first source with an id, so this ends true only when source 0
      // supplied it; an id found at index 2 leaves it false.
      from_first = id && i == 0;
    }
    bool from_logo = false;
    if (!id) {
      id = free_streaming_channel_id(ch.logo ? std::string_view(*ch.logo) : std::string_view());
      from_logo = id.has_value();
    }
    if (!id) continue;
    ids.try_emplace(*id, ch.name);
    if (from_first || from_logo) own.insert(ch.name);
  }

  if (!ids.empty()) {
    for (auto& [name, list] : fetch_free_streaming_xmltv(ids, window_start, window_end))
      if (own.contains(name) && !list.empty()) guide.try_emplace(name, std::move(list));
  }

  auto jobs = guide_codes_for_channels(channels);
  if (auto site = base::config().text("guia_site"); site && !jobs.empty()) {
    // Read as bytes and decoded leniently: one stray byte must not cost a channel its page.
    const PageFetcher fetch = [](const std::string& url) -> std::optional<std::string> {
      auto bytes = rede::http_get_bytes_limited(url, rede::kMaxTextBody);
      if (!bytes) return std::nullopt;
      std::string text;
      append_utf8_lossy(text, *bytes, nullptr);
      return text;
    };
    auto pages = run_scraper_pool(std::move(jobs), window_start, window_end, *site, fetch);
    if (!pages) return std::nullopt;
    fill(guide, std::move(*pages));
  }

  std::vector<std::string> remaining;
  // Channels already served by the web pages stay in this list; `fill` later ignores what the
  // feeds bring for them.
  for (const auto& ch : channels)
    if (!own.contains(ch.name)) remaining.push_back(ch.name);
  for (const char* feed : kDataServiceFeeds) {
    auto url = rede::data_mirror_url(feed);
    if (!url) continue;
    fill(guide, read_xmltv_feed(*url, window_start, window_end,
                                [&remaining](const FeedChannelIndex& index) {
                                  return match_feed_channels(index, remaining);
                                }));
  }

  // This pass is not filtered by `own`, so a channel whose id came from a backup source gets this
  // guide only if the sources before it gave nothing.
  if (!ids.empty()) fill(guide, fetch_free_streaming_xmltv(ids, window_start, window_end));
  return guide;
}

}  // namespace epg
