// The C++ runtime support a plug-in binary brings with it, linked into
// every plug-in and hidden inside it: free-store operators that are plain
// malloc and free and never throw, the handler for a call of a pure
// virtual operation, and the entry's export under the name "main".
//
// A plug-in links its C++ runtime in. The runtime's own operators throw
// std::bad_alloc, and its pure-virtual handler calls std::terminate; with
// either comes the exception machinery, whose emergency buffer is allocated
// when the library loads and never freed: a host that loads and unloads the
// plug-in again and again would lose it each time. Nothing in a plug-in
// throws, so these are all it needs; a failed nothrow allocation answers
// null as usual.
#include <cstdlib>
#include <new>

#include "ostrel/framework/plugin_main.h"

// Only a broken object can call a pure virtual operation; stop at once.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the C++ runtime calls
extern "C" void __cxa_pure_virtual() { std::abort(); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

#if !defined(_WIN32)
// The entry under the name hosts look for, "main", and the only name the
// library exports. (On Windows the module definition file gives the name.)
extern "C" __attribute__((visibility("default"))) AEffect* AEFFECT_CALL
exportedMain(audioMasterCallback audioMaster) noexcept __asm__("main");
AEffect* AEFFECT_CALL exportedMain(audioMasterCallback audioMaster) noexcept {
    return pluginMain(audioMaster);
}
#endif
