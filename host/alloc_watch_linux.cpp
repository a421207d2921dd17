// Linux: the malloc family of the whole process, wrapped. Definitions in the
// executable take precedence over the C library's for every module,
// including plug-ins loaded later.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "alloc_watch_common.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define OSTREL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED 1
#endif

namespace ostrel::alloc {

void watchModule(void*) {}
std::int64_t heapBlocks() { return processCounts().live; }

#if defined(OSTREL_SANITIZED)
bool available() { return false; }
#else
// A tool such as valgrind may put its own allocator in place of these
// wrappers; then a probe allocation goes uncounted.
bool available() {
    const std::int64_t before = threadCounts().events;
    void* volatile probe = std::malloc(1);
    std::free(probe);
    return threadCounts().events != before;
}
#endif

}  // namespace ostrel::alloc

#if !defined(OSTREL_SANITIZED)

using namespace ostrel::alloc::detail;

extern "C" {
// The C library's own allocator, by the names it exports for wrappers.
// NOLINTBEGIN(bugprone-reserved-identifier)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
// NOLINTEND(bugprone-reserved-identifier)

void* malloc(std::size_t size) {
    if (refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = __libc_malloc(size);
    countNew(block);
    return block;
}

void* calloc(std::size_t n, std::size_t size) {
    if (refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = __libc_calloc(n, size);
    countNew(block);
    return block;
}

void* realloc(void* block, std::size_t size) {
    if (size != 0 && refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    // The old block's address, taken before the call that may free it.
    const auto old = reinterpret_cast<std::uintptr_t>(block);
    void* moved = __libc_realloc(block, size);
    countRealloc(old, size, moved);
    return moved;
}

void free(void* block) {
    countFree(block);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
    if (refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = __libc_memalign(alignment, size);
    countNew(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* block = memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}
}

#endif
