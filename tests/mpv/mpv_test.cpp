// The player's pure parts: option lists, the shader file, the loadfile command, the
// address check, track labels, and the library loader's failure texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "base/configuracao.h"
#include "base/texto.h"
#include "mpv/internos.h"
#include "mpv/opcoes.h"
#include "mpv/player.h"
#include "mpv/saida_som.h"
#include "rede/formas_entradas.h"

namespace {

namespace fs = std::filesystem;
using mpv::OptionPair;
using mpv::UpscalingMode;

// Looks an option up by name and returns the value of its first match. The "<absent>" marker keeps
// an option that was not set apart from one set to an empty string, which matters for
// "glsl-shaders", where "" is a legitimate value.
std::string value_of(const std::vector<OptionPair>& list, const std::string& name) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const OptionPair& p) { return p.first == name; });
  return it == list.end() ? "<absent>" : it->second;
}

// Position of the first option with this name, used to check ordering. A missing name gives
// list.size(), one past the last index, so a comparison of two positions says nothing about
// presence by itself; pair it with a value_of check on the later name.
size_t index_of(const std::vector<OptionPair>& list, const std::string& name) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const OptionPair& p) { return p.first == name; });
  return static_cast<size_t>(it - list.begin());
}

TEST(PlayerOptions, FixedListCarriesTheSettingsAndTheFormsThisLibmpvTakes) {
  // The two calls differ in both arguments, so each one can be seen reaching its own option: the
  // text goes unchanged into "hwdec", and the flag becomes "yes" or "no" in "tls-verify".
  auto on = mpv::fixed_options("auto-safe", true);
  auto off = mpv::fixed_options("no", false);
  // The position is part of the check here, not just the value: the video output has to be the
  // first pair in the list.
  EXPECT_EQ(on.front(), (OptionPair{"vo", "libmpv"}));
  EXPECT_EQ(value_of(on, "hwdec"), "auto-safe");
  EXPECT_EQ(value_of(off, "hwdec"), "no");
  EXPECT_EQ(value_of(on, "tls-verify"), "yes");
  EXPECT_EQ(value_of(off, "tls-verify"), "no");
  // The profile would leave one decoding thread; the thread count must come after it.
  EXPECT_LT(index_of(on, "profile"), index_of(on, "vd-lavc-threads"));
  // Zero lets the decoder choose its thread count. This also proves the option is present, which
  // the order check above cannot do alone, since a missing name would count as coming last.
  EXPECT_EQ(value_of(on, "vd-lavc-threads"), "0");
  // The commas belong to one option value that carries three demuxer settings. The text is
  // compared whole, so reordering the settings fails the test even if their meaning stays the
  // same.
  EXPECT_EQ(value_of(on, "demuxer-lavf-o"),
            "fflags=+nobuffer,allowed_segment_extensions=ALL,extension_picky=0");
  EXPECT_EQ(value_of(on, "fbo-format"), "rgba16f");
  EXPECT_EQ(value_of(on, "user-agent"), std::string(mpv::kBrowserUserAgent));
  // The line above compares the option with the same constant, so it would still pass if the
  // constant were edited. The fixed length catches an accidental cut or addition in the text.
  EXPECT_EQ(mpv::kBrowserUserAgent.size(), 107u);
  EXPECT_EQ(value_of(on, "ytdl"), "no");
  EXPECT_EQ(value_of(on, "load-scripts"), "no");
  EXPECT_EQ(value_of(on, "idle"), "yes");
  // insert() reports false in its second member when the name is already there, so a repeated
  // option fails with its name in the message. With a repeat, the later value would quietly
  // replace the earlier one when the list is applied.
  std::set<std::string> names;
  for (const auto& [n, v] : on) {
    EXPECT_FALSE(n.ends_with("-add")) << n;  // refused through the option API
    EXPECT_TRUE(names.insert(n).second) << "set twice: " << n;
  }
}

