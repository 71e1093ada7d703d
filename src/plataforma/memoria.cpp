#include "plataforma/memoria.h"

#include <malloc.h>

#include <algorithm>

namespace plataforma {

bool limit_allocator_heaps(int count) {
  return mallopt(M_ARENA_MAX, std::max(count, 1)) == 1;
}

bool return_free_memory() {
  return malloc_trim(0) == 1;
}

}  // namespace plataforma
