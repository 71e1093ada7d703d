#include "connect/rele.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>

#include "base/falhas.h"
#include "base/texto.h"
#include "rede/busca_guardada.h"
#include "rede/cookies_caminho.h"
#include "rede/http.h"
#include "rede/leitura_hls.h"
#include "rede/listas_entregues.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_caminho.h"
#include "rede/proxy_guardado.h"
#include "rede/tipo_lista.h"

namespace connect {

namespace {

constexpr size_t kProbeBytes = 131'072;
constexpr size_t kAlignScan = 65'536;
constexpr int64_t kPtsWrap = int64_t{1} << 33;
constexpr int64_t kMaxPtsAhead = 54'000'089;  // about 600 s of the 90 kHz clock
constexpr int64_t kRecentFetchMs = 60'000;
constexpr int64_t kPastNewestMs = 5'000;

struct ProbeQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<PtsProbeJob> jobs;
  bool started = false;
  bool worker_alive = false;
};

ProbeQueue& probe_queue() {
  static ProbeQueue* q = new ProbeQueue;  // the worker outlives static destruction
  return *q;
}

void probe_worker(ProbeQueue& q) {
  for (;;) {
    PtsProbeJob job;
    {
      std::unique_lock lock(q.mutex);
      q.ready.wait(lock, [&] { return !q.jobs.empty(); });
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    run_probe_job(history_map(), job);
  }
}

}  // namespace

RelayReply redirect_reply(std::string url) {
  return RelayReply{302, "text/plain", {}, std::move(url)};
}

RelayReply text_reply(uint16_t status, std::string text) {
  return RelayReply{status, "text/plain", std::move(text), std::nullopt};
}

std::vector<std::pair<std::string, std::string>> parse_query_string(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(pos, amp - pos);
    if (size_t eq = piece.find('='); eq != std::string_view::npos)
      pairs.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    pos = amp + 1;
  }
  return pairs;
}

RelayReply serve_relay(const RelayRequest& request, HistoryMap& map,
                       std::vector<PtsProbeJob>& jobs) {
  const size_t mark = request.target.find('?');
  const auto pairs = mark == std::string_view::npos
                         ? std::vector<std::pair<std::string, std::string>>{}
                         : parse_query_string(request.target.substr(mark + 1));
  auto first = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : pairs)
      if (k == key) return v;
    return std::nullopt;
  };
  const auto u = first("u");
  if (!u || !(u->starts_with("http://") || u->starts_with("https://")))
    return text_reply(400, "lista?");
  auto r = first("r");
  auto ua = first("ua");
  // These reach a Location header, request headers and the stored probe settings.
  if (has_control_byte(*u) || (r && has_control_byte(*r)) || (ua && has_control_byte(*ua)))
    return text_reply(400, "lista?");
  if (r && r->empty()) r.reset();
  if (ua && ua->empty()) ua.reset();
  // Only the player's own addresses carry the run's key: a web page or a list's entry on
  // this computer may name "tv", never the key.
  std::optional<uint64_t> tv;
  if (const auto key = first(kTelevisionKeyParameter);
      request.peer_loopback && key && rede::is_television_relay_key(*key))
    if (auto text = first("tv")) tv = base::parse_decimal_u64(*text);

  // The television's segments take the guard's user's road, which keeps and sends the
  // provider's cookies: its lists must too, or a list's cookie never reaches its segments.
  // Those of the partition its address names, as the player built it: one channel's alone.
  const bool users_cookies = tv && !request.from_web_page;
  std::string partition;
  if (tv)
    if (auto named = first(kCookiePartitionParameter)) {
      if (!rede::is_cookie_partition(*named)) return text_reply(400, "lista?");
      partition = std::move(*named);
    }
  std::shared_ptr<rede::CookieJar> jar;
  if (users_cookies) jar = rede::users_cookie_jar(partition);

  // A list too large for the relay, fetched for the television a moment ago, waits for it
  // in the guard: the media library opens a list twice.
  if (users_cookies)
    if (auto handed = rede::handed_list_address(partition, *u))
      return redirect_reply(std::move(*handed));

  rede::GuardedFetchConfig config;
  config.user_agent = ua ? *ua : std::string(rede::kBrowserUserAgent);
  config.referer = r;
  // The television's list is read whole even when too large here: the guard takes it on.
  config.max_bytes = users_cookies ? rede::kMaxGuardedList : kMaxRelayedPlaylist;
  // A phone's fetch never reaches this host's own services nor another phone's address.
  if (!request.peer_loopback) config.for_peer = rede::FetchPeer{request.peer};
  config.cookies = jar.get();
  auto fetched = rede::guarded_get(*u, config);
  // Never a redirect to an address nobody handed out.
  if (fetched.error == rede::GuardedFetchError::NotHandedOut) return text_reply(502, "origem");
  const bool usable = fetched.result && base::is_valid_utf8(fetched.result->body) &&
                      rede::sniff_list(fetched.result->body) == rede::ListKind::Hls;
  if (!usable) return tv ? redirect_reply(*u) : text_reply(502, "origem");
  // A master's variant that is a master again would have the player nest lists without end.
  if (first(kMediaOnlyParameter) && rede::is_master_playlist(fetched.result->body))
    return text_reply(502, "origem");
  // Handed to the guard, where the player goes for it, rather than fetched by it again.
  if (fetched.result->body.size() > kMaxRelayedPlaylist) {
    std::string at = fetched.result->final_url;
    rede::hand_over_list(partition, at,
                         {*u, std::make_shared<const std::string>(std::move(fetched.result->body)),
                          "application/vnd.apple.mpegurl"});
    return redirect_reply(std::move(at));
  }

  // What the user's cookies opened stays the television's (a provider may answer a fetch
  // without them otherwise), and its probes alone carry them.
  const bool televisions_own = users_cookies && fetched.result->users_cookies;
  auto relayed = rewrite_relayed_playlist(
      map, *u, fetched.result->final_url, fetched.result->body, request.host, r, ua, tv,
      request.now_ms,
      [&u](const std::string& variant) { rede::handed_out_registry().hand_out_like(variant, *u); },
      televisions_own, partition);
  jobs = std::move(relayed.jobs);
  return RelayReply{200, "application/vnd.apple.mpegurl", std::move(relayed.text), std::nullopt};
}

