/*
 * Gets a live channel playing on the main player. open_live_channel is the hub: zapping, the
 * start-up autoplay, source steps and an arrived answer all end there. When probing is asked for
 * and the channel has several sources, it only records a wait and starts a worker;
 * take_best_source_answer later applies the worker's choice by opening the channel again without
 * probing. The wait and the current playback sit in LiveContext as a row plus a channel name,
 * because a rebuilt list can move rows; relocate_live_rows has to run after a rebuild to bring the
 * two back together.
 */
#include "reproducao/fonte_preferida.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "base/dados.h"
#include "base/falhas.h"
#include "base/texto.h"
#include "plataforma/relogio.h"
#include "rede/http.h"

namespace reproducao {

using namespace mpv;  // the binding's calls

namespace {

constexpr std::string_view kLastChannelFile = "ultimo-canal.txt";
// Row of a playing channel that has left the list. No list size exceeds it, so the range tests in
// channel_at and open_live_channel reject it without a special case.
constexpr uint64_t kNoRow = std::numeric_limits<uint64_t>::max();

// A header value may not carry line breaks or other control bytes.
bool usable_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    // Where char is signed, UTF-8 bytes are negative and would count as control bytes; as
    // unsigned, 0xC3 is 195 and passes.
    const auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

}  // namespace

// Row and name must both agree, since after a rebuild the same row may hold another channel. The
// pointer leads into live_channels, so use it before that list changes.
const catalogo::ChannelEntry* channel_at(const LiveContext& c, uint64_t row,
                                         std::string_view name) {
  if (row >= c.live_channels.size()) return nullptr;
  const auto& ch = c.live_channels[row];
  return ch.name() == name ? &ch : nullptr;
}

bool is_relayable_stream(std::string_view url) {
  const std::string lower = base::ascii_lower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  if (lower.find(".m3u8") != std::string::npos) return true;
  // Without "?" or "#" the search gives npos and the whole address is kept. "list.TXT?k=1" is
  // lowered and cut to "list.txt", which counts; ".m3u8" above counts anywhere, the query
  // included.
  const std::string_view before = std::string_view(lower).substr(0, lower.find_first_of("?#"));
  return before.ends_with(".txt");
}

void load_live_url(MpvPlayer& player, const std::string& url,
                   const std::optional<std::string>& referrer,
                   const std::optional<std::string>& user_agent, PhoneLinkHooks& phone) {
  if (phone.phone_link_active() && phone.relay_active() && is_relayable_stream(url)) {
    const std::string host = "127.0.0.1:" + std::to_string(phone.phone_link_port());
    const std::string relay = phone.relay_url(host, url, referrer, user_agent, player.player_id());
    // The relay's address takes the first place and the stream's own stays beside it; the direct
    // load below passes the same address twice. The extra option keeps the stream's own timestamps
    // instead of shifting its start to zero.
    loadfile_with_options(player, relay, url, referrer, user_agent, std::nullopt,
                          std::string("rebase-start-time=no"));
    return;
  }
  loadfile_with_options(player, url, url, referrer, user_agent, std::nullopt, std::nullopt);
}

// Past the guards there are three ways out: an index beyond the last source reports the channel
// down and forgets the playback, a probe hands over to the worker, and anything else loads at
// once. A single-source channel loads at once even with `probe` set, as there is nothing to
// choose.
void open_live_channel(LiveContext& c, LiveHost& h, uint64_t row, uint64_t source_index, bool probe,
                       OpenOrigin origin) {
  h.clear_vod_requests();
  c.current_radio.reset();  // the player is not stopped: the new file replaces the radio
  if (!c.main_player || row >= c.live_channels.size()) return;
  const catalogo::ChannelEntry& channel = c.live_channels[row];
  const uint64_t n = channel.sources.size();
  const std::string name(channel.name());

  // Also catches a channel without sources: n is 0, so index 0 already ends here. With three
  // sources, index 3 is the first to do so.
  if (source_index >= n) {
    h.report_channel_down("live", name, n);
    h.set_status_line(name + ": nenhuma fonte abriu");
    c.live_playback.reset();
    return;
  }

  if (probe && n >= 2) {
    BestSourceJob job{.channel_name = name,
                      .sources = channel.sources,
                      .access_token = c.access_token,
                      .data_service = c.data_service,
                      .row = row};
    h.set_status_line(name + ": procurando a melhor fonte…");
    // A newer probe overwrites this wait, so a late answer for another channel fails the name test
    // in take_best_source_answer. Nothing is loaded yet, and live_playback still describes the
    // previous channel.
    c.best_source_wait = BestSourceWait{row, name};
    base::spawn_worker("melhor-fonte",
                       [job = std::move(job), sink = h.best_source_sink()]() mutable {
                         choose_best_channel_source(std::move(job), sink);
                       });
    return;
  }

  // A channel chosen over a film ends the film first, so that the live stream's position
  // never becomes the film's watch progress.
  if (h.vod_current()) h.end_vod_for_live();
  // Any open but the failover's own reopens replaces what the user waited for.
  if (origin != OpenOrigin::Failover) c.best_source_wait.reset();

  const catalogo::ChannelSource& source = channel.sources[source_index];
  load_live_url(*c.main_player, source.url, source.referer(), source.agent(), h.phone_link());
  // Pause belongs to the player, not to the file, so one left from earlier would hold the new
  // stream still.
  set_property_string(*c.main_player, "pause", "no");
  c.vod_paused = false;
  // Sources count from 1 in reports and status texts, from 0 in the code. `probe` can still be
  // true here only for a channel with one source.
  h.report_play_start("live", name, source.url, source_index + 1, probe);

  LivePlayback next{.opened_at = plataforma::monotonic_now(),
                    .channel_row = row,
                    .channel_name = name,
                    .source_index = source_index};
  // Copied from the playback about to be replaced, so this has to precede the move below. Without
  // it each reopen would start the failover's count and second-pass mark afresh.
  if (origin == OpenOrigin::Failover && c.live_playback) {
    next.reconnect_count = c.live_playback->reconnect_count;
    next.second_pass = c.live_playback->second_pass;
  }
  c.live_playback = std::move(next);
}

bool take_best_source_answer(LiveContext& c, LiveHost& h, const BestSourceChosen& answer) {
  if (!c.best_source_wait || c.best_source_wait->channel_name != answer.channel_name) return false;
  // The wait's row is used, not the answer's: relocate_live_rows updates the wait, while the
  // answer carries the row from when the job began. A channel probed at row 4 and since moved to 7
  // opens at 7. The row is copied out before the reset destroys it.
  const uint64_t row = c.best_source_wait->row;
  c.best_source_wait.reset();
  const auto* channel = channel_at(c, row, answer.channel_name);
  if (!channel) return false;
  h.set_status_line(std::string(channel->name()) + ": fonte " +
                    std::to_string(answer.source_index + 1) + " (a mais rápida)");
  // Probing is off here; otherwise a channel with two sources would start another worker instead
  // of loading.
  open_live_channel(c, h, row, answer.source_index, false, OpenOrigin::Answer);
  return true;
}

void zap_channel(LiveContext& c, LiveHost& h, int32_t step) {
  const std::vector<uint64_t> visible = h.visible_channel_rows();
  if (visible.empty()) return;
  // With nothing playing, or a playing channel that is not visible, the step counts from the first
  // visible row.
  int64_t pos = 0;
  if (c.live_playback) {
    const auto it = std::find(visible.begin(), visible.end(), c.live_playback->channel_row);
    if (it != visible.end()) pos = it - visible.begin();
  }
  const auto len = static_cast<int64_t>(visible.size());
  // In C++ the remainder keeps the sign of the left side, hence the second round. With 5 rows,
  // position 0 and step -1 it goes -1, then 4, the last row; position 4 and step 1 gives 0.
  const int64_t next = ((pos + step) % len + len) % len;
  c.selected_channel_row = visible[static_cast<size_t>(next)];
  open_live_channel(c, h, c.selected_channel_row, 0, true);
}

// Can be called again and again: while a guard below holds, the flag stays unset and a later call
// tries anew. An empty or unreadable record ends the attempts; a name absent from the list does
// not.
void autoplay_last_channel(LiveContext& c, LiveHost& h) {
  if (c.last_channel_autoplayed || c.live_playback || h.vod_current() || !c.main_player ||
      !h.opening_video_done())
    return;
  const auto lines = base::read_data_file(kLastChannelFile);
  if (lines.empty()) {
    c.last_channel_autoplayed = true;
    return;
  }
  for (uint64_t row = 0; row < c.live_channels.size(); ++row) {
    if (c.live_channels[row].name() != lines.front()) continue;
    // Set before opening, because a probe returns with live_playback still empty and the next call
    // would otherwise open the channel again.
    c.last_channel_autoplayed = true;
    c.selected_channel_row = row;
    open_live_channel(c, h, row, 0, true);
    return;
  }
  // Not in this list: a later list may bring it.
}

void switch_to_source(LiveContext& c, LiveHost& h, uint64_t source_index) {
  if (c.live_playback) {
    open_live_channel(c, h, c.live_playback->channel_row, source_index, false,
                      OpenOrigin::SourceStep);
  } else if (h.vod_current()) {
    h.play_vod_source_index(source_index);
  }
}

// Wraps round: with three sources, index 2 leads to (2 + 1) % 3 = 0. The size test also keeps the
// divisor from being zero.
void next_live_source(LiveContext& c, LiveHost& h) {
  if (!c.live_playback) return;
  const auto* channel = channel_at(c, c.live_playback->channel_row, c.live_playback->channel_name);
  if (!channel || channel->sources.size() < 2) return;
  open_live_channel(c, h, c.live_playback->channel_row,
                    (c.live_playback->source_index + 1) % channel->sources.size(), false,
                    OpenOrigin::SourceStep);
}

void relocate_live_rows(LiveContext& c) {
  // If two channels share a name, the lower row wins.
  auto row_of = [&](const std::string& name) -> std::optional<uint64_t> {
    for (uint64_t row = 0; row < c.live_channels.size(); ++row)
      if (c.live_channels[row].name() == name) return row;
    return std::nullopt;
  };
  auto move = [&](std::optional<LivePlayback>& live) {
    if (live) live->channel_row = row_of(live->channel_name).value_or(kNoRow);
  };
  move(c.live_playback);
  if (c.second_screen) move(c.second_screen->live);
  if (c.best_source_wait) {
    if (auto row = row_of(c.best_source_wait->channel_name))
      c.best_source_wait->row = *row;
    else
      c.best_source_wait.reset();
  }
}

// --- the best-source worker --------------------------------------------------------------

std::string percent_encode_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    // Unsigned, so that 0xC3 gives the digits at 12 and 3, "%C3"; a negative value would index
    // outside kHex. "São" in UTF-8 becomes "S%C3%A3o".
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string best_source_lookup_address(std::string_view base, std::string_view channel_name) {
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += "smart/canal?nome=";
  out += percent_encode_name(channel_name);
  return out;
}

std::optional<size_t> lookup_preferred_source(const std::string& address, const std::string& token,
                                              const std::vector<catalogo::ChannelSource>& sources,
                                              std::chrono::milliseconds timeout) {
  // Tested before the token joins the header line, where a line break would begin another header.
  // As with the other failures below, an empty result sends the caller on to the race.
  if (!usable_header_value(token)) return std::nullopt;
  rede::HttpAgentConfig agent;
  agent.overall_timeout = timeout;
  agent.headers.push_back("Authorization: Bearer " + token);
  agent = rede::set_browser_user_agent(std::move(agent));
  const auto doc = rede::http_get_json(agent, address);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto fonte = doc->find("fonte");
  if (fonte == doc->end() || !fonte->is_object()) return std::nullopt;
  const auto url = fonte->find("url");
  if (url == fonte->end() || !url->is_string()) return std::nullopt;
  const auto& wanted = url->get_ref<const std::string&>();
  // Addresses are compared byte for byte, and the first of equal ones is taken. An address this
  // channel does not have counts as no answer.
  for (size_t i = 0; i < sources.size(); ++i)
    if (sources[i].url == wanted) return i;
  return std::nullopt;
}

namespace {

struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlEasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

// Shared by all probes of one race. It needs no lock: curl runs the callbacks inside
// curl_multi_perform, on the worker's own thread.
struct RaceState {
  std::optional<size_t> winner;
};

// Held by pointer, because curl keeps this address for the callback and it must not move as the
// vector grows. `index` is the place in `urls`, which differs from the place in `probes` once a
// source has been skipped.
struct Probe {
  RaceState* race = nullptr;
  size_t index = 0;
  std::unique_ptr<CURL, CurlEasyFree> easy;
};

// First body bytes: this source answered. Returning 0 aborts the transfer at once, so a
// probe never reads past curl's first buffer (a live stream's body never ends).
size_t on_probe_body(char*, size_t size, size_t count, void* self) {
  auto* p = static_cast<Probe*>(self);
  // An empty body is no answer, and when several sources deliver in one round the first callback
  // keeps the win.
  if (size * count > 0 && !p->race->winner) p->race->winner = p->index;
  return 0;
}

}  // namespace

size_t race_sources(const std::vector<std::string>& urls, std::chrono::milliseconds window) {
  // An empty list gives 0 too; open_live_channel then finds no such source and reports the channel
  // down.
  if (urls.size() < 2) return 0;
  rede::init_curl();
  std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
  if (!multi) return 0;
  const auto agent = rede::build_http_agent_config();
  RaceState race;
  std::vector<std::unique_ptr<Probe>> probes;
  for (size_t i = 0; i < urls.size(); ++i) {
    auto p = std::make_unique<Probe>();
    p->race = &race;
    p->index = i;
    p->easy.reset(curl_easy_init());
    if (!p->easy) continue;
    CURL* e = p->easy.get();
    curl_easy_setopt(e, CURLOPT_URL, urls[i].c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, rede::kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);  // an error page is no answer
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps curl from using signals for timeouts, which do not suit a worker thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(agent.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_probe_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, p.get());
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) continue;
    probes.push_back(std::move(p));
  }

