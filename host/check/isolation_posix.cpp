// Linux: children started with posix_spawn, waited for with a deadline;
// crashes caught on an alternate signal stack, so that a stack overflow is
// reported too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "isolation.h"
#include "ostrel/host/fatal_signals.h"

// The process environment, passed unchanged to each spawned child.
extern char** environ;

namespace ostrel {

namespace {

// Stays -1 until openVerdictFile succeeds; until then every write to it fails and writeAll returns
// quietly.
int verdictFd = -1;

// Loops because write may take fewer bytes than asked; it stops at the first error or zero-length
// write, so a failed verdict file loses text instead of blocking.
void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Writes the crash line with plain write calls, then puts back the default action and raises the
// signal again. The process then ends by that same signal, so the parent's runChild sees it as
// crashed.
extern "C" void onCrash(int signal) {
    writeAll(verdictFd, "CRASH ");
    writeAll(verdictFd, fatalSignalName(signal));
    writeAll(verdictFd, "\n");
    std::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

std::string selfPath() {
    char path[4096];
    // readlink does not add a terminator, so the string is built from the returned length; on
    // failure the result is empty.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

std::string scratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

ChildEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& logFile, int timeoutSeconds) {
    // words owns the strings and argv only points into them, so words must outlive the posix_spawn
    // call.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in order: stdin reads nothing, stdout goes to the
    // truncated log, and then stderr is made a copy of stdout. If the dup came before the open,
    // stderr would not go to the log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Taken before the spawn, so the reported seconds include the time to start the child.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int failed =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return {ChildEnd::Kind::notStarted, failed, std::strerror(failed), 0.0};
    }

    // With timeoutSeconds 0 the deadline is the start time, so any child not already done at the
    // first poll is killed.
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int status = 0;
    for (;;) {
        // Polls every 2 ms without blocking. A result of 0 means the child is still running, and
        // EINTR is simply retried.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return {ChildEnd::Kind::notStarted, errno, std::strerror(errno), seconds()};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            // Reaps the killed child so that it does not stay behind as a zombie.
            waitpid(child, &status, 0);
            return {ChildEnd::Kind::timedOut, 0, "", seconds()};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Death by a signal counts as a crash, named from the signal; any other end is a normal exit
    // with its status.
    if (WIFSIGNALED(status)) {
        return {ChildEnd::Kind::crashed, WTERMSIG(status), fatalSignalName(WTERMSIG(status)),
                seconds()};
    }
    return {ChildEnd::Kind::exited, WEXITSTATUS(status), "", seconds()};
}

bool openVerdictFile(const std::string& path) {
    // Truncates any earlier verdict; the descriptor is kept for writeVerdict and the crash
    // handler.
    verdictFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return verdictFd >= 0;
}

void writeVerdict(const Verdict& verdict) {
    // Writes two lines: the outcome, then the detail. Any outcome other than pass or fail is
    // written as SKIP.
    const char* outcome = verdict.outcome == Outcome::pass   ? "PASS\n"
                          : verdict.outcome == Outcome::fail ? "FAIL\n"
                                                             : "SKIP\n";
    writeAll(verdictFd, outcome);
    writeAll(verdictFd, (verdict.detail + "\n").c_str());
}

// Needs openVerdictFile first, or the crash line has nowhere to go.
void guardCrashes() { onFatalSignals(onCrash); }

}  // namespace ostrel
