// What the platform files of the allocation watch share: the counting that
// each wrapper does around the C library's own function.
#pragma once

#include <cstddef>

#include "alloc_watch.h"

namespace ostrel::alloc::detail {

// True when the allocation about to be made is to fail (failAllocation).
bool refuse();

// Each takes whether a block was there, before and after the call.
void countNew(bool allocated);  // malloc, calloc, memalign
void countFree(bool freed);     // free
void countRealloc(bool hadBlock, std::size_t size, bool moved);

}  // namespace ostrel::alloc::detail
