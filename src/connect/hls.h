#pragma once
// The relay's addresses and its playlist rewrites: relay addresses and their percent-coding,
// the master and media rewrites, and the dates written into playlists. Lines, attributes
// and addresses are read by the guard's reader (`rede/leitura_hls.h`,
// `rede/formas_entradas.h`), as the media library reads them. Pure functions on values, any
// thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connect {

// Letters, digits and "-._~" kept; every other byte as %XX, upper-case.
std::string percent_encode_component(std::string_view text);
// "+" to a space, "%XX" of either case to its byte, a lone "%" kept; invalid UTF-8 after
// decoding becomes U+FFFD.
std::string percent_decode(std::string_view text);

// http://<host>/hls?u=..[&r=..][&ua=..][&tv=..&k=..]; empty referrer or user agent left out.
// With `tv`, the run's television key (`rede::television_relay_key`) goes with it: only
// the player builds such addresses, for its own player.
// The name of the mark a master's variants and renditions carry.
inline constexpr std::string_view kMediaOnlyParameter = "v";
// The name of the television key's parameter.
inline constexpr std::string_view kTelevisionKeyParameter = "k";
// The television's addresses also name the cookie partition its requests keep and send
// (`rede/particoes_cookies.h`, "&c=..."): `partition`, or when not given that of `upstream`'s
// origin (the address the user chose); none when empty.
inline constexpr std::string_view kCookiePartitionParameter = "c";
std::string relay_url(std::string_view host, std::string_view upstream,
                      const std::optional<std::string>& referer,
                      const std::optional<std::string>& user_agent, std::optional<uint64_t> tv,
                      std::optional<std::string_view> partition = std::nullopt);

// What the relay writes for an entry it refuses (any scheme but http(s) once resolved): an
// address that opens nothing and reaches no network.
inline constexpr std::string_view kRefusedPlaylistUri = "data:,";
// A playlist's URI against the playlist's own address, read as the guard reads it
// (`rede::resolve_list_entry`, the URL standard); `kRefusedPlaylistUri` for the rest.
std::string resolve_playlist_uri(std::string_view base, std::string_view uri);

struct RelayContext {
  std::string_view host;          // relay host and port for relay addresses
  std::string_view playlist_url;  // after redirects: the base of relative URIs
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
  std::optional<uint64_t> tv;
  // Told of every upstream address written into a relay address.
  std::function<void(const std::string&)> on_relayed;
  // The television's: the cookie partition of the load, which its variants keep.
  std::string_view cookie_partition;
};

std::string relay_uri_attribute(const RelayContext& ctx, std::string_view value);
// Variants and renditions become relay addresses marked as such ("&v=1": a master in
// answer is refused); other entries are made absolute (or refused); the rest is copied.
std::string rewrite_master_playlist(const std::vector<std::string_view>& lines,
                                    const RelayContext& ctx);
// Segment, key and map URIs made absolute at their origin; a live playlist without dates
// gets them from a fixed timeline so every reload dates a segment the same way.
std::string rewrite_media_playlist(const std::vector<std::string_view>& lines,
                                   const RelayContext& ctx);

// Milliseconds since 1970 in UTC, truncated; 0 before 1970.
uint64_t unix_time_ms();
// "YYYY-MM-DDTHH:MM:SS.mmmZ"; empty outside the representable years.
std::string format_utc_millis(int64_t ms);
// The same, appended to `out`.
void append_utc_millis(std::string& out, int64_t ms);

// Number readers shared with the history: whole text only, optional leading "+".
std::optional<int64_t> parse_i64(std::string_view text);
std::optional<double> parse_f64(std::string_view text);
// Truncated toward zero and saturated; NaN gives 0.
int64_t saturating_i64(double value);
int64_t sat_add(int64_t a, int64_t b);
int64_t sat_mul(int64_t a, int64_t b);

// True when some byte is below 0x20 or is 0x7F: such values would become header lines.
bool has_control_byte(std::string_view text);

}  // namespace connect
