// POSIX: the channel is descriptor 3; a fatal signal ends the bridge as that
// signal, so that the tool names the crash from how the process ended.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "ostrel/host/child_guard.h"
#include "ostrel/host/fatal_signals.h"
#include "ostrel/host/sandbox.h"

namespace ostrel::child {

namespace {

Head* marked = nullptr;

// A plug-in that calls exit() is named for it: the tool reads this mark.
void markExit(int status, void*) {
    if (marked != nullptr && marked->finished.load() == 0) {
        marked->exitCode = status;
        marked->exitCalled = 1;
    }
}

// Even where a sanitizer would catch the signal and exit with a code of
// its own. On an alternate stack, so that a stack overflow is seen too.
extern "C" void dieBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

Channel takeChannel() {
    const int fd = sandboxControl();
    return {fd, fd};
}

void guardProcess(Head& head) {
    marked = &head;
    on_exit(markExit, nullptr);
    onFatalSignals(dieBySignal);
    std::signal(SIGPIPE, SIG_IGN);
}

void guardModule(void*) {}

void leaveProcess(int code) { _exit(code); }

const char* channelLoss(Channel channel) {
    return fcntl(static_cast<int>(channel.in), F_GETFD) < 0
               ? "the plug-in closed the bridge's channel to the tool (a descriptor it does not "
                 "own)"
               : "its channel to the tool was closed";
}

}  // namespace ostrel::child
