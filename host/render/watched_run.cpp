#include "watched_run.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "ostrel/host/fatal_signals.h"

namespace ostrel {

namespace {

Watch* shared = nullptr;  // for the parent's signal handler
pid_t child = 0;

// The parent stopped by a signal: the child follows (it dies with its
// parent), and a named stand-in for the output goes.
extern "C" void stopWatched(int signal) {
    if (child > 0) {
        kill(child, SIGKILL);
    }
    if (shared != nullptr && shared->pending[0] != '\0') {
        unlink(shared->pending);
    }
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// In the child: a fatal signal ends it as the signal, so that the parent
// names the crash, even where a sanitizer would otherwise catch the signal
// and exit with a code of its own. On an alternate stack, so that a stack
// overflow is seen too.
extern "C" void dieBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// A signal the user sent is passed on; one ignored (nohup) stays ignored.
void passOn(int signal) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (old.sa_handler != SIG_IGN) {
        std::signal(signal, stopWatched);
    }
}

std::string where(const Watch& watch) {
    switch (watch.phase.load()) {
    case Watch::loading: return "while its library was loaded";
    case Watch::creating: return "in its entry, creating the instance";
    case Watch::configuring: return "while it was set up";
    case Watch::processing: {
        const long long block = watch.block.load();
        const long long frames = watch.blockFrames.load();
        return "in processing block " + std::to_string(block) + " (frames " +
               std::to_string(block * frames) + " to " + std::to_string((block + 1) * frames - 1) +
               ")";
    }
    default: return "while the output was written";
    }
}

}  // namespace

bool runWatched(const std::function<bool(Watch& watch, std::string& error)>& work,
                int timeoutSeconds, std::string& error) {
    void* memory =
        mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        error =
            std::string("cannot share memory with the rendering process: ") + std::strerror(errno);
        return false;
    }
    Watch* watch = new (memory) Watch;
    std::fflush(nullptr);
    child = fork();
    if (child < 0) {
        error = std::string("cannot start the rendering process: ") + std::strerror(errno);
        munmap(memory, sizeof(Watch));
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a renderer killed takes its work along
        onFatalSignals(dieBySignal);
        std::string failure;
        const bool ok = work(*watch, failure);
        if (ok) {
            watch->phase = Watch::done;
        } else {
            std::snprintf(watch->error, sizeof watch->error, "%s", failure.c_str());
        }
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }

    shared = watch;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        passOn(signal);
    }
    auto lastChange = std::chrono::steady_clock::now();
    int lastPhase = -1;
    long long lastBlock = -2;
    int status = 0;
    bool timedOut = false;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (watch->phase != lastPhase || watch->block != lastBlock) {
            lastPhase = watch->phase;
            lastBlock = watch->block;
            lastChange = now;
        } else if (timeoutSeconds > 0 && lastPhase != Watch::writing &&
                   now - lastChange > std::chrono::seconds(timeoutSeconds)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool ok = false;
    if (timedOut) {
        error = "the plug-in hung " + where(*watch) + ": no progress for " +
                std::to_string(timeoutSeconds) + " s; nothing was written";
    } else if (WIFSIGNALED(status)) {
        error = std::string("the plug-in crashed (") + fatalSignalName(WTERMSIG(status)) + ") " +
                where(*watch) + "; nothing was written";
    } else if (WEXITSTATUS(status) == 0 && watch->phase == Watch::done) {
        ok = true;
    } else if (watch->error[0] != '\0') {
        error = watch->error;
    } else {
        error = "the plug-in ended the process with exit(" + std::to_string(WEXITSTATUS(status)) +
                ") " + where(*watch) + "; nothing was written";
    }
    if (!ok && watch->pending[0] != '\0') {
        unlink(watch->pending);
    }
    shared = nullptr;
    child = 0;
    munmap(memory, sizeof(Watch));
    return ok;
}

}  // namespace ostrel