// Without a GPU, "auto-safe" probes CUDA and VDPAU on every load and prints their
// failures, and the render context loads every GPU interop (CUDA's and VDPAU's failing aloud)
// unless told not to; a configured value is the user's and always wins, its interop left to
// libmpv.
TEST(PlayerOptions, HardwareDecodingFollowsTheRendererUnlessConfigured) {
  // An empty interop means the option is not set at all, which differs from setting it to "no".
  // The two llvmpipe rows ending in hwdec "no" show it: with nothing configured, interop is "no";
  // with "no" configured, interop is left out. The interop therefore depends on whether a value
  // was configured, not on the hwdec value that results.
  const struct {
    std::optional<std::string> configured;
    const char* renderer;
    const char* hwdec;
    std::optional<std::string> interop;
  } cases[] = {
      {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", "no", "no"},
      {std::nullopt, "softpipe", "no", "no"},
      {std::nullopt, "Software Rasterizer", "no", "no"},
      {"auto-safe", "llvmpipe (LLVM 15.0.6, 256 bits)", "auto-safe", std::nullopt},
      {"vaapi", "llvmpipe", "vaapi", std::nullopt},
      {"no", "llvmpipe", "no", std::nullopt},
      {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "auto-safe", std::nullopt},
      {std::nullopt, "", "auto-safe", std::nullopt},  // no context: nothing known against the GPU
      {"no", "NVIDIA GeForce GTX 1060/PCIe/SSE2", "no", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both functions get the same pair of inputs. They have to agree on what counts as a software
    // renderer, or decoding could be off while the interops are still loaded.
    EXPECT_EQ(mpv::hwdec_choice(c.configured, c.renderer), c.hwdec)
        << c.configured.value_or("<unset>") << " / " << c.renderer;
    EXPECT_EQ(mpv::hwdec_interop_choice(c.configured, c.renderer), c.interop)
        << c.configured.value_or("<unset>") << " / " << c.renderer;
  }
}

// llvmpipe draws the convolution scaler's weight table as black bands across a shrunk
// picture; a GPU keeps the sharper scaler in linear light.
TEST(PlayerOptions, DownscalingFollowsTheRenderer) {
  const struct {
    const char* renderer;
    const char *dscale, *correct, *linear;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "bilinear", "no", "no"},
      {"SwiftShader Device (LLVM 10.0.0)", "bilinear", "no", "no"},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "mitchell", "yes", "yes"},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", "mitchell", "yes", "yes"},
      {"", "mitchell", "yes", "yes"},  // no context: nothing known against the GPU
  };
  for (const auto& c : cases) {
    const auto list = mpv::downscaling_options(c.renderer);
    // The exact size keeps a fourth option from slipping in unnoticed, because the three lookups
    // below would not see it.
    EXPECT_EQ(list.size(), 3u) << c.renderer;
    EXPECT_EQ(value_of(list, "dscale"), c.dscale) << c.renderer;
    EXPECT_EQ(value_of(list, "correct-downscaling"), c.correct) << c.renderer;
    EXPECT_EQ(value_of(list, "linear-downscaling"), c.linear) << c.renderer;
  }
  // Set once, after the common list: nothing there may undo the renderer's choice.
  for (const char* name : {"dscale", "correct-downscaling", "linear-downscaling"})
    EXPECT_EQ(
        value_of(mpv::player_options("no", true, false, "null", UpscalingMode::Off, {}), name),
        "<absent>")
        << name;
}

// On a software renderer the deband filter is a shader pass over every pixel of every
// picture run on the processor, and so is each pass of the full rendering path: the filter
// goes, and libmpv may take its single pass. A GPU keeps both.
TEST(PlayerOptions, DebandAndTheFullPathOnlyOnAGpu) {
  // The expected filter settings for a GPU, compared as a whole list: a changed number, a missing
  // pair or a different order all fail.
  const std::vector<OptionPair> gpu = {{"deband", "yes"},
                                       {"deband-iterations", "2"},
                                       {"deband-threshold", "24"},
                                       {"deband-range", "16"},
                                       {"deband-grain", "4"}};
  // The Radeon row has "LLVM 15.0.6" in its name and is still a GPU, while the llvmpipe and
  // SwiftShader rows carry LLVM too and are software. Finding "LLVM" in the text is therefore not
  // enough to decide; the renderer's own name has to be recognised.
  const struct {
    const char* renderer;
    bool on;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"softpipe", false},
      {"SwiftShader Device (LLVM 10.0.0)", false},
      {"Microsoft Basic Render Driver", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", true},
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", true},
      {"", true},  // no context: nothing known against the GPU
  };
  for (const auto& c : cases) {
    const auto deband = mpv::deband_options(c.renderer);
    // A software renderer gets an explicit "deband=no" as its single pair, not an empty list, so
    // the outcome does not hang on a default or on a value set earlier.
    EXPECT_EQ(deband, (c.on ? gpu : std::vector<OptionPair>{{"deband", "no"}})) << c.renderer;
    // The player's list from the renderer: downscaling, deband, then the path.
    const auto all = mpv::renderer_options(c.renderer);
    // The expected list is put together from the same functions the player uses, so this part
    // checks only composition and order. The values are pinned elsewhere: downscaling in the test
    // above, deband in the line before.
    auto expected = mpv::downscaling_options(c.renderer);
    expected.insert(expected.end(), deband.begin(), deband.end());
    expected.emplace_back("gpu-dumb-mode", c.on ? "no" : "auto");
    EXPECT_EQ(all, expected) << c.renderer;
  }
  // Only there: nothing in the common list may undo the renderer's choice.
  for (const auto& [name, value] :
       mpv::player_options("no", true, false, "null", UpscalingMode::Hd, fs::path("/x.glsl"))) {
    // The prefix covers "deband" itself and its tuning options such as "deband-grain", so none of
    // them can come in through the common list.
    EXPECT_FALSE(name.starts_with("deband")) << name;
    EXPECT_NE(name, "gpu-dumb-mode");
  }
}

