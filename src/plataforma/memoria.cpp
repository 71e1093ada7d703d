/*
 * Asks glibc to release free heap memory, with zero extra padding.
 */
#include "plataforma/memoria.h"

#include <malloc.h>

namespace plataforma {

void return_free_memory() {
  ::malloc_trim(0);
}

}  // namespace plataforma
