#pragma once
// HTTP helpers: the only way the program makes plain HTTP requests (streams and the phone
// relay aside). Blocking GETs on libcurl, one new connection per call, called from worker
// threads only (never the GUI thread); any number may run at once, there is no shared
// state. Every failure (bad or non-http(s) address, name resolution, connection, TLS,
// time-out, more than 10 redirects, status >= 400, size, decoding) gives nothing: no
// retry, no log, no detail.
//
// Names used elsewhere: a GET whose body is read as JSON is `http_get_json`; the same with
// the 8 s agent is `http_get_json_fresh_agent`; the body as text is `http_get_text`
// (also `http_get_text_alt`).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace rede {

// libcurl's process-wide set-up, done once. The program does it in main before any thread
// starts; every fetch asks for it too, for programs without that main (tests). Done lazily
// by a worker while the process exits, it would meet TLS libraries already torn down.
void init_curl();

// The fixed desktop-browser user agent (also given to libmpv for streams).
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0 Safari/537.36";

// Text and JSON bodies are held whole in memory; anything longer is refused.
inline constexpr size_t kMaxTextBody = 268'435'456;  // 256 MiB
// curl's own default; a longer chain is a failure.
inline constexpr long kMaxRedirects = 10;

// How one call's agent behaves. A zero duration means "no limit of that kind".
struct HttpAgentConfig {
  std::chrono::milliseconds connect_timeout{0};  // opening the connection, TLS included
  std::chrono::milliseconds head_timeout{0};     // request sent -> whole response head
  std::chrono::milliseconds body_timeout{0};     // response head -> end of the body
  std::chrono::milliseconds overall_timeout{0};  // the whole call
  std::string user_agent;
  // Extra request header lines ("Name: value"); the standard helpers send none. A line
  // holding CR, LF or NUL fails the call before anything is sent.
  std::vector<std::string> headers;
};

// Returns `config` with the browser user agent set.
HttpAgentConfig set_browser_user_agent(HttpAgentConfig config);
// Connect 15 s, response head 45 s, body 300 s, no overall limit, browser user agent.
HttpAgentConfig build_http_agent_config();
// No per-phase limits, 8 s for the whole call, browser user agent.
HttpAgentConfig build_fresh_agent_config();

// The body as UTF-8 text (at most 256 MiB; invalid UTF-8 is a failure).
std::optional<std::string> http_get_text(const std::string& url);
std::optional<std::string> http_get_text(const HttpAgentConfig& agent, const std::string& url);
inline std::optional<std::string> http_get_text_alt(const std::string& url) {
  return http_get_text(url);
}
// The same with the 8 s agent.
std::optional<std::string> http_get_text_fresh_agent(const std::string& url);

// The body as one JSON document (at most 256 MiB).
std::optional<nlohmann::json> http_get_json(const std::string& url);
std::optional<nlohmann::json> http_get_json(const HttpAgentConfig& agent, const std::string& url);
std::optional<nlohmann::json> http_get_json_fresh_agent(const std::string& url);

// At most `limit` bytes of the body: a longer body is cut there, not refused. A body
// shorter than the limit comes whole (possibly empty).
std::optional<std::string> http_get_bytes_limited(const std::string& url, size_t limit);
std::optional<std::string> http_get_bytes_limited(const HttpAgentConfig& agent,
                                                  const std::string& url, size_t limit);

// Streams a response body. `read` blocks until some bytes arrive and returns how many it
// wrote into `buffer` (at most `size`), 0 at the end of the body, or nothing on an error
// (connection lost, body time-out). Destroying the reader ends the transfer. Owned by
// one thread at a time.
class HttpReader {
 public:
  ~HttpReader();
  HttpReader(const HttpReader&) = delete;
  HttpReader& operator=(const HttpReader&) = delete;

  std::optional<size_t> read(char* buffer, size_t size);
  // The rest of the body, for callers that want it whole after all.
  std::optional<std::string> read_all();
  // The final response's status code.
  long status() const;

  struct State;

 private:
  friend std::unique_ptr<HttpReader> http_get_reader(const HttpAgentConfig&, const std::string&);
  explicit HttpReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Sends the request and waits for the final response head: nothing when that fails
// (including status >= 400); the body is left for the caller to read.
std::unique_ptr<HttpReader> http_get_reader(const std::string& url);
std::unique_ptr<HttpReader> http_get_reader(const HttpAgentConfig& agent, const std::string& url);

// The data service's address of a path: <servico_dados>/mirror/<path>; nothing when the
// data service is not configured.
std::optional<std::string> data_mirror_url(std::string_view path);
// GET of that address as text; nothing (and no request) when the service is not set.
std::optional<std::string> http_get_data_mirror(std::string_view path);

}  // namespace rede
