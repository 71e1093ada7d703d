#include "nucleo/controle_externo.h"

#include <sys/stat.h>

#include "plataforma/ambiente.h"
#include "plataforma/processo.h"

namespace nucleo {

bool start_gamepad_mapper(const std::filesystem::path& exe_dir) {
  if (plataforma::env_is_set("QUORV_SEM_CONTROLE") || exe_dir.empty()) return false;
  auto mapper = exe_dir / "controle" / "antimicrox" / "bin" / "antimicrox";
  auto profile = exe_dir / "controle" / "quorvex-xbox.amgp";
  struct stat st {};
  if (::stat(mapper.c_str(), &st) != 0 || ::stat(profile.c_str(), &st) != 0) return false;
  return plataforma::start_process(mapper, {"-p", profile.string(), "--hidden"});
}

}  // namespace nucleo
