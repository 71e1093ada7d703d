#include "mpv/opcoes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"

namespace mpv {
namespace {

namespace fs = std::filesystem;

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (base::ascii_lower(s[i]) != base::ascii_lower(suffix[i])) return false;
  return true;
}

// The shader body; the two constants are put in front of it per level.
constexpr std::string_view kShaderBody = R"(//!HOOK SCALED
//!BIND HOOKED
//!DESC Quorvex CAS

float quorvex_luma(vec3 rgb) {
    return dot(rgb, vec3(0.2126, 0.7152, 0.0722));
}

vec4 hook() {
    vec4 centre = HOOKED_texOff(vec2(0.0, 0.0));
    vec3 c = centre.rgb;
    // Values outside the SDR range (before tone mapping) are left alone.
    if (any(lessThan(c, vec3(0.0))) || any(greaterThan(c, vec3(1.0))))
        return centre;

    float l_c = quorvex_luma(c);
    float l_n = quorvex_luma(HOOKED_texOff(vec2(0.0, -1.0)).rgb);
    float l_s = quorvex_luma(HOOKED_texOff(vec2(0.0, 1.0)).rgb);
    float l_w = quorvex_luma(HOOKED_texOff(vec2(-1.0, 0.0)).rgb);
    float l_e = quorvex_luma(HOOKED_texOff(vec2(1.0, 0.0)).rgb);
    float l_nw = quorvex_luma(HOOKED_texOff(vec2(-1.0, -1.0)).rgb);
    float l_ne = quorvex_luma(HOOKED_texOff(vec2(1.0, -1.0)).rgb);
    float l_sw = quorvex_luma(HOOKED_texOff(vec2(-1.0, 1.0)).rgb);
    float l_se = quorvex_luma(HOOKED_texOff(vec2(1.0, 1.0)).rgb);

    float mn4 = min(min(l_n, l_s), min(l_w, l_e));
    float mx4 = max(max(l_n, l_s), max(l_w, l_e));
    float mn_diag = min(min(l_nw, l_ne), min(l_sw, l_se));
    float mx_diag = max(max(l_nw, l_ne), max(l_sw, l_se));
    float mn_l = 0.5 * (mn4 + min(min(mn4, mn_diag), l_c));
    float mx_l = 0.5 * (mx4 + max(max(mx4, mx_diag), l_c));

    // Nearly flat areas (noise, compression) are not sharpened.
    float contrast = mx_l - mn_l;
    float noise_gate = smoothstep(0.015, 0.055, contrast);
    float amp = sqrt(clamp(min(mn_l, 1.0 - mx_l) / max(mx_l, 0.0001), 0.0, 1.0));

    float profile_strength = mix(0.55, 0.82, step(0.5, ULTRA));
    float peak = -1.0 / mix(8.0, 5.0, profile_strength * clamp(SHARPNESS, 0.0, 1.0));
    float wt = amp * peak * noise_gate;
    float diag_wt = mix(0.0, wt * 0.25, step(0.5, ULTRA));

    float sum_w = 1.0 + 4.0 * wt + 4.0 * diag_wt;
    float sharp_l = (l_c + (l_n + l_s + l_w + l_e) * wt + (l_nw + l_ne + l_sw + l_se) * diag_wt)
                    / max(sum_w, 0.0001);
    // Anti-halo: never leave the local range.
    sharp_l = clamp(sharp_l, mn_l, mx_l);

    return vec4(clamp(c + vec3(sharp_l - l_c), 0.0, 1.0), centre.a);
}
)";

}  // namespace

UpscalingMode normalise_mode(UpscalingMode mode) {
  auto v = static_cast<uint8_t>(mode);
  return v == 0 ? UpscalingMode::Off : v == 1 ? UpscalingMode::Hd : UpscalingMode::Ultra;
}

std::vector<OptionPair> no_library_extras_options() {
  return {
      {"input-default-bindings", "no"},
      {"terminal", "no"},
      {"ytdl", "no"},
      {"load-scripts", "no"},
      // The library's own overlays and console: our window draws its own.
      {"load-stats-overlay", "no"},
      {"load-osd-console", "no"},
      {"load-auto-profiles", "no"},
  };
}