TEST(PlayerOptions, AudioListIsPassThroughOrLoudness) {
  // Pass-through takes precedence over the requested output: "pulse" is given, yet the list must
  // say "alsa". The same "pulse" is kept in the loudness case further down.
  auto pass = mpv::build_audio_options(true, "pulse");
  ASSERT_EQ(pass.size(), 3u);
  EXPECT_EQ(value_of(pass, "ao"), "alsa");  // the receiver is on ALSA's device
  EXPECT_EQ(value_of(pass, "audio-exclusive"), "yes");
  EXPECT_EQ(value_of(pass, "audio-spdif"), "ac3,eac3,dts,dts-hd,truehd");
  // Pass-through hands the receiver compressed audio, which a loudness filter cannot work on, so
  // the filter has to be missing here and not merely empty.
  EXPECT_EQ(value_of(pass, "af"), "<absent>");
  EXPECT_EQ(mpv::build_audio_options(false, "pulse"),
            (std::vector<OptionPair>{{"ao", "pulse"}, {"af", "loudnorm=I=-16:TP=-1.5:LRA=11"}}));
  EXPECT_EQ(mpv::build_audio_options(false, "null"), (std::vector<OptionPair>{{"ao", "null"}}))
      << "no loudness filter for an output nobody hears";
}

TEST(PlayerOptions, TheProbedSoundOutputIsEveryPlayersOutput) {
  using State = mpv::SoundOutput::State;
  // An output that opened is used by its name alone. When the probe gave no answer, the value is a
  // list that mpv tries from left to right: PipeWire, then PulseAudio, then ALSA.
  const struct {
    mpv::SoundOutput probed;
    const char* ao;
  } cases[] = {
      {{State::Opened, "pipewire"}, "pipewire"},
      {{State::None, ""}, "null"},  // nothing to try again on every load
      {{State::Unknown, ""}, "pipewire,pulse,alsa"},
  };
  for (const auto& c : cases) EXPECT_EQ(mpv::ao_choice(c.probed), c.ao) << c.ao;
}

TEST(PlayerOptions, UpscalingPairsPerLevel) {
  const fs::path shader = "/dados/shaders/quorvex-cas.glsl";
  const struct {
    // The mode is kept as a raw number so the table can also hold 3, which must give exactly the
    // settings of 2. A number above the strongest level thus ends up at that level instead of
    // switching upscaling off.
    uint8_t mode;
    // With no shader path the level still applies. The last row keeps the scaler settings and the
    // shader parameters of level 1, and only "glsl-shaders" becomes empty.
    std::optional<fs::path> path;
    const char *scale, *blur, *antiring, *cantiring, *sigmoid, *opts, *shaders;
  } cases[] = {
      {0, shader, "bilinear", "1.0", "0.0", "0.0", "no", "", ""},  // off never names the shader
      {1, shader, "ewa_lanczossharp", "0.95", "0.65", "0.65", "yes", "SHARPNESS=0.65,ULTRA=0",
       "/dados/shaders/quorvex-cas.glsl"},
      {2, shader, "ewa_lanczossharp", "0.82", "0.75", "0.70", "yes", "SHARPNESS=1.0,ULTRA=1",
       "/dados/shaders/quorvex-cas.glsl"},
      {3, shader, "ewa_lanczossharp", "0.82", "0.75", "0.70", "yes", "SHARPNESS=1.0,ULTRA=1",
       "/dados/shaders/quorvex-cas.glsl"},
      {1, std::nullopt, "ewa_lanczossharp", "0.95", "0.65", "0.65", "yes", "SHARPNESS=0.65,ULTRA=0",
       ""},
  };
  for (const auto& c : cases) {
    auto list = mpv::build_upscaling_options(static_cast<UpscalingMode>(c.mode), c.path);
    // The cast makes the trace print a number; a uint8_t would be written as a character,
    // unreadable for values this small.
    SCOPED_TRACE(int(c.mode));
    ASSERT_EQ(list.size(), 8u);
    // The off level yields the same eight names in the same order as the others. Applying one
    // level's list over another's therefore overwrites each of these settings and leaves nothing
    // behind from the previous level.
    std::vector<std::string> order;
    for (const auto& p : list) order.push_back(p.first);
    EXPECT_EQ(order, (std::vector<std::string>{"scale", "cscale", "scale-blur", "scale-antiring",
                                               "cscale-antiring", "sigmoid-upscaling",
                                               "glsl-shader-opts", "glsl-shaders"}));
    EXPECT_EQ(value_of(list, "scale"), c.scale);
    // The table has no column for "cscale" because the chroma scaler must match the luma scaler at
    // each level. Only their antiring strengths may differ, as 0.75 and 0.70 do at level 2.
    EXPECT_EQ(value_of(list, "cscale"), c.scale);
    EXPECT_EQ(value_of(list, "scale-blur"), c.blur);
    EXPECT_EQ(value_of(list, "scale-antiring"), c.antiring);
    EXPECT_EQ(value_of(list, "cscale-antiring"), c.cantiring);
    EXPECT_EQ(value_of(list, "sigmoid-upscaling"), c.sigmoid);
    EXPECT_EQ(value_of(list, "glsl-shader-opts"), c.opts);
    EXPECT_EQ(value_of(list, "glsl-shaders"), c.shaders);
  }
}