void queue_probe_jobs(std::vector<PtsProbeJob> jobs) {
  if (jobs.empty()) return;
  ProbeQueue& q = probe_queue();
  std::lock_guard lock(q.mutex);
  if (!q.started) {
    q.started = true;
    try {
      base::spawn_worker("quorv-connect-pts", [&q] { probe_worker(q); });
      q.worker_alive = true;
    } catch (const std::system_error&) {
      // Not retried: jobs are dropped from now on.
    }
  }
  if (!q.worker_alive) return;
  for (auto& job : jobs) q.jobs.push_back(std::move(job));
  q.ready.notify_one();
}

std::optional<int64_t> first_pts(std::string_view data) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  const size_t n = data.size();
  std::optional<size_t> start;
  for (size_t j = 0; j < std::min(n, kAlignScan); ++j) {
    if (byte(j) != 0x47) continue;
    if (j + 188 < n && byte(j + 188) != 0x47) continue;
    if (j + 376 < n && byte(j + 376) != 0x47) continue;
    start = j;
    break;
  }
  if (!start || *start + 188 > n) return std::nullopt;
  std::optional<int64_t> audio;
  for (size_t p = *start; p + 188 <= n; p += 188) {
    if (byte(p) != 0x47 || !(byte(p + 1) & 0x40) || !(byte(p + 3) & 0x10)) continue;
    size_t payload = 4;
    if (byte(p + 3) & 0x20) {
      if (byte(p + 4) > 169) continue;
      payload = 5 + byte(p + 4);
    }
    const size_t q = p + payload;
    if (q + 14 > p + 188) continue;
    if (byte(q) != 0 || byte(q + 1) != 0 || byte(q + 2) != 1) continue;
    const uint8_t id = byte(q + 3);
    if (id != 0xBD && (id < 0xC0 || id > 0xEF)) continue;
    if (!(byte(q + 7) & 0x80)) continue;
    const int64_t pts = (int64_t{byte(q + 9)} >> 1 & 0x07) << 30 | int64_t{byte(q + 10)} << 22 |
                        (int64_t{byte(q + 11)} >> 1) << 15 | int64_t{byte(q + 12)} << 7 |
                        int64_t{byte(q + 13)} >> 1;
    if (id >= 0xE0) return pts;
    if (!audio) audio = pts;
  }
  return audio;
}

