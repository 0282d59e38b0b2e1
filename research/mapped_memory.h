// Zero-filled memory mapped from the system for the lean library's stream
// rings and eye image copies: blocks of hundreds of kilobytes to megabytes
// that must go back to the system when released. The C heap would keep them
// in its per-thread arenas once it has raised its mapping threshold, so that
// every terminate and initialise left the process larger.
#pragma once

#include <cstddef>

// Null when the system refuses.
void* mapped_memory_allocate(size_t size);
// Nothing for null; `size` as allocated.
void mapped_memory_release(void* memory, size_t size);
// The bytes allocated and not yet released, in the whole process (the
// leak checker of the sanitizer build does not see mappings).
size_t mapped_memory_in_use();
// For tests: allocations of a size for which `refuse` gives true fail as
// when the system refuses; null refuses nothing.
void mapped_memory_set_refusal(bool (*refuse)(size_t size));