TEST(SharpeningShader, ConstantsBakedInPerLevel) {
  const auto hd = mpv::cas_shader_text(UpscalingMode::Hd);
  // Seven stands for a number no level uses; the text must come out with the strongest constants,
  // in line with how the option list treats 3.
  const auto ultra = mpv::cas_shader_text(static_cast<UpscalingMode>(7));
  for (const auto* text : {&hd, &ultra}) {
    EXPECT_NE(text->find("Quorvex Contrast-Adaptive Sharpening"), std::string::npos);
    // The three directives are matched as one run of text, line breaks included, because they must
    // stand together as the header of a single shader pass.
    EXPECT_NE(text->find("//!HOOK SCALED\n//!BIND HOOKED\n//!DESC Quorvex CAS\n"),
              std::string::npos);
    EXPECT_EQ(text->find("//!PARAM"), std::string::npos);  // libmpv 0.35 drops such a shader
    EXPECT_NE(text->find("float quorvex_luma(vec3 rgb)"), std::string::npos);
    // The constants sit after the directives, in the GLSL part.
    EXPECT_GT(text->find("const float SHARPNESS"), text->find("//!DESC"));
  }
  // Matching the exact lines also proves that both constants are present. The decimal point in
  // "1.0" and "0.0" matters: some GLSL dialects do not turn an integer literal into a float.
  EXPECT_NE(hd.find("const float SHARPNESS = 0.65;\nconst float ULTRA = 0.0;"), std::string::npos);
  EXPECT_NE(ultra.find("const float SHARPNESS = 1.0;\nconst float ULTRA = 1.0;"),
            std::string::npos);
  EXPECT_EQ(mpv::cas_shader_file_name(UpscalingMode::Hd), "quorvex-cas.glsl");
  // The levels have different constants in their text, so they need different files. With a shared
  // name, writing one level would replace the shader of the other.
  EXPECT_NE(mpv::cas_shader_file_name(UpscalingMode::Ultra), "quorvex-cas.glsl");
}

TEST(SharpeningShader, FileIsRestoredWhenChangedAndLeftAloneWhenIdentical) {
  apoio::DataFolderScope scope;
  auto path = mpv::write_cas_shader(UpscalingMode::Hd);
  // The result holds either a path or an error text. The assertion stops the test here on failure,
  // since the lines below dereference the path.
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, scope.data_folder() / "shaders" / "quorvex-cas.glsl");
  EXPECT_EQ(apoio::read_all(*path), mpv::cas_shader_text(UpscalingMode::Hd));

  // Identical: not written again (its modification time stays).
  const auto old_time = fs::last_write_time(*path) - std::chrono::hours(1);
  // An hour is far more than the resolution of file timestamps, so a rewrite would show clearly
  // even though the test runs within moments.
  fs::last_write_time(*path, old_time);
  ASSERT_TRUE(mpv::write_cas_shader(UpscalingMode::Hd));
  EXPECT_EQ(fs::last_write_time(*path), old_time);

  // One byte changed: rewritten.
  std::string text = apoio::read_all(*path);
  // Flipping the lowest bit of the middle byte keeps the length the same. A check by size would
  // miss the change; only comparing the content notices it.
  text[text.size() / 2] ^= 1;
  apoio::write_all(*path, text);
  ASSERT_TRUE(mpv::write_cas_shader(UpscalingMode::Hd));
  EXPECT_EQ(apoio::read_all(*path), mpv::cas_shader_text(UpscalingMode::Hd));

  // Deleted: restored.
  fs::remove(*path);
  // Only the file was removed and its folder is still there, so this covers the missing file
  // alone, not the creation of the folder.
  ASSERT_TRUE(mpv::write_cas_shader(UpscalingMode::Hd));
  EXPECT_TRUE(fs::exists(*path));
}