std::vector<OptionPair> fixed_options(std::string_view hwdec, bool tls_verify) {
  std::vector<OptionPair> all = {
      {"vo", "libmpv"},
      {"hwdec", std::string(hwdec)},
      {"profile", "low-latency"},
      // The profile's frame timing from the container's rate keeps nearly every late picture
      // when the host draws slowly (software OpenGL, busy cores), and the timeline then runs
      // slower than the clock; timed from the decoded pictures, late ones are dropped. The
      // first picture of each file still takes the shortcut (the player's on_load hook).
      {"video-latency-hacks", "no"},
      // The profile decodes on one thread, which stutters on 1080p without a GPU decoder.
      {"vd-lavc-threads", "0"},
      {"cache", "yes"},
      {"demuxer-max-bytes", "64MiB"},
      {"network-timeout", "20"},
      {"user-agent", std::string(kBrowserUserAgent)},
      {"http-header-fields", "Accept: */*"},
      // Set whole (the "-add" form is refused through the option API); the first entry is
      // what the low-latency profile puts there. Segments with odd extensions must play.
      {"demuxer-lavf-o", "fflags=+nobuffer,allowed_segment_extensions=ALL,extension_picky=0"},
      {"tls-verify", tls_verify ? "yes" : "no"},
      {"keep-open", "no"},
      {"idle", "yes"},
      {"osc", "no"},
  };
  for (auto& p : no_library_extras_options()) all.push_back(std::move(p));
  const std::vector<OptionPair> rendering = {
      // A float format the OpenGL renderer knows; an unknown name drops it to dumb mode.
      {"fbo-format", "rgba16f"},
      {"dither-depth", "auto"},
  };
  all.insert(all.end(), rendering.begin(), rendering.end());
  return all;
}

std::vector<OptionPair> build_audio_options(bool pass_through, std::string_view ao) {
  if (pass_through)
    // ALSA opens the device exclusively, so compressed formats reach the receiver untouched.
    return {
        {"ao", "alsa"}, {"audio-exclusive", "yes"}, {"audio-spdif", "ac3,eac3,dts,dts-hd,truehd"}};
  // Nobody hears the null output, and the loudness filter works at 192 kHz: on a slow
  // computer it alone held the timeline under real time.
  if (ao == "null") return {{"ao", "null"}};
  return {{"ao", std::string(ao)}, {"af", "loudnorm=I=-16:TP=-1.5:LRA=11"}};
}

std::vector<OptionPair> build_upscaling_options(UpscalingMode mode,
                                                const std::optional<fs::path>& shader_path) {
  mode = normalise_mode(mode);
  std::string shader;
  if (mode != UpscalingMode::Off && shader_path && !shader_path->empty())
    shader = path_text(*shader_path);
  switch (mode) {
    case UpscalingMode::Off:
      return {{"scale", "bilinear"},     {"cscale", "bilinear"},     {"scale-blur", "1.0"},
              {"scale-antiring", "0.0"}, {"cscale-antiring", "0.0"}, {"sigmoid-upscaling", "no"},
              {"glsl-shader-opts", ""},  {"glsl-shaders", ""}};
    case UpscalingMode::Hd:
      return {{"scale", "ewa_lanczossharp"},
              {"cscale", "ewa_lanczossharp"},
              {"scale-blur", "0.95"},
              {"scale-antiring", "0.65"},
              {"cscale-antiring", "0.65"},
              {"sigmoid-upscaling", "yes"},
              {"glsl-shader-opts", "SHARPNESS=0.65,ULTRA=0"},
              {"glsl-shaders", shader}};
    case UpscalingMode::Ultra:
      break;
  }
  return {{"scale", "ewa_lanczossharp"},
          {"cscale", "ewa_lanczossharp"},
          {"scale-blur", "0.82"},
          {"scale-antiring", "0.75"},
          {"cscale-antiring", "0.70"},
          {"sigmoid-upscaling", "yes"},
          {"glsl-shader-opts", "SHARPNESS=1.0,ULTRA=1"},
          {"glsl-shaders", shader}};
}

std::vector<OptionPair> player_options(std::string_view hwdec, bool tls_verify, bool pass_through,
                                       std::string_view ao, UpscalingMode mode,
                                       const std::optional<fs::path>& shader_path) {
  auto all = fixed_options(hwdec, tls_verify);
  for (auto& p : build_audio_options(pass_through, ao)) all.push_back(std::move(p));
  for (auto& p : build_upscaling_options(mode, shader_path)) all.push_back(std::move(p));
  return all;
}

