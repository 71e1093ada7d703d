/*
 * Builds the mapper and profile paths under the executable's folder and starts the mapper hidden
 * with that profile. A set switch, an empty folder or a missing file returns false before starting
 * anything.
 */
#include "nucleo/controle_externo.h"

#include <sys/stat.h>

#include "base/interruptores.h"
#include "plataforma/processo.h"

namespace nucleo {

bool start_gamepad_mapper(const std::filesystem::path& exe_dir) {
  if (base::switches().no_gamepad_mapper || exe_dir.empty()) return false;
  auto mapper = exe_dir / "controle" / "antimicrox" / "bin" / "antimicrox";
  auto profile = exe_dir / "controle" / "quorvex-xbox.amgp";
  struct stat st {};
  if (::stat(mapper.c_str(), &st) != 0 || ::stat(profile.c_str(), &st) != 0) return false;
  return plataforma::start_process(mapper, {"-p", profile.string(), "--hidden"});
}

}  // namespace nucleo