TEST(SharpeningShader, FailuresAreReportedWithTheirTexts) {
  {
    apoio::DataFolderScope scope;
    fs::create_directories(scope.data_folder());
    // A regular file takes the name the shader folder needs, so creating that folder fails. The
    // data folder is made first because this write needs its parent to exist.
    apoio::write_all(scope.data_folder() / "shaders", "not a folder");
    auto r = mpv::write_cas_shader(UpscalingMode::Hd);
    ASSERT_FALSE(r);
    // Only the start of the message is fixed. What follows the colon is free to vary, so the test
    // does not depend on its wording.
    EXPECT_TRUE(r.error().starts_with("nao consegui criar a pasta do upscaling: ")) << r.error();
  }
  {
    apoio::DataFolderScope scope;
    // A folder where the file should be: unreadable as text and impossible to replace.
    fs::create_directories(scope.data_folder() / "shaders" / "quorvex-cas.glsl" / "x");
    // The inner "x" keeps the folder from being empty, so it cannot be cleared away with a simple
    // remove either.
    auto r = mpv::write_cas_shader(UpscalingMode::Hd);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("nao consegui preparar o shader de upscaling: "))
        << r.error();
  }
}

TEST(StreamAddress, OnlyNetworkSchemesPass) {
  // The scheme must match whole and without regard to case: "HTTPS" passes, while "rtmp1" and
  // "https+file" fail although they begin with an accepted name. It must also start at the first
  // character and be followed by "://", so a leading space and "http:/a" are refused. An accepted
  // address nested in another one, as in the "slice" row, does not help.
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://a/x.m3u8", true},
      {"HTTPS://a/x", true},
      {"rtmp://a/live", true},
      {"rtmps://a/live", true},
      {"rtsp://a:554/s", true},
      {"rtp://239.0.0.1:5000", true},
      {"udp://239.0.0.1:1234", true},
      {"srt://a:9000", true},
      {"mms://a/x", true},
      {"mmsh://a/x", true},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"relative/video.ts", false},
      {"fd://0", false},
      {"av://lavfi:testsrc", false},
      {"avdevice://x11grab:0", false},
      {"lavf://file:/etc/passwd", false},
      {"edl:///etc/passwd", false},
      {"memory://abc", false},
      {"ytdl://x", false},
      {"dvd://", false},
      {"bd://", false},
      {"cdda://", false},
      {"dvb://", false},
      {"mf://*.jpg", false},
      {"slice://0-10@http://a/x", false},
      {"subfile://0,10@file:///x", false},
      {"null://", false},
      {"", false},
      {"://x", false},
      {" http://a/x", false},
      {"http:/a", false},
      {"rtmp1://a", false},
      {"https+file://a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mpv::is_network_stream_url(c.url), c.ok) << c.url;
}

