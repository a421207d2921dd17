// Windows: a check's process is this program, in a job object of its own.
#include <windows.h>

#include <string>

#include "isolation.h"
#include "ostrel/host/wide.h"

namespace ostrel {

std::string selfPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return narrow(path);
}

bool prepareCheckProcess(const std::string& program, const std::string& plugin, bool, Sandbox&,
                         CheckProcess& process, std::string& trouble) {
    process.program = program;
    process.plugin = plugin;
    process.memory = SharedMemory::create(sizeof(VerdictBox), trouble);
    return process.memory != nullptr;
}

}  // namespace ostrel
