#pragma once
// The player's option sets, the sharpening shader file, and the pure helpers behind the
// wrappers (the loadfile command, the address check, track labels). Pure functions, any
// thread, except `write_cas_shader`, which touches the data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "mpv/endereco_fluxo.h"
#include "mpv/player.h"

namespace mpv {

using OptionPair = std::pair<std::string, std::string>;

// The identity streams see, also the default user agent of every load.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0 Safari/537.36";

// Applied before mpv_initialize, in this order. `hwdec` and `tls_verify` come from the
// configuration.
std::vector<OptionPair> fixed_options(std::string_view hwdec, bool tls_verify);
// What every player of ours turns off: the library's scripts (each an interpreter on its own
// thread), its key bindings and its terminal.
std::vector<OptionPair> no_library_extras_options();
// `ao` is the output chosen for the run (`ao_choice`); passing through takes ALSA's device.
// The null output gets no loudness filter.
std::vector<OptionPair> build_audio_options(bool pass_through, std::string_view ao);
// The 8 pairs of a level; `shader_path` empty or absent gives empty shader texts.
std::vector<OptionPair> build_upscaling_options(
    UpscalingMode mode, const std::optional<std::filesystem::path>& shader_path);
// Everything a new player is given before mpv_initialize, in order: the fixed set, the
// sound, then the upscaling level. What follows the renderer (`renderer_options`, hwdec
// interop) is set after these.
std::vector<OptionPair> player_options(std::string_view hwdec, bool tls_verify, bool pass_through,
                                       std::string_view ao, UpscalingMode mode,
                                       const std::optional<std::filesystem::path>& shader_path);

// True for the OpenGL renderers that draw on the processor (Mesa's llvmpipe, softpipe and
// swrast, SwiftShader, Microsoft's basic renderer): the upscaling shaders cost them more
// than a frame.
bool is_software_renderer(std::string_view renderer);

// How a picture shrinks: mitchell in linear light on a GPU; plain bilinear on a software
// renderer, which draws the convolution scaler with black bands.
std::vector<OptionPair> downscaling_options(std::string_view renderer);

// The deband filter: on a GPU two passes against banding with a little grain; off on a
// software renderer, where it is a shader pass over every pixel of every picture run on the
// processor (alone it tripled the CPU of a 1080p film).
std::vector<OptionPair> deband_options(std::string_view renderer);

// What a new player is given from the renderer's name, after `player_options`: the
// downscaling, the deband filter, then the rendering path. A GPU always takes the full path
// (intermediate float picture at the source's size, dithering); a software renderer lets
// libmpv choose its single pass whenever nothing asks for more (upscaling off), which costs
// the processor half as much per picture; a level the user picks brings the full path back.
std::vector<OptionPair> renderer_options(std::string_view renderer);

// An empty "glsl-shaders" means no shader. libmpv reads that text as a list holding one empty
// path, which also keeps it off its single pass: such a pair is applied as a clear of the
// list instead (nothing to do before the player starts, whose list is empty).
bool clears_shader_list(const OptionPair& pair);

// libmpv's "hwdec": the configured value when there is one; else "no" on a software
// renderer (no GPU decoder to find, and probing CUDA and VDPAU on every load only fills the
// terminal), "auto-safe" on any other.
std::string hwdec_choice(const std::optional<std::string>& configured, std::string_view renderer);
// libmpv's "gpu-hwdec-interop" when it must be set: "no" where `hwdec_choice` chose "no" for a
// software renderer, since libmpv's render API otherwise loads every GPU interop when the
// render context is created (CUDA's and VDPAU's failing aloud); nothing when hwdec is
// configured, whose interop libmpv must still find.
std::optional<std::string> hwdec_interop_choice(const std::optional<std::string>& configured,
                                                std::string_view renderer);

// Off 0, hd 1, everything else ultra.
UpscalingMode normalise_mode(UpscalingMode mode);

// The shader text of a level (hd or ultra), its constants baked in: libmpv 0.35 drops a
// shader that declares parameters.
std::string cas_shader_text(UpscalingMode mode);
// "quorvex-cas.glsl" holds the hd level; ultra gets a file of its own, because libmpv
// caches a shader's text by path for the life of a player, so rewriting one file would
// not reach a player that already loaded it.
std::string cas_shader_file_name(UpscalingMode mode);
// Makes sure "shaders/<file of the level>" in the data folder holds the built-in text;
// an identical file is left untouched. Returns its path or the error text.
tl::expected<std::filesystem::path, std::string> write_cas_shader(UpscalingMode mode);

// True for the network schemes a stream address may use (http, https, rtmp*, rtsp*, rtp,
// udp, srt, mms*). Local files and libmpv's internal schemes are refused.
bool is_network_stream_url(std::string_view url);
// A header value holding CR, LF or any other control character is not sent.
bool is_clean_header_value(std::string_view value);

// The media library's protocols a load may open, nested opens (playlist entries, keys,
// tunnels) included: what the address's own scheme needs, so a hostile playlist can't name
// a protocol that connects by itself. `guarded`: the address is the guarded proxy's plain
// http form, which is all the load may speak. `proxy_in_environment`: https then goes
// through the user's proxy, which the library reaches through its "httpproxy" protocol.
// Empty for a scheme that is not a network stream's.
std::string protocol_whitelist(std::string_view url, bool guarded, bool proxy_in_environment);
// The same for an address already read.
std::string protocol_whitelist(const StreamAddress& address, bool guarded,
                               bool proxy_in_environment);

// The "loadfile" argument list for a load with per-file options; `protocols` non-empty
// limits the load to those (`protocol_whitelist`).
std::vector<std::string> build_loadfile_command(
    std::string_view url, std::string_view inspected_url,
    const std::optional<std::filesystem::path>& subtitle,
    const std::optional<std::string>& extra_option, bool takes_index,
    std::string_view protocols = {});
// Whether libmpv's "command-list" (as its JSON text) gives loadfile an index argument.
bool loadfile_has_index_argument(std::string_view command_list_json);

// "track-list/count": unsigned decimal, one leading "+" allowed; anything else gives 0.
size_t parse_track_count(std::optional<std::string_view> text);
std::string track_label(std::string_view kind, std::string_view id, std::string_view lang,
                        std::string_view title, std::string_view demux_h);

// A path as UTF-8 text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& p);

// Locale-independent number texts for libmpv.
std::string format_fixed(double value, int decimals);
std::optional<double> parse_double(std::optional<std::string_view> text);

}  // namespace mpv