  const auto deadline = std::chrono::steady_clock::now() + window;
  int running = 1;
  while (!race.winner && running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // Checked again before waiting, so that a finished race does not sleep in the poll. If no
    // probe could be added, `running` is 0 here and the result is source 0.
    if (race.winner || running == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Waits for network activity, at most 100 ms and not past the deadline: with 30 ms left it
    // waits 30.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<int64_t>(left.count(), 100)),
                    nullptr);
  }
  // An easy handle must leave the multi handle before it is freed. `multi` is declared before
  // `probes`, so it is destroyed after them.
  for (auto& p : probes) curl_multi_remove_handle(multi.get(), p->easy.get());
  return race.winner.value_or(0);
}

// With the default times the look-up may use 8 s and the race another 5 s, so an answer can take
// about 13 s. race_sources returns a plain index, so `chosen` is set by the time the sink is
// called.
void choose_best_channel_source(BestSourceJob job,
                                const std::function<void(BestSourceChosen)>& sink) {
  std::optional<size_t> chosen;
  const bool over_https =
      job.data_service && base::ascii_lower(job.data_service->substr(0, 8)) == "https://";
  if (job.access_token && over_https) {
    chosen =
        lookup_preferred_source(best_source_lookup_address(*job.data_service, job.channel_name),
                                *job.access_token, job.sources, job.lookup_timeout);
  }
  if (!chosen) {
    std::vector<std::string> urls;
    urls.reserve(job.sources.size());
    for (const auto& s : job.sources) urls.push_back(s.url);
    chosen = race_sources(urls, job.race_window);
  }
  if (sink) sink(BestSourceChosen{job.row, job.channel_name, *chosen});
}

}  // namespace reproducao
