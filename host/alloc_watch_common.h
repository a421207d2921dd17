// What the platform files of the allocation watch share: the counting that
// each wrapper does around the C library's own function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ostrel/host/alloc_watch.h"

namespace ostrel::alloc::detail {

// True when the allocation about to be made is to fail (failAllocation).
bool refuse();

// Each takes the blocks the call was given and gave back (null for none);
// realloc's old block by its address alone, taken before the call.
void countNew(void* block);   // malloc, calloc, memalign
void countFree(void* block);  // free
void countRealloc(std::uintptr_t block, std::size_t size, void* moved);

}  // namespace ostrel::alloc::detail