std::string cas_shader_text(UpscalingMode mode) {
  const bool ultra = normalise_mode(mode) == UpscalingMode::Ultra;
  std::string text =
      "// Quorvex Contrast-Adaptive Sharpening\n"
      "// Realça a nitidez só onde há contraste suficiente, mantém cada pixel dentro do\n"
      "// intervalo local (sem halos) e mexe apenas na luminância. Roda depois do\n"
      "// redimensionamento do mpv, antes do gerenciamento de cores.\n";
  text += ultra ? "// Nível Ultra: intensidade 1.0, com amostragem diagonal.\n\n"
                : "// Nível HD: intensidade 0.65, sem amostragem diagonal.\n\n";
  std::string_view body = kShaderBody;
  // Directives first, then the constants, then the code.
  size_t code = body.find("\n\n") + 2;
  text += body.substr(0, code);
  text += ultra ? "const float SHARPNESS = 1.0;\nconst float ULTRA = 1.0;\n\n"
                : "const float SHARPNESS = 0.65;\nconst float ULTRA = 0.0;\n\n";
  text += body.substr(code);
  return text;
}

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view mark :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render"})
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

std::vector<OptionPair> downscaling_options(std::string_view renderer) {
  // llvmpipe samples the convolution scaler's weight table badly: black bands at its row
  // fractions whenever a picture shrinks, as each half of the two screens does.
  if (is_software_renderer(renderer))
    return {{"correct-downscaling", "no"}, {"linear-downscaling", "no"}, {"dscale", "bilinear"}};
  return {{"correct-downscaling", "yes"}, {"linear-downscaling", "yes"}, {"dscale", "mitchell"}};
}

std::vector<OptionPair> deband_options(std::string_view renderer) {
  if (is_software_renderer(renderer)) return {{"deband", "no"}};
  return {{"deband", "yes"},
          {"deband-iterations", "2"},
          {"deband-threshold", "24"},
          {"deband-range", "16"},
          {"deband-grain", "4"}};
}

std::vector<OptionPair> renderer_options(std::string_view renderer) {
  auto all = downscaling_options(renderer);
  for (auto& p : deband_options(renderer)) all.push_back(std::move(p));
  all.emplace_back("gpu-dumb-mode", is_software_renderer(renderer) ? "auto" : "no");
  return all;
}

bool clears_shader_list(const OptionPair& pair) {
  return pair.first == "glsl-shaders" && pair.second.empty();
}

std::string hwdec_choice(const std::optional<std::string>& configured, std::string_view renderer) {
  if (configured) return *configured;
  return is_software_renderer(renderer) ? "no" : "auto-safe";
}

std::optional<std::string> hwdec_interop_choice(const std::optional<std::string>& configured,
                                                std::string_view renderer) {
  if (configured || !is_software_renderer(renderer)) return std::nullopt;
  return "no";
}

std::string cas_shader_file_name(UpscalingMode mode) {
  return normalise_mode(mode) == UpscalingMode::Ultra ? "quorvex-cas-ultra.glsl"
                                                      : "quorvex-cas.glsl";
}

tl::expected<fs::path, std::string> write_cas_shader(UpscalingMode mode) {
  const fs::path folder = plataforma::data_folder() / "shaders";
  // Private like everything else the program keeps in its data folder.
  errno = 0;
  if (!plataforma::make_private_folder(folder)) {
    const int err = errno && errno != EEXIST ? errno : ENOTDIR;
    return tl::unexpected("nao consegui criar a pasta do upscaling: " +
                          std::make_error_code(static_cast<std::errc>(err)).message());
  }
  const fs::path file = folder / cas_shader_file_name(mode);
  const std::string text = cas_shader_text(mode);
  if (auto old = plataforma::read_file(file); old && *old == text) return file;
  // Written whole under a temporary name, so libmpv never reads half a shader.
  errno = 0;
  if (!plataforma::write_file_atomic(file, text)) {
    int err = errno ? errno : EIO;
    return tl::unexpected("nao consegui preparar o shader de upscaling: " +
                          std::make_error_code(static_cast<std::errc>(err)).message());
  }
  return file;
}

bool is_network_stream_url(std::string_view url) {
  return read_stream_address(url).network_scheme.has_value();
}

bool is_clean_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

