#pragma once
// Telemetry: how playback goes, posted as small JSON documents to
// <telemetria>/v1/{hello,event,beat}. One process-wide TelemetryState behind a mutex;
// every post runs on a short-lived thread of its own and nothing is retried or shown.
// Off until `start_telemetry` (built App) and for the whole run when QUORV_SEM_TELEMETRIA
// is set; without a configured telemetry base the state still runs but nothing is posted.
// Reporting calls are made on the GUI thread; the hello thread also locks the state.
// The state is never destroyed, so a post thread still running at exit is safe.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nucleo {

// Values the documents carry for this build.
inline constexpr std::string_view kTelemetryPlatform = "linux";
inline constexpr uint64_t kDefaultHeartbeatSeconds = 300;
inline constexpr uint64_t kMinHeartbeatSeconds = 60, kMaxHeartbeatSeconds = 3600;
inline constexpr uint32_t kMaxErrorEvents = 5;
// A session change or stop sends a beat only after this much watching.
inline constexpr auto kBeatOnChangeAfter = std::chrono::seconds(20);

struct TelemetrySession {
  std::string kind;  // "live" or "vod"
  std::string title;
  std::optional<std::string> host;
};

struct TelemetryState {
  std::optional<std::string> device_id;  // absent: telemetry is off
  std::optional<TelemetrySession> session;
  std::optional<std::string> quality;
  std::chrono::steady_clock::duration watched{};
  std::optional<std::chrono::steady_clock::time_point> playing_since;
  std::optional<std::chrono::steady_clock::time_point> buffering_since;
  std::chrono::steady_clock::time_point last_beat{};
  uint64_t heartbeat_seconds = kDefaultHeartbeatSeconds;
  uint32_t error_count = 0;
  bool paused = false;
  std::string search_miss_text;
  std::optional<std::chrono::steady_clock::time_point> search_miss_changed_at;
  bool search_miss_reported = false;
};

// The process-wide state and its lock.
std::mutex& telemetry_mutex();
TelemetryState& telemetry_state();  // only under telemetry_mutex()

// Telemetry start (App construction): unless QUORV_SEM_TELEMETRIA is set and while no
// device id is held, loads or makes the device id, resets the state and starts the hello
// thread. Returns whether telemetry is on afterwards.
bool start_telemetry();

// The hello document for a device id, with the environment read now.
nlohmann::json device_descriptor(const std::string& device_id);

void report_play_start(std::string_view kind, std::string_view title, std::string_view url,
                       uint64_t source_number, bool announce);
void report_play_ok(std::string_view kind, std::string_view title, std::string_view url,
                    uint64_t source_number, uint64_t startup_ms);
void report_play_stop();
void report_source_fail(std::string_view kind, std::string_view title, std::string_view url,
                        uint64_t source_number, std::string_view reason);
void report_channel_down(std::string_view kind, std::string_view title, size_t sources);
void report_error_event(std::string text);
void send_heartbeat();
// Whole seconds since the last beat have reached the interval (telemetry on).
bool heartbeat_due();

void build_telemetry_event(std::string_view type, std::optional<std::string_view> kind,
                           std::optional<std::string_view> title,
                           std::optional<std::string_view> url,
                           std::optional<uint64_t> source_number,
                           std::optional<std::string_view> detail,
                           std::optional<uint64_t> ms = std::nullopt);
// Adds "deviceId", "platform" and "version" and posts on a thread of its own.
void post_telemetry_event(std::string_view endpoint, nlohmann::json doc);

// Host of a stream address as telemetry reports it.
std::optional<std::string> telemetry_url_host(std::string_view url);
// "heartbeatSeconds" from a hello reply, when it is an integer written as such in 60..3600.
std::optional<uint64_t> heartbeat_from_hello_reply(std::string_view body);
// Compact, keys in byte order, invalid UTF-8 replaced.
std::string telemetry_json_text(const nlohmann::json& doc);

// Posts started and not finished yet (tests wait on it; exit does not).
int telemetry_posts_in_flight();
// Tests: telemetry off again, state reset.
void reset_telemetry_for_tests();

}  // namespace nucleo
