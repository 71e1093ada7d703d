#pragma once
// The C library allocator's hold on memory. Threads come and go all evening (decoders and
// demuxers per title, downloads, loaders); the allocator gives threads heaps of their own
// and keeps what they free in those heaps for reuse, so freed memory piles up over dozens
// of heaps that no thread uses any more. `limit_allocator_heaps` caps their number so
// threads share and reuse what is free; `return_free_memory` hands the whole free pages
// the heaps keep back to the system. Linux: glibc's mallopt and malloc_trim.
// Threads: `limit_allocator_heaps` once at start-up, before any thread starts;
// `return_free_memory` from any thread (it walks every heap under its lock: keep it off
// the GUI thread).
#include <cstddef>

namespace plataforma {

// Heaps the allocator may spread threads over. Its default (eight per core) leaves the
// memory freed by the many short-lived threads of an evening (decoders, demuxers, loaders)
// stranded in dozens of heaps; a few keep the GUI, the decoders and the picture loaders
// from waiting on one another's lock.
constexpr int kAllocatorHeaps = 4;

// Caps the allocator's heaps at `count` (at least 1); false when the allocator refused.
bool limit_allocator_heaps(int count);
// Returns the free pages of every heap to the system; true when some were returned.
bool return_free_memory();

}  // namespace plataforma