void run_probe_job(HistoryMap& map, const PtsProbeJob& job) {
  rede::GuardedFetchConfig config;
  config.user_agent = job.user_agent ? *job.user_agent : std::string(rede::kBrowserUserAgent);
  config.referer = job.referer;
  config.range = "0-131071";
  config.max_bytes = kProbeBytes;
  config.cut_is_success = true;  // a server that ignores the range is read no further
  std::shared_ptr<rede::CookieJar> jar;
  if (job.users_cookies) jar = rede::users_cookie_jar(job.cookie_partition);
  config.cookies = jar.get();
  // Segments come from playlists the relay was allowed to fetch.
  auto fetched = rede::guarded_get(job.uri, config, false);
  if (!fetched.result) return;
  auto pts = first_pts(fetched.result->body);
  if (!pts) return;
  std::lock_guard lock(map.mutex);
  auto h = map.histories.find(job.history_key);
  if (h == map.histories.end()) return;
  auto s = h->second.segments.find(job.sequence);
  if (s != h->second.segments.end()) s->second.pts = *pts;
}

int64_t position_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  return saturating_i64(std::round(seconds * 1000.0));
}

std::optional<LiveStreamTime> live_stream_time(HistoryMap& map, uint64_t player_id,
                                               double position_s, int64_t now_ms) {
  if (!std::isfinite(position_s)) return std::nullopt;
  const int64_t pts_now = saturating_i64(std::round(position_s * 90000.0));
  std::lock_guard lock(map.mutex);
  // Every probed segment near the position, nearest first (ties in visiting order): the
  // first that maps is the answer, so far candidates are never walked.
  struct Candidate {
    int64_t offset;
    const HlsHistory* history;
    std::map<int64_t, HistorySegment>::const_iterator segment;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, h] : map.histories) {
    auto player = h.tv_players.find(player_id);
    if (player == h.tv_players.end() || sat_add(now_ms, -player->second.first) > kRecentFetchMs)
      continue;
    for (auto c = h.segments.begin(); c != h.segments.end(); ++c) {
      if (!c->second.pts) continue;
      // The 33-bit clock wraps: the difference is taken modulo 2^33, unsigned.
      const uint64_t d = (static_cast<uint64_t>(pts_now) - static_cast<uint64_t>(*c->second.pts)) &
                         static_cast<uint64_t>(kPtsWrap - 1);
      if (d >= (uint64_t{1} << 32) || d > static_cast<uint64_t>(kMaxPtsAhead)) continue;
      candidates.push_back({static_cast<int64_t>(d / 90), &h, c});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.offset < b.offset; });
  for (const auto& [offset, h, c] : candidates) {
    int64_t before = 0;
    std::optional<int64_t> target, within;
    const HistorySegment* last = nullptr;
    int64_t last_before = 0;
    bool broken = false;
    for (auto w = c; w != h->segments.end(); ++w) {
      if (last && (w->first != sat_add(last->sequence, 1) || w->second.discontinuity)) {
        broken = true;
        break;
      }
      last = &w->second;
      last_before = before;
      const int64_t end = sat_add(before, w->second.duration_ms);
      if (end > offset) {
        target = w->first;
        within = offset - before;
        break;
      }
      before = end;
    }
    if (broken) continue;
    if (!target) {
      target = last->sequence;
      within = offset - last_before;
      if (*within >= sat_add(last->duration_ms, kPastNewestMs)) continue;
    }
    auto t0 = history_time_at_sequence(*h, *target);
    if (!t0) continue;
    const HistorySegment& newest = h->segments.rbegin()->second;
    const int64_t stream = sat_add(*t0, *within);
    auto newest_start = history_time_at_sequence(*h, newest.sequence);
    const int64_t edge = newest_start ? sat_add(*newest_start, newest.duration_ms) : stream;
    return LiveStreamTime{stream, std::max<int64_t>(0, sat_add(edge, -stream))};
  }
  return std::nullopt;
}

}  // namespace connect
