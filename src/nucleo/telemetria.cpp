/*
 * Reports device presence, playback events and watching time as JSON posts, each sent from its own
 * worker thread. Starting up sets a device id in the shared state and posts a hello, whose reply
 * may change the heartbeat interval; until that id exists, the reporting calls return without
 * posting. Play start and stop keep the current session, and a heartbeat sends the seconds watched
 * since the previous one, then clears them. One mutex guards the state and is not recursive, so
 * each function releases it before calling another that takes it.
 */
#include "nucleo/telemetria.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <atomic>
#include <memory>

#include "base/configuracao.h"
#include "base/falhas.h"
#include "base/interruptores.h"
#include "base/versao.h"
#include "nucleo/aparelho.h"
#include "plataforma/ambiente.h"
#include "plataforma/relogio.h"
#include "rede/enderecos.h"
#include "rede/http.h"

namespace nucleo {
namespace {

using Clock = std::chrono::steady_clock;

// The mutex covers the state; the counter is atomic because post threads lower it without taking
// the lock.
struct Shared {
  std::mutex mutex;
  TelemetryState state;
  std::atomic<int> in_flight{0};
};
// Never destroyed: post and hello threads may outlive main.
Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// curl may call this several times for one reply, so it appends. Returning anything other than the
// full size would make curl abort the transfer.
size_t collect_body(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// POST with a JSON body; the reply body when the status is 2xx.
std::optional<std::string> post_json(const std::string& url, const std::string& body) {
  rede::init_curl();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  // curl keeps a pointer to this list rather than a copy, so it must live until the transfer ends;
  // the owner frees it on every return path.
  std::unique_ptr<curl_slist, SlistFree> headers(
      curl_slist_append(nullptr, "content-type: application/json"));
  std::string reply;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The body isn't copied either, so it must stay unchanged until the transfer is over. The
  // explicit size keeps curl from measuring it with strlen.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // The program's standard agent; a post has no body phase to speak of, so its whole
  // call is bounded by the connect and response-head limits.
  const rede::HttpAgentConfig agent = rede::build_http_agent_config();
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>((agent.connect_timeout + agent.head_timeout).count()));
  // Keeps curl from using signals for timeouts, which would be unsound with transfers running on
  // worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A reply outside 200 to 299 counts as no reply, even when it carried a body. Redirects aren't
  // followed, so a 302 ends here too.
  if (status < 200 || status >= 300) return std::nullopt;
  return reply;
}

// Without a configured base there is no address, and start_post then drops the message silently.
// Trailing slashes are removed first so that the join yields exactly one before "v1".
std::optional<std::string> endpoint_url(std::string_view endpoint) {
  const auto& base = base::config().telemetry_base;
  if (!base || base->empty()) return std::nullopt;
  std::string url = *base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/v1/" + std::string(endpoint);
}

// Starts a post thread; `then` sees the reply (or nothing) on that thread.
void start_post(std::string endpoint, std::string body,
                void (*then)(const std::optional<std::string>&) = nullptr) {
  auto url = endpoint_url(endpoint);
  if (!url) return;
  auto& s = shared();
  // Counted before the thread starts, so a caller that polls the counter right after posting
  // already sees this one.
  ++s.in_flight;
  base::spawn_worker("telemetria", [url = std::move(*url), body = std::move(body), then] {
    // The destructor lowers the count on leaving the thread's function, after `then` has run, so a
    // finished post has also had its reply handled.
    struct Done {
      ~Done() { --shared().in_flight; }
    } done;
    auto reply = post_json(url, body);
    if (then) then(reply);
  });
}

// Runs on the post thread. A failed post or unusable value leaves the interval as it was, and the
// device id check keeps a late reply from altering a state that was reset meanwhile.
void apply_hello_reply(const std::optional<std::string>& reply) {
  if (!reply) return;
  auto secs = heartbeat_from_hello_reply(*reply);
  if (!secs) return;
  std::lock_guard lock(telemetry_mutex());
  if (telemetry_state().device_id) telemetry_state().heartbeat_seconds = *secs;
}

// Adds the stretch still running to the time already banked: 40 s banked and playing for 25 s
// gives 65 s. The caller must hold the mutex.
Clock::duration watching_time(const TelemetryState& st, Clock::time_point now) {
  auto w = st.watched;
  if (st.playing_since) w += now - *st.playing_since;
  return w;
}

// A missing value becomes an explicit null, so the field is still present in the message.
nlohmann::json opt_text(std::optional<std::string_view> v) {
  return v ? nlohmann::json(std::string(*v)) : nlohmann::json(nullptr);
}

// The environment variable wins over uname; if both fail the text is empty and the descriptor
// leaves out the parentheses.
std::string arch_name() {
  if (auto v = base::env_text("PROCESSOR_ARCHITECTURE")) return *v;
  utsname u{};
  if (uname(&u) == 0) return u.machine;
  return {};
}

}  // namespace

// Not recursive: calling a reporting function while holding it would deadlock.
std::mutex& telemetry_mutex() {
  return shared().mutex;
}
// Hands out a reference, so the caller must hold telemetry_mutex for as long as it uses it.
TelemetryState& telemetry_state() {
  return shared().state;
}

// Invalid UTF-8, possible in a title or an error text, is replaced; the default handler would
// throw instead.
std::string telemetry_json_text(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json device_descriptor(const std::string& device_id) {
  nlohmann::json d = nlohmann::json::object();
  d["deviceId"] = device_id;
  d["deviceType"] = "computador";
  auto lang = base::env_text("LANG");
  d["lang"] = lang ? nlohmann::json(*lang) : nlohmann::json(nullptr);
  std::string arch = arch_name();
  d["model"] = arch.empty() ? std::string("PC Linux") : "PC Linux (" + arch + ")";
  d["net"] = "cabo";
  d["os"] = base::env_text("OS").value_or("Linux");
  d["platform"] = kTelemetryPlatform;
  d["version"] = base::kVersion;
  return d;
}

// Returns false when switched off. Once an id is set, further calls return true without another
// hello. True doesn't mean the hello arrived, or even that a base address was configured.
bool start_telemetry() {
  if (base::switches().no_telemetry) return false;
  {
    std::lock_guard lock(telemetry_mutex());
    auto& st = telemetry_state();
    if (st.device_id) return true;
    // Runs with the mutex held, so the id loader must not take it.
    std::string id = load_or_create_device_id();
    // Clears everything, the id included, so the id has to be stored after this.
    st = TelemetryState{};
    st.device_id = std::move(id);
    // Counting from now puts the first heartbeat a full interval after the start.
    st.last_beat = plataforma::monotonic_now();
  }
  nlohmann::json descriptor;
  {
    std::lock_guard lock(telemetry_mutex());
    auto& st = telemetry_state();
    // The lock was released in between, so the state may have been reset and the id has to be
    // checked again.
    if (!st.device_id) return false;
    descriptor = device_descriptor(*st.device_id);
  }
  start_post("hello", telemetry_json_text(descriptor), apply_hello_reply);
  return true;
}

std::optional<uint64_t> heartbeat_from_hello_reply(std::string_view body) {
  // Parsing without exceptions: broken JSON gives a discarded value, caught on the next line.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("heartbeatSeconds");
  // Requires a non-negative integer: 30 passes, while -30, 30.5 and "30" in quotes are refused.
  // Both limits checked below are themselves allowed.
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  uint64_t v = it->get<uint64_t>();
  if (v < kMinHeartbeatSeconds || v > kMaxHeartbeatSeconds) return std::nullopt;
  return v;
}

std::optional<std::string> telemetry_url_host(std::string_view url) {
  const auto parts = rede::read_address(url);
  if (!parts || !parts->scheme) return std::nullopt;
  // Up to a colon, as the reports have always counted hosts: an IPv6 literal is "[" alone.
  std::string_view host = parts->host;
  host = host.substr(0, host.find(':'));
  while (host.substr(0, 4) == "www.") host.remove_prefix(4);
  return std::string(host);
}

// Adds the identity fields, overwriting any the caller set under those names. The text is built
// under the lock because it reads the id; the thread starts after the lock is released.
void post_telemetry_event(std::string_view endpoint, nlohmann::json doc) {
  std::string body;
  {
    std::lock_guard lock(telemetry_mutex());
    const auto& st = telemetry_state();
    if (!st.device_id) return;
    doc["deviceId"] = *st.device_id;
    doc["platform"] = kTelemetryPlatform;
    doc["version"] = base::kVersion;
    body = telemetry_json_text(doc);
  }
  start_post(std::string(endpoint), std::move(body));
}

void build_telemetry_event(std::string_view type, std::optional<std::string_view> kind,
                           std::optional<std::string_view> title,
                           std::optional<std::string_view> url,
                           std::optional<uint64_t> source_number,
                           std::optional<std::string_view> detail, std::optional<uint64_t> ms) {
  nlohmann::json doc = nlohmann::json::object();
  doc["type"] = std::string(type);
  doc["kind"] = opt_text(kind);
  doc["title"] = opt_text(title);
  std::optional<std::string> host = url ? telemetry_url_host(*url) : std::nullopt;
  doc["host"] = host ? nlohmann::json(*host) : nlohmann::json(nullptr);
  doc["source"] = source_number ? nlohmann::json(*source_number) : nlohmann::json(nullptr);
  doc["detail"] = opt_text(detail);
  // Unlike the other fields, this one is left out when there is no value.
  if (ms) doc["ms"] = *ms;
  post_telemetry_event("event", std::move(doc));
}

// Reads and clears the watched time under one lock, so no stretch is counted in two beats. With 65
// s accumulated it sends 65, and a beat 10 s of playing later sends 10. The cast drops fractions
// of a second.
void send_heartbeat() {
  nlohmann::json doc = nlohmann::json::object();
  {
    std::lock_guard lock(telemetry_mutex());
    auto& st = telemetry_state();
    if (!st.device_id) return;
    auto now = plataforma::monotonic_now();
    uint64_t seconds = 0;
    if (st.session)
      seconds = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(watching_time(st, now)).count());
    st.watched = {};
    // The running stretch restarts here; keeping its old start would count the time just sent
    // again.
    if (st.playing_since) st.playing_since = now;
    st.last_beat = now;
    if (st.session) {
      nlohmann::json playing = nlohmann::json::object();
      playing["host"] =
          st.session->host ? nlohmann::json(*st.session->host) : nlohmann::json(nullptr);
      playing["kind"] = st.session->kind;
      playing["paused"] = st.paused;
      playing["quality"] = st.quality ? nlohmann::json(*st.quality) : nlohmann::json(nullptr);
      playing["title"] = st.session->title;
      doc["playing"] = std::move(playing);
    } else {
      doc["playing"] = nullptr;
    }
    doc["seconds"] = seconds;
  }
  post_telemetry_event("beat", std::move(doc));
}

// Only answers the question; last_beat moves when send_heartbeat runs, so this stays true until
// then.
bool heartbeat_due() {
  std::lock_guard lock(telemetry_mutex());
  const auto& st = telemetry_state();
  if (!st.device_id) return false;
  auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(plataforma::monotonic_now() - st.last_beat);
  // The sign test comes first because a negative count cast to unsigned would become huge and look
  // overdue.
  return elapsed.count() >= 0 && static_cast<uint64_t>(elapsed.count()) >= st.heartbeat_seconds;
}

// Opens or updates the session. The same title starting again, as when its source changes, keeps
// the watched time, pause state and quality; another title clears them. With `announce` false the
// session changes but no event is posted.
void report_play_start(std::string_view kind, std::string_view title, std::string_view url,
                       uint64_t source_number, bool announce) {
  bool beat = false;
  {
    std::lock_guard lock(telemetry_mutex());
    auto& st = telemetry_state();
    if (!st.device_id) return;
    if (st.session && st.session->title != title)
      beat = watching_time(st, plataforma::monotonic_now()) >= kBeatOnChangeAfter;
  }
  // Must run before the session is replaced, since the heartbeat reports the session it finds;
  // otherwise the old title's seconds would go to the new one. Time below the threshold is
  // discarded with the reset.
  if (beat) send_heartbeat();
  {
    std::lock_guard lock(telemetry_mutex());
    // The state may have changed while unlocked, so the id and title are tested afresh.
    auto& st = telemetry_state();
    if (!st.device_id) return;
    if (!st.session || st.session->title != title) {
      st.watched = {};
      st.playing_since.reset();
      st.paused = false;
      st.quality.reset();
    }
    st.buffering_since.reset();
    st.session = TelemetrySession{std::string(kind), std::string(title), telemetry_url_host(url)};
  }
  if (announce) build_telemetry_event("play_start", kind, title, url, source_number, std::nullopt);
}

void report_play_ok(std::string_view kind, std::string_view title, std::string_view url,
                    uint64_t source_number, uint64_t startup_ms) {
  // The startup time goes out twice, as text such as "850 ms" and as the number in the "ms" field.
  std::string detail = std::to_string(startup_ms) + " ms";
  build_telemetry_event("play_ok", kind, title, url, source_number, std::string_view(detail),
                        startup_ms);
}

void report_play_stop() {
  bool beat = false;
  {
    std::lock_guard lock(telemetry_mutex());
    auto& st = telemetry_state();
    // Without a session there is nothing to stop, so a repeated stop posts nothing.
    if (!st.device_id || !st.session) return;
    beat = watching_time(st, plataforma::monotonic_now()) >= kBeatOnChangeAfter;
  }
  // As in report_play_start, the last seconds must go out while the session still names their
  // title.
  if (beat) send_heartbeat();
  {
    std::lock_guard lock(telemetry_mutex());
    auto& st = telemetry_state();
    if (st.device_id) {
      st.session.reset();
      st.watched = {};
      st.playing_since.reset();
      st.paused = false;
      st.quality.reset();
      st.buffering_since.reset();
    }
  }
  build_telemetry_event("play_stop", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
}

void report_source_fail(std::string_view kind, std::string_view title, std::string_view url,
                        uint64_t source_number, std::string_view reason) {
  build_telemetry_event("source_fail", kind, title, url, source_number, reason);
}

// Concerns the title as a whole, so no host or source number is given; with 3 sources the detail
// reads "nenhuma das 3 fonte(s) abriu".
void report_channel_down(std::string_view kind, std::string_view title, size_t sources) {
  std::string detail = "nenhuma das " + std::to_string(sources) + " fonte(s) abriu";
  build_telemetry_event("channel_down", kind, title, std::nullopt, std::nullopt,
                        std::string_view(detail));
}

void report_error_event(std::string text) {
  {
    std::lock_guard lock(telemetry_mutex());
    auto& st = telemetry_state();
    // Caps the error events per telemetry state. The count rises under the same lock as the test,
    // so threads reporting together can't pass the limit.
    if (!st.device_id || st.error_count >= kMaxErrorEvents) return;
    ++st.error_count;
  }
  build_telemetry_event("error", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::string_view(text));
}

int telemetry_posts_in_flight() {
  return shared().in_flight.load();
}

// Clears the state but not the in-flight counter, which running threads still have to lower.
void reset_telemetry_for_tests() {
  std::lock_guard lock(telemetry_mutex());
  telemetry_state() = TelemetryState{};
}

}  // namespace nucleo
