// Start-up: crash hook, configuration, the gamepad mapper, then the window loop.
#include <csignal>
#include <cstdio>

#include "base/configuracao.h"
#include "base/dados.h"
#include "base/falhas.h"
#include "base/interruptores.h"
#include "janela/casca.h"
#include "janela/janela.h"
#include "montagem.h"
#include "mpv/player.h"
#include "mpv/saida_som.h"
#include "nucleo/aparelho.h"
#include "nucleo/controle_externo.h"
#include "plataforma/ambiente.h"
#include "plataforma/memoria.h"
#include "plataforma/pastas.h"
#include "plataforma/trava.h"
#include "rede/http.h"

int main() {
  // Before any thread starts: a thread keeps the heap it was given, and reads the
  // environment it was started with.
  plataforma::limit_allocator_heaps(plataforma::kAllocatorHeaps);
  plataforma::hide_no_proxy_from_media();
  rede::init_curl();
  // Two runs on one data folder would overwrite each other's files and markers: the
  // second one leaves before it reads or writes any of them.
  const auto lock_path = plataforma::data_folder() / "quorvex.lock";
  auto lock = plataforma::try_lock_file(lock_path);
  if (lock.outcome == plataforma::LockOutcome::HeldElsewhere) {
    std::fprintf(stderr, "Quorvex já está aberto com a pasta de dados %s\n",
                 lock_path.parent_path().c_str());
    return 1;
  }
  nucleo::remove_stale_temporaries();
  base::install_crash_hook();
  base::load_switches();
  // Sets the environment the audio libraries read: before any thread starts.
  mpv::quiet_audio_libraries();
  // The network servers write to sockets that peers may close at any moment.
  std::signal(SIGPIPE, SIG_IGN);
  base::load_config();
  nucleo::start_gamepad_mapper(plataforma::exe_directory());

  janela::WindowOptions options;
  options.inactive = base::switches().photo_file.has_value();
  tl::expected<void, std::string> result;
  {
    // Started by the first stream's load; stopped and waited for before the process ends.
    mpv::SoundOutputProbe sound_probe(mpv::resolve_libmpv_path());
    result = janela::run_native(options, montagem::create_app_shell);
  }

  // The last channel and the like, still on their way to the disk: written before the
  // marker says the run ended well.
  base::finish_data_file_writes();
  nucleo::remove_running_marker();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