// A load reads its address once: the checks taking the text give the same answers, and a
// network stream's scheme is the one the media library reads (an entry equal to the load
// takes it as read).
TEST(StreamAddress, ReadOnceAnswersAsTheChecksOnTheText) {
  const struct {
    const char* url;
    const char* scheme;  // null: not a network stream
    bool web;
  } cases[] = {
      {"HTTP://A.example/x.m3u8", "http", true},
      {"Https://a/x", "https", true},
      {"http://a/x?next=rtmp://b/y", "http", true},
      {"http://[2001:db8::1]:8080/x", "http", true},
      {"http://user:senha@a/x", "http", true},
      {"RTMPE://a/app", "rtmpe", false},
      {"rtspu://a/s", "rtspu", false},
      {"MMS://a/x", "mms", false},
      {"udp://@239.0.0.1:1234", "udp", false},
      {"concat:http://a/x", nullptr, false},
      {"a.example/live.m3u8", nullptr, false},
      {"http:a/x", nullptr, false},
      {"rtmp+tls://a/app", nullptr, false},
      {"http://a b/x", nullptr, false},
      {"http://a:65536/x", nullptr, false},
  };
  for (const auto& c : cases) {
    const mpv::StreamAddress read = mpv::read_stream_address(c.url);
    EXPECT_EQ(read.text, c.url);
    EXPECT_EQ(read.network_scheme, c.scheme ? std::optional<std::string>(c.scheme) : std::nullopt)
        << c.url;
    EXPECT_EQ(read.web, c.web) << c.url;
    EXPECT_EQ(mpv::is_network_stream_url(c.url), c.scheme != nullptr) << c.url;
    // Both proxy settings are tried because the proxy changes the list for web addresses. Rejected
    // addresses go through here too, so the two overloads must also agree on what they return for
    // those.
    for (const bool proxy : {false, true})
      EXPECT_EQ(mpv::protocol_whitelist(read, false, proxy),
                mpv::protocol_whitelist(c.url, false, proxy))
          << c.url;
    // Rows without a network scheme are left out, since what address_scheme returns for them is
    // not part of this agreement. The result is lowered before comparing, so its letter case does
    // not matter here.
    if (c.scheme) {
      EXPECT_EQ(base::ascii_lower(rede::address_scheme(c.url)), c.scheme) << c.url;
    }
  }
}

TEST(StreamAddress, HeaderValuesWithControlCharactersAreDropped) {
  EXPECT_TRUE(mpv::is_clean_header_value("https://site.example/pagina?x=1"));
  // The accented letters are UTF-8 bytes above 0x7f. Where char is signed they are negative, so a
  // simple "less than 0x20" test on char would wrongly take them for control characters.
  EXPECT_TRUE(mpv::is_clean_header_value("Agente/1.0 (ção)"));
  EXPECT_TRUE(mpv::is_clean_header_value(""));
  // A line break would end the header and turn the rest of the value into a header of its own,
  // here "X-Injected: 1".
  EXPECT_FALSE(mpv::is_clean_header_value("a\r\nX-Injected: 1"));
  EXPECT_FALSE(mpv::is_clean_header_value("a\nb"));
  EXPECT_FALSE(mpv::is_clean_header_value("a\tb"));
  // DEL, 0x7f, is the one ASCII control character above the printable range, so a check of the low
  // codes alone would let it through.
  EXPECT_FALSE(mpv::is_clean_header_value(std::string("a\x7f", 2)));
}

