// Built by bench/ritmo_ao_vivo.py and given to the player as its libmpv file: every entry
// point is libmpv's own (this library depends on it), except mpv_create, which also gives
// each new player an IPC socket (RITMO_IPC_DIR/N) the benchmark reads the position from.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct mpv_handle mpv_handle;
int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data);

mpv_handle *mpv_create(void) {
  static atomic_int count;
  // libmpv is already loaded as this library's dependency.
  void *mpv = dlopen("libmpv.so.2", RTLD_NOW | RTLD_NOLOAD);
  mpv_handle *(*real)(void) = mpv ? (mpv_handle * (*)(void)) dlsym(mpv, "mpv_create") : NULL;
  mpv_handle *h = real ? real() : NULL;
  const char *dir = getenv("RITMO_IPC_DIR");
  if (h && dir) {
    char path[512];
    snprintf(path, sizeof path, "%s/%d", dir, atomic_fetch_add(&count, 1));
    mpv_set_option_string(h, "input-ipc-server", path);
  }
  return h;
}
