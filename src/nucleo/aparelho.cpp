/*
 * Keeps two facts about an installation in the data folder: its device id, and whether the last
 * run ended normally. The id is read back from disk and made anew when the stored text is
 * unusable. The marker needs both of its functions: unclean_exit_check looks for it and then
 * leaves one, remove_running_marker takes it away at a normal end. A marker found at start
 * therefore means the run before never got that far.
 */
#include "nucleo/aparelho.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace fs = std::filesystem;

namespace nucleo {

std::string device_id_from_seed(unsigned __int128 state) {
  const unsigned __int128 mul = 6364136223846793005ULL;
  const unsigned __int128 inc = 1442695040888963407ULL;
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    state = state * mul + inc;
    uint64_t h = static_cast<uint64_t>(state >> 64);
    // Digit 12 is the UUID version, fixed to 4, and digit 16 the variant: (h & 3) | 8 gives 8 to
    // 11, so an h ending in binary 10 becomes 'a'. The other digits take the low four bits of h.
    unsigned digit = i == 12   ? 4u
                     : i == 16 ? static_cast<unsigned>((h & 3) | 8)
                               : static_cast<unsigned>(h & 15);
    id += hex[digit];
    // Dashes after the 8th, 12th, 16th and 20th digits give the 8-4-4-4-12 grouping, 36 characters
    // in all.
    if (i == 7 || i == 11 || i == 15 || i == 19) id += '-';
  }
  return id;
}

std::string new_device_id() {
  // The parts are widened to 128 bits before the shifts; shifting a 64-bit address by 64 would be
  // undefined.
  unsigned __int128 t = plataforma::now_unix_nanos();
  unsigned __int128 p = static_cast<uint32_t>(::getpid());
  unsigned __int128 a = reinterpret_cast<uintptr_t>(&t);
  return device_id_from_seed(t ^ (p << 32) ^ (a << 64));
}

std::string load_or_create_device_id() {
  fs::path path = plataforma::data_folder() / "aparelho.txt";
  if (auto bytes = plataforma::read_file(path); bytes && base::is_valid_utf8(*bytes)) {
    std::string_view id = base::trim(*bytes);
    // The length is the whole test of form, so 32 digits without dashes are kept as they are.
    if (id.size() >= 32) return std::string(id);
  }
  std::string id = new_device_id();
  plataforma::write_file_atomic(path, id);
  return id;
}

bool unclean_exit_check() {
  fs::path folder = plataforma::data_folder();
  fs::path marker = folder / "app-rodando.flag";
  std::error_code ec;
  // A failed query returns file_type::none, which also differs from not_found, so ec must be clear
  // too. A link is examined itself, not its target.
  bool found = fs::symlink_status(marker, ec).type() != fs::file_type::not_found && !ec;
  if (found) {
    fs::path log = folder / "crash.log";
    std::time_t now = static_cast<std::time_t>(plataforma::now_unix_seconds());
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d/%m %H:%M:%S", &tm);
    plataforma::write_file_atomic(log,
                                  std::string("[") + stamp + "] fechamento inesperado detectado\n");
    std::fprintf(stderr,
                 "[Quorvex] fechamento inesperado detectado \xE2\x80\x94 registrado em %s\n",
                 log.c_str());
    std::fflush(stderr);
  }
  // Written after the test; written earlier, a run would find its own marker.
  plataforma::write_file_atomic(marker, "1");
  return found;
}

void remove_running_marker() {
  std::error_code ec;
  fs::remove(plataforma::data_folder() / "app-rodando.flag", ec);
}

}  // namespace nucleo

namespace nucleo {

namespace {
// The files earlier versions wrote through a "<name>.XXXXXX" temporary. Other names with
// a six-character suffix may be the user's and are left alone.
const std::vector<std::string_view> kLegacyTargets = {
    "aparelho.txt",
    "app-rodando.flag",
    "audio-pass-through.txt",
    "catalogo-extra.txt",
    "catalogo.txt",
    "connect-celulares.txt",
    "connect-id.txt",
    "crash.log",
    "destaques.txt",
    "falhas.txt",
    "favoritos-vod.txt",
    "favoritos.txt",
    "guia.json",
    "legenda-idioma.txt",
    "m3u-personalizada.txt",
    "progresso.json",
    "radios-recentes.txt",
    "radios.txt",
    "restritos.txt",
    "super-resolucao.txt",
    "ultimo-canal.txt",
    "quorvex-cas.glsl",
    "quorvex-cas-ultra.glsl",
};
}  // namespace

void remove_stale_temporaries() {
  const fs::path data = plataforma::data_folder();
  plataforma::remove_stale_temporaries(data, kLegacyTargets);
  // The on-demand caches have names of their own: there only the marked form goes.
  plataforma::remove_stale_temporaries(data / "vod", {});
  // The same list serves here because it also names the .glsl files.
  plataforma::remove_stale_temporaries(data / "shaders", kLegacyTargets);
}

}  // namespace nucleo
