#pragma once
// The allocator's side of memory: handing freed memory back to the system. Bursts of many
// threads leave free pages in the allocator's per-thread arenas, which it keeps until asked.
// Any thread; it walks every arena, so call it after a burst, not often.

namespace plataforma {

void return_free_memory();

}  // namespace plataforma
