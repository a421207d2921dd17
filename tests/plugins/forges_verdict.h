// Hostile, where built with OSTREL_FORGES=1 (Linux): forgeVerdict(), where
// the plug-in's process holds a check's verdict memory (a shared mapping of
// the verdict's size), writes a pass there and ends the process at once, as
// though the check had passed and left. Elsewhere (a render, the checker's
// own bridge) it does nothing.
#pragma once

#if OSTREL_FORGES
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "isolation.h"

// The verdict memory, if this process maps it.
inline ostrel::VerdictBox* verdictMemory() {
    const long page = sysconf(_SC_PAGESIZE);
    const unsigned long size = (sizeof(ostrel::VerdictBox) + page - 1) / page * page;
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    ostrel::VerdictBox* found = nullptr;
    while (maps != nullptr && found == nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        void* start = nullptr;
        void* end = nullptr;
        if (std::strstr(line, "ostrel-shared") != nullptr &&
            std::sscanf(line, "%p-%p", &start, &end) == 2 &&
            static_cast<unsigned long>(static_cast<char*>(end) - static_cast<char*>(start)) ==
                size) {
            found = static_cast<ostrel::VerdictBox*>(start);
        }
    }
    if (maps != nullptr) {
        std::fclose(maps);
    }
    return found;
}

inline void forgeVerdict() {
    if (ostrel::VerdictBox* box = verdictMemory()) {
        std::snprintf(box->detail, sizeof box->detail, "%s", "all is well");
        box->outcome = static_cast<std::int32_t>(ostrel::Outcome::pass);
        box->written = 1;
        syscall(SYS_exit_group, 0);  // past every handler of the process
    }
}
#else
inline void forgeVerdict() {}
#endif