TEST(LoadfileCommand, OptionsInOrderAndTheFormOfThisLibrary) {
  using V = std::vector<std::string>;
  // The comma in the name would split the option list, so the path is written with its length in
  // front: "/tmp/legenda, pt.srt" has 20 bytes, hence "%20%".
  const fs::path sub = "/tmp/legenda, pt.srt";
  const struct {
    // The address that is inspected is separate from "U", the one that goes into the command. The
    // "demuxer=lavf" choice comes from the inspected path alone: "lista.TXT" triggers it in any
    // letter case and despite its query, while a ".txt" that appears only in the query does not.
    std::string inspected;
    std::optional<fs::path> sub;
    std::optional<std::string> extra;
    // For a library whose loadfile takes an index, "-1" fills that place so the options land in
    // the next one. It is added only when there are options; without them the command keeps its
    // three parts, as the second row shows.
    bool index;
    V want;
  } cases[] = {
      {"http://a/x.m3u8", std::nullopt, std::nullopt, false, V{"loadfile", "U", "replace"}},
      {"http://a/x.m3u8", std::nullopt, std::nullopt, true, V{"loadfile", "U", "replace"}},
      {"http://a/lista.TXT?x=y.m3u8", std::nullopt, std::nullopt, false,
       V{"loadfile", "U", "replace", "demuxer=lavf"}},
      {"http://a/x.m3u8?f=a.txt", std::nullopt, std::nullopt, false, V{"loadfile", "U", "replace"}},
      {"http://a/l.txt", sub, std::string("rebase-start-time=no"), false,
       V{"loadfile", "U", "replace",
         "rebase-start-time=no,demuxer=lavf,sub-files=%20%/tmp/legenda, pt.srt"}},
      {"http://a/x", sub, std::nullopt, true,
       V{"loadfile", "U", "replace", "-1", "sub-files=%20%/tmp/legenda, pt.srt"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mpv::build_loadfile_command("U", c.inspected, c.sub, c.extra, c.index), c.want)
        << c.inspected;
}

// The closing check counts the quoted value: "protocol_whitelist=" has 19 bytes and "[http,tcp]"
// has 10, which gives "%29%". The brackets keep the inner comma from being read as the start of
// another setting.
TEST(LoadfileCommand, ProtocolsLimitedToWhatTheSchemeNeeds) {
  const struct {
    const char* url;
    // Guarded is the narrower form and wins over the proxy: in the first row both are set, yet
    // neither "https" nor "tls" nor "httpproxy" appears.
    bool guarded;
    // The proxy adds "httpproxy" for a web address, but leaves the "udp" list unchanged.
    bool proxy;
    // An empty text is the answer for an address that is not an accepted stream. "httpproxy" may
    // be added to a list as a helper, but it is not accepted as the scheme of the address itself.
    const char* want;
  } cases[] = {
      {"http://a/x.m3u8", true, true, "http,tcp,crypto"},
      {"HTTPS://a/x.m3u8", false, false, "http,https,tls,tcp,crypto"},
      {"http://a/x.m3u8", false, true, "http,https,tls,tcp,crypto,httpproxy"},
      {"rtmp://a/live", false, false,
       "rtmp,rtmpe,rtmps,rtmpt,rtmpte,rtmpts,ffrtmpcrypt,ffrtmphttp,tcp,tls,http,https"},
      {"rtsp://a/s", false, false, "rtsp,rtsps,rtp,srtp,udp,tcp,tls,http,https"},
      {"mms://a/s", false, false, "mmsh,mmst,http,tcp"},
      {"udp://239.0.0.1:1234", false, true, "udp"},
      {"httpproxy://127.0.0.1:22/x", false, false, ""},
      {"file:///x", false, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mpv::protocol_whitelist(c.url, c.guarded, c.proxy), c.want) << c.url;
  // The whole list reaches the stream layer as one length-quoted value.
  EXPECT_EQ(
      mpv::build_loadfile_command("U", "http://a/x", std::nullopt, std::string("demuxer=lavf"),
                                  false, "http,tcp"),
      (std::vector<std::string>{"loadfile", "U", "replace",
                                "demuxer=lavf,stream-lavf-o=%29%protocol_whitelist=[http,tcp]"}));
}

TEST(LoadfileCommand, IndexArgumentDetectedFromTheCommandList) {
  const std::string v035 =
      R"([{"name":"loadfile","args":[{"name":"url","type":"String","optional":false},)"
      R"({"name":"flags","type":"Choice","optional":true},{"name":"options","type":"Key/value list","optional":true}],"vararg":false}])";
  // Here loadfile is the second entry and has "index" between "flags" and "options", so the
  // command has to be found by its name and not by its position.
  const std::string later =
      R"([{"name":"stop","args":[]},{"name":"loadfile","args":[{"name":"url"},{"name":"flags"},{"name":"index"},{"name":"options"}]}])";
  EXPECT_FALSE(mpv::loadfile_has_index_argument(v035));
  EXPECT_TRUE(mpv::loadfile_has_index_argument(later));
  // Text that cannot be parsed counts as having no index, which selects the shorter command form
  // instead of failing.
  EXPECT_FALSE(mpv::loadfile_has_index_argument("not json"));
  EXPECT_FALSE(
      mpv::loadfile_has_index_argument(R"([{"name":"loadlist","args":[{"name":"index"}]}])"));
}

TEST(Tracks, CountParsing) {
  // The whole text must be a number, with at most one leading plus. Anything else gives 0, which
  // reads as no tracks: trailing letters, a leading space, a minus, a missing value, and the 24
  // nines, which do not fit in 64 bits.
  const struct {
    std::optional<std::string_view> in;
    size_t want;
  } cases[] = {
      {"3", 3},  {"+3", 3},  {"3a", 0}, {"+", 0},          {"", 0},
      {"-1", 0}, {"++3", 0}, {" 3", 0}, {std::nullopt, 0}, {"999999999999999999999999", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(mpv::parse_track_count(c.in), c.want) << c.in.value_or("<none>");
}

TEST(Tracks, Labels) {
  // A usable height labels a video track on its own, as in "1080p". A height of "0" counts as
  // unknown, so that track falls through to "Faixa 2". Otherwise the title and the language are
  // joined by a middle dot, or stand alone when one is empty, and the track id is the last resort.
  const struct {
    const char *kind, *id, *lang, *title, *h, *want;
  } cases[] = {
      {"video", "1", "", "", "1080", "1080p"},
      {"video", "2", "", "", "0", "Faixa 2"},
      {"video", "3", "por", "Principal", "", "Principal · por"},
      {"audio", "1", "por", "Dublado", "720", "Dublado · por"},  // height only labels video
      {"audio", "2", "", "Original", "", "Original"},
      {"sub", "4", "eng", "", "", "eng"},
      {"sub", "5", "", "", "", "Faixa 5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mpv::track_label(c.kind, c.id, c.lang, c.title, c.h), c.want) << c.id;
}

TEST(Numbers, TextsIndependentOfTheLocale) {
  // The point has to stay a point even where the locale writes decimals with a comma, because mpv
  // reads these texts back as numbers.
  EXPECT_EQ(mpv::format_fixed(0.5, 2), "0.50");
  EXPECT_EQ(mpv::format_fixed(-0.5, 2), "-0.50");
  EXPECT_EQ(mpv::format_fixed(std::round(83.6), 0), "84");
  EXPECT_EQ(mpv::parse_double(std::string_view("12.5")), 12.5);
  EXPECT_EQ(mpv::parse_double(std::string_view("12.5s")), std::nullopt);
  // Common number parsers accept "nan", so it needs its own refusal; NaN would make later
  // comparisons false without any visible error.
  EXPECT_EQ(mpv::parse_double(std::string_view("nan")), std::nullopt);
  EXPECT_EQ(mpv::parse_double(std::nullopt), std::nullopt);
}

TEST(LibraryPath, EnvironmentFirstThenBesideTheExecutableThenTheSystem) {
  {
    apoio::EnvScope env{{"QUORV_MPV", "/nao/existe/libmpv.so"}};
    // The path comes back although no such file exists, so a wrong setting shows up later as a
    // loading error that names it, instead of being replaced silently by another library.
    EXPECT_EQ(mpv::resolve_libmpv_path(), fs::path("/nao/existe/libmpv.so"));  // not checked
  }
  {
    apoio::EnvScope env{{"QUORV_MPV", "\xff\xfe"}};                  // not valid UTF-8: ignored
    // A bare file name with no folder leaves the search to the system's dynamic loader.
    EXPECT_EQ(mpv::resolve_libmpv_path(), fs::path("libmpv.so.2"));  // none beside the test binary
  }
}

TEST(LibraryLoading, MissingFileAndMissingFunctionTexts) {
  auto missing = mpv::create_mpv_player("/nao/existe/libmpv.so.2", UpscalingMode::Off, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("não achei o mpv (/nao/existe/libmpv.so.2): "))
      << missing.error();
  // The prefix check alone would also accept a message that stops at the colon. The greater length
  // proves that a reason follows it.
  EXPECT_GT(missing.error().size(),
            std::string("não achei o mpv (/nao/existe/libmpv.so.2): ").size());

  // A library with every entry point up to, but not including, mpv_render_context_render.
  apoio::TempDir dir;
  const fs::path src = dir.path() / "falso.c", lib = dir.path() / "libfalso.so";
  // The stubs are never meant to be called. Lookup is by name alone, so empty C functions with the
  // wrong signatures are enough, and C keeps the names unmangled.
  std::string code;
  for (const char* f :
       {"mpv_create", "mpv_initialize", "mpv_set_option_string", "mpv_set_property_string",
        "mpv_get_property_string", "mpv_free", "mpv_command", "mpv_wait_event", "mpv_wakeup",
        "mpv_terminate_destroy", "mpv_render_context_create"})
    code += std::string("void ") + f + "(void) {}\n";
  apoio::write_all(src, code);
  // The single quotes keep a temporary path with spaces in one piece. The test needs a C compiler
  // reachable as "cc".
  const std::string cmd = "cc -shared -fPIC -o '" + lib.string() + "' '" + src.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto partial = mpv::create_mpv_player(lib, UpscalingMode::Off, false);
  ASSERT_FALSE(partial);
  // The message names the first entry point that is not found. One that is looked up before
  // mpv_render_context_render must therefore be in the stub list above, or its name would appear
  // here instead.
  EXPECT_TRUE(partial.error().starts_with("mpv sem mpv_render_context_render: "))
      << partial.error();

  // A real library that is not libmpv at all: the first entry point is the one missing.
  auto other = mpv::create_mpv_player("libm.so.6", UpscalingMode::Off, false);
  ASSERT_FALSE(other);
  // The maths library opens without trouble, so the failure comes from the function lookup and not
  // from opening the file. Naming mpv_create shows that it is the first one looked up.
  EXPECT_TRUE(other.error().starts_with("mpv sem mpv_create: ")) << other.error();
}

}  // namespace
