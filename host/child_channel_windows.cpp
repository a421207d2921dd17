// Windows: the bridge's stream is a pair of pipe handles.
#include <windows.h>

#include "ostrel/host/child_protocol.h"

namespace ostrel::child {

namespace {

// Channel ends are stored as integers, and this turns one back into a pipe handle.
HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Caps one call at 0x10000000 bytes so the length fits a DWORD. The callers loop until all bytes
// have moved.
DWORD chunk(std::size_t size) {
    return size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
}

}  // namespace

// Returns the count moved, or -1 on failure. At the end of a pipe the count may be 0.
long readSome(std::intptr_t from, void* bytes, std::size_t size) {
    DWORD got = 0;
    return ReadFile(handleOf(from), bytes, chunk(size), &got, nullptr) ? static_cast<long>(got)
                                                                       : -1;
}

long writeSome(std::intptr_t to, const void* bytes, std::size_t size) {
    DWORD sent = 0;
    return WriteFile(handleOf(to), bytes, chunk(size), &sent, nullptr) ? static_cast<long>(sent)
                                                                       : -1;
}

}  // namespace ostrel::child
