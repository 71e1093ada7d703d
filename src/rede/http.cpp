#include "rede/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/configuracao.h"
#include "base/texto.h"

namespace rede {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyFree>;
using HeaderList = std::unique_ptr<curl_slist, CurlListFree>;
using MultiHandle = std::unique_ptr<CURLM, CurlMultiFree>;

namespace {

// Addresses come from third-party lists: anything but http(s) (file://, ftp://, ...) is
// refused, on the first request and on every redirect.
constexpr const char* kAllowedProtocols = "http,https";

// How the body is kept.
enum class BodyMode { Whole, Limited, Stream };

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (base::ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request's handle and the bookkeeping its callbacks share. The phase time-outs
// curl lacks (response head, body) are checked from the progress callback, which curl
// calls at least once a second even while nothing arrives.
struct Transfer {
  HttpAgentConfig config;
  EasyHandle easy;
  HeaderList headers;
  BodyMode mode = BodyMode::Whole;
  size_t limit = kMaxTextBody;

  bool request_sent = false;
  Clock::time_point request_sent_at{};
  bool head_done = false;
  Clock::time_point head_done_at{};
  bool saw_location = false;
  bool final_head = false;  // the head of the response whose body we keep

  std::string body;
  bool limit_hit = false;  // Limited: stopped on purpose at the limit
  bool too_long = false;   // Whole: refused for size
  bool timed_out = false;

  static int on_prereq(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    t->request_sent = true;
    t->request_sent_at = Clock::now();
    t->head_done = false;
    return CURL_PREREQFUNC_OK;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (starts_with_nocase(line, "http/")) {
      t->saw_location = false;
      t->head_done = false;
    } else if (starts_with_nocase(line, "location:")) {
      t->saw_location = true;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) return n;  // interim response; the real head follows
      t->head_done = true;
      t->head_done_at = Clock::now();
      const bool redirect = code >= 300 && code < 400 && code != 304 && t->saw_location;
      t->final_head = !redirect;
    }
    return n;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    const auto now = Clock::now();
    const auto& c = t->config;
    if (!t->head_done && t->request_sent && c.head_timeout.count() > 0 &&
        now - t->request_sent_at > c.head_timeout) {
      t->timed_out = true;
      return 1;
    }
    if (t->head_done && c.body_timeout.count() > 0 && now - t->head_done_at > c.body_timeout) {
      t->timed_out = true;
      return 1;
    }
    return 0;
  }

  // A large body (a playlist can be tens of megabytes) goes into one buffer of the size the
  // server announced, up to the limit, instead of being copied each time the text doubles.
  // An encoded body announces its encoded size; the text then grows past it as usual.
  void reserve_announced_size() {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
      return;
    if (announced > 0) body.reserve(std::min(static_cast<size_t>(announced), limit));
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    switch (t->mode) {
      case BodyMode::Whole:
        if (n > t->limit - t->body.size()) {
          t->too_long = true;
          return 0;  // aborts the transfer
        }
        if (t->body.empty()) t->reserve_announced_size();
        t->body.append(data, n);
        return n;
      case BodyMode::Limited: {
        const size_t room = t->limit - t->body.size();
        const size_t take = std::min(room, n);
        t->body.append(data, take);
        if (take < n) {
          t->limit_hit = true;
          return 0;  // enough: stop reading, this is not a failure
        }
        return n;
      }
      case BodyMode::Stream:
        t->body.append(data, n);
        return n;
    }
    return 0;
  }
};

namespace {

// Builds a configured handle, or nullptr when curl can't make one.
std::unique_ptr<Transfer> prepare(const HttpAgentConfig& config, const std::string& url,
                                  BodyMode mode, size_t limit) {
  init_curl();
  auto t = std::make_unique<Transfer>();
  t->config = config;
  t->mode = mode;
  t->limit = limit;
  t->easy.reset(curl_easy_init());
  if (!t->easy) return nullptr;
  CURL* c = t->easy.get();
  bool ok = true;
  auto set = [&](CURLoption opt, auto value) {
    ok = ok && curl_easy_setopt(c, opt, value) == CURLE_OK;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_FAILONERROR, 1L);      // status >= 400 is a failure, never the error page
  set(CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode, gzip included
  set(CURLOPT_NOSIGNAL, 1L);         // worker threads: no SIGALRM for name look-ups
  set(CURLOPT_USERAGENT, t->config.user_agent.c_str());
  if (config.connect_timeout.count() > 0)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  if (config.overall_timeout.count() > 0)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(config.overall_timeout.count()));
  for (const auto& h : config.headers) {
    // curl sends a header line as given: a line break would add lines of its own, a NUL
    // would cut it short. Such a request is not sent at all.
    if (h.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return nullptr;
    curl_slist* next = curl_slist_append(t->headers.get(), h.c_str());
    if (!next) return nullptr;
    t->headers.release();
    t->headers.reset(next);
  }
  if (t->headers) set(CURLOPT_HTTPHEADER, t->headers.get());
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  set(CURLOPT_PREREQDATA, t.get());
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, t.get());
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, t.get());
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  set(CURLOPT_XFERINFODATA, t.get());
  if (!ok) return nullptr;
  return t;
}

// A blocking GET; the body as the mode says, or nothing.
std::optional<std::string> fetch(const HttpAgentConfig& config, const std::string& url,
                                 BodyMode mode, size_t limit) {
  auto t = prepare(config, url, mode, limit);
  if (!t) return std::nullopt;
  const CURLcode rc = curl_easy_perform(t->easy.get());
  const bool cut_on_purpose = rc == CURLE_WRITE_ERROR && t->limit_hit;
  if (rc != CURLE_OK && !cut_on_purpose) return std::nullopt;
  long code = 0;
  curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code >= 400) return std::nullopt;
  return std::move(t->body);
}

std::optional<std::string> fetch_text(const HttpAgentConfig& config, const std::string& url) {
  auto body = fetch(config, url, BodyMode::Whole, kMaxTextBody);
  if (!body || !base::is_valid_utf8(*body)) return std::nullopt;
  return body;
}

std::optional<nlohmann::json> parse_json(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  auto doc = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace

HttpAgentConfig set_browser_user_agent(HttpAgentConfig config) {
  config.user_agent = std::string(kBrowserUserAgent);
  return config;
}

HttpAgentConfig build_http_agent_config() {
  HttpAgentConfig c;
  c.connect_timeout = milliseconds(15'000);
  c.head_timeout = milliseconds(45'000);
  c.body_timeout = milliseconds(300'000);
  return set_browser_user_agent(std::move(c));
}

HttpAgentConfig build_fresh_agent_config() {
  HttpAgentConfig c;
  c.overall_timeout = milliseconds(8'000);
  return set_browser_user_agent(std::move(c));
}

std::optional<std::string> http_get_text(const HttpAgentConfig& agent, const std::string& url) {
  return fetch_text(agent, url);
}
std::optional<std::string> http_get_text(const std::string& url) {
  return fetch_text(build_http_agent_config(), url);
}
std::optional<std::string> http_get_text_fresh_agent(const std::string& url) {
  return fetch_text(build_fresh_agent_config(), url);
}

std::optional<nlohmann::json> http_get_json(const HttpAgentConfig& agent, const std::string& url) {
  return parse_json(fetch(agent, url, BodyMode::Whole, kMaxTextBody));
}
std::optional<nlohmann::json> http_get_json(const std::string& url) {
  return http_get_json(build_http_agent_config(), url);
}
std::optional<nlohmann::json> http_get_json_fresh_agent(const std::string& url) {
  return http_get_json(build_fresh_agent_config(), url);
}

std::optional<std::string> http_get_bytes_limited(const HttpAgentConfig& agent,
                                                  const std::string& url, size_t limit) {
  return fetch(agent, url, BodyMode::Limited, limit);
}
std::optional<std::string> http_get_bytes_limited(const std::string& url, size_t limit) {
  return fetch(build_http_agent_config(), url, BodyMode::Limited, limit);
}

// ---- streaming reader -------------------------------------------------------------

struct HttpReader::State {
  MultiHandle multi;
  std::unique_ptr<Transfer> transfer;
  size_t offset = 0;  // bytes of transfer->body already handed out
  bool done = false;
  CURLcode result = CURLE_OK;

  ~State() {
    if (multi && transfer) curl_multi_remove_handle(multi.get(), transfer->easy.get());
  }

  // One round of curl work: waits up to a second for the socket, then moves data.
  void step() {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      done = true;
      result = CURLE_RECV_ERROR;
      return;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
      if (m->msg == CURLMSG_DONE) {
        done = true;
        result = m->data.result;
      }
    }
    if (!done && running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }

  bool failed() const { return done && result != CURLE_OK; }
};

HttpReader::HttpReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpReader::~HttpReader() = default;

std::optional<size_t> HttpReader::read(char* buffer, size_t size) {
  auto& s = *state_;
  while (true) {
    std::string& body = s.transfer->body;
    if (s.offset < body.size()) {
      const size_t n = std::min(size, body.size() - s.offset);
      std::memcpy(buffer, body.data() + s.offset, n);
      s.offset += n;
      if (s.offset == body.size()) {  // drained: reuse the buffer
        body.clear();
        s.offset = 0;
      }
      return n;
    }
    if (s.failed()) return std::nullopt;
    if (s.done) return 0;
    if (size == 0) return 0;
    s.step();
  }
}

std::optional<std::string> HttpReader::read_all() {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    auto n = read(buf, sizeof buf);
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

long HttpReader::status() const {
  long code = 0;
  curl_easy_getinfo(state_->transfer->easy.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::unique_ptr<HttpReader> http_get_reader(const HttpAgentConfig& agent, const std::string& url) {
  auto state = std::make_unique<HttpReader::State>();
  state->transfer = prepare(agent, url, BodyMode::Stream, 0);
  if (!state->transfer) return nullptr;
  state->multi.reset(curl_multi_init());
  if (!state->multi) return nullptr;
  if (curl_multi_add_handle(state->multi.get(), state->transfer->easy.get()) != CURLM_OK) {
    state->multi.reset();
    return nullptr;
  }
  while (!state->done && !(state->transfer->head_done && state->transfer->final_head))
    state->step();
  if (state->failed()) return nullptr;
  long code = 0;
  curl_easy_getinfo(state->transfer->easy.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code >= 400) return nullptr;
  return std::unique_ptr<HttpReader>(new HttpReader(std::move(state)));
}

std::unique_ptr<HttpReader> http_get_reader(const std::string& url) {
  return http_get_reader(build_http_agent_config(), url);
}

// ---- data service -----------------------------------------------------------------

std::optional<std::string> data_mirror_url(std::string_view path) {
  const auto& base = base::config().data_service;
  if (!base || base->empty()) return std::nullopt;
  std::string rest = "mirror/";
  rest += path;
  const size_t first = rest.find_first_not_of('/');
  rest.erase(0, first == std::string::npos ? rest.size() : first);
  return *base + "/" + rest;
}

std::optional<std::string> http_get_data_mirror(std::string_view path) {
  auto url = data_mirror_url(path);
  if (!url) return std::nullopt;
  return http_get_text(*url);
}

}  // namespace rede
