// Linux: crashes caught on an alternate signal stack, so that a stack
// overflow is reported too; the child leaves with _exit.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "isolation.h"
#include "ostrel/host/bridge_kinds.h"
#include "ostrel/host/fatal_signals.h"

namespace ostrel {

namespace {

VerdictBox* box = nullptr;

extern "C" void onCrash(int signal) {
    if (box->state.load() != VerdictBox::written) {
        const char* name = fatalSignalName(signal);
        std::memcpy(box->crash, name, std::min(std::strlen(name) + 1, sizeof box->crash - 1));
        box->state = VerdictBox::crashed;
    }
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void markExit() {
    if (box != nullptr) {
        box->exitCalled = 1;
    }
}

}  // namespace

std::string selfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

bool prepareCheckProcess(const std::string& program, const std::string& plugin, Sandbox& sandbox,
                         CheckProcess& process, std::string& trouble) {
    BridgeLaunch launch;
    if (!bridgeFor(plugin, program, "checking", launch, trouble)) {
        return false;
    }
    process.program = launch.program;
    process.plugin = launch.pluginPath(plugin);
    if (launch.underWine()) {
        sandbox.runUnder(launch.loader, launch.environment);
        process.memory = SharedMemory::createFile(sizeof(VerdictBox), trouble);
    } else {
        process.memory = SharedMemory::create(sizeof(VerdictBox), trouble);
    }
    return process.memory != nullptr;
}

void guardCrashes(VerdictBox& verdicts) {
    box = &verdicts;
    std::atexit(markExit);
    onFatalSignals(onCrash);
}

VerdictBox* verdictBox() { return box; }

void leaveNow() { _exit(0); }

}  // namespace ostrel