std::string protocol_whitelist(std::string_view url, bool guarded, bool proxy_in_environment) {
  // A guarded load's list doesn't depend on its address: it isn't read.
  return protocol_whitelist(guarded ? StreamAddress{} : read_stream_address(url), guarded,
                            proxy_in_environment);
}

std::string protocol_whitelist(const StreamAddress& address, bool guarded,
                               bool proxy_in_environment) {
  if (guarded) return "http,tcp,crypto";
  if (!address.network_scheme) return {};
  const std::string& scheme = *address.network_scheme;
  // "crypto" wraps the AES-128 segments of HLS; https through a proxy opens a CONNECT
  // tunnel with "httpproxy", which connects wherever its address says.
  if (scheme == "http" || scheme == "https")
    return proxy_in_environment ? "http,https,tls,tcp,crypto,httpproxy"
                                : "http,https,tls,tcp,crypto";
  if (scheme.starts_with("rtmp"))
    return "rtmp,rtmpe,rtmps,rtmpt,rtmpte,rtmpts,ffrtmpcrypt,ffrtmphttp,tcp,tls,http,https";
  if (scheme.starts_with("rtsp")) return "rtsp,rtsps,rtp,srtp,udp,tcp,tls,http,https";
  // libmpv opens "mms://" as "mmsh://".
  if (scheme.starts_with("mms")) return "mmsh,mmst,http,tcp";
  if (scheme == "rtp") return "rtp,srtp,udp";
  return scheme;  // udp, srt
}

std::vector<std::string> build_loadfile_command(std::string_view url,
                                                std::string_view inspected_url,
                                                const std::optional<fs::path>& subtitle,
                                                const std::optional<std::string>& extra_option,
                                                bool takes_index, std::string_view protocols) {
  std::vector<std::string> options;
  if (extra_option) options.push_back(*extra_option);
  if (!protocols.empty()) {
    // Given to the stream layer, which passes its options on to the demuxer's nested opens.
    const std::string value = "protocol_whitelist=[" + std::string(protocols) + "]";
    options.push_back("stream-lavf-o=%" + std::to_string(value.size()) + "%" + value);
  }
  std::string_view path_part = inspected_url.substr(0, inspected_url.find('?'));
  // A ".txt" playlist is HLS in disguise; force libavformat (which probes it as HLS) rather
  // than the HLS demuxer itself, which would also capture the subtitle files.
  if (ends_with_ascii_nocase(path_part, ".txt")) options.push_back("demuxer=lavf");
  if (subtitle) {
    std::string p = path_text(*subtitle);
    // libmpv's length-prefixed quoting: commas in the path need no escaping.
    options.push_back("sub-files=%" + std::to_string(p.size()) + "%" + p);
  }
  std::vector<std::string> cmd = {"loadfile", std::string(url), "replace"};
  if (options.empty()) return cmd;
  std::string joined;
  for (const auto& o : options) {
    if (!joined.empty()) joined += ',';
    joined += o;
  }
  if (takes_index) cmd.push_back("-1");
  cmd.push_back(std::move(joined));
  return cmd;
}

bool loadfile_has_index_argument(std::string_view command_list_json) {
  auto doc = nlohmann::json::parse(command_list_json, nullptr, false);
  if (!doc.is_array()) return false;
  for (const auto& cmd : doc) {
    if (!cmd.is_object() || cmd.value("name", "") != "loadfile") continue;
    auto args = cmd.find("args");
    if (args == cmd.end() || !args->is_array()) return false;
    for (const auto& a : *args)
      if (a.is_object() && a.value("name", "") == "index") return true;
    return false;
  }
  return false;
}

size_t parse_track_count(std::optional<std::string_view> text) {
  if (!text) return 0;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  size_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

std::string track_label(std::string_view kind, std::string_view id, std::string_view lang,
                        std::string_view title, std::string_view demux_h) {
  if (kind == "video" && !demux_h.empty() && demux_h != "0") return std::string(demux_h) + "p";
  if (!title.empty() && !lang.empty()) return std::string(title) + " · " + std::string(lang);
  if (!title.empty()) return std::string(title);
  if (!lang.empty()) return std::string(lang);
  return "Faixa " + std::string(id);
}

std::string path_text(const fs::path& p) {
  return base::utf8_sanitize(p.native());
}

std::string format_fixed(double value, int decimals) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::optional<double> parse_double(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

}  // namespace mpv
