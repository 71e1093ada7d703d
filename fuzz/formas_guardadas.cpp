// The guard's playlist rewriting: an HLS playlist keeps its lines, and every entry line of
// the result is in the guard's own form; a DASH manifest and the guarded paths are read
// without fault whatever they hold.
#include <string>
#include <string_view>

#include "base/texto.h"
#include "catalogo/formas_guardadas.h"
#include "comum.h"

namespace {

constexpr std::string_view kGuard = "127.0.0.1:7000";
constexpr std::string_view kGuarded = "http://127.0.0.1:7000/g/";

size_t line_ends(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const std::string base = "http://10.0.0.9/live/index.m3u8";
  (void)catalogo::list_kind(in, in);
  (void)catalogo::address_of_guarded_path(in);

  const std::string hls = catalogo::rewrite_hls_playlist(in, base, kGuard);
  fuzz::check(line_ends(hls) == line_ends(in), "the playlist's lines changed in number");
  for (std::string_view line : base::split_lines(hls)) {
    line = base::trim(line);
    if (line.empty() || line.front() == '#') continue;
    fuzz::check(line.starts_with(kGuarded), "an entry outside the guard's form");
  }

  (void)catalogo::rewrite_dash_manifest(in, "http://10.0.0.9/dash/m.mpd", kGuard);
  return 0;
}
