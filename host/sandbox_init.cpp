// Linux: a sandbox's init, the first process of its PID namespace (a bridge
// program, or the tool, started with "--sandbox-init"). It starts the
// child in a process of its own, without capabilities and behind the
// seccomp filter; collects every process that ends in the namespace; ends
// them all, counting those that still ran, when the child ends, when they
// pass their limits, or when the tool is gone (its channel closes); and
// says so on that channel. The plug-in cannot signal or trace it: the
// kernel lets no process of a namespace kill its init, and init is not
// dumpable.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/host/sandbox.h"
#include "read_only_files.h"
#include "sandbox_linux.h"
#include "seccomp_filter.h"

namespace ostrel {

namespace {

using sandbox::InitReport;

// How often the limits are looked at, in milliseconds.
constexpr int kWatchMs = 50;

void tell(InitReport::Kind kind, std::int32_t value = 0, std::int64_t amount = 0) {
    const InitReport report{kind, value, amount};
    (void)!write(sandbox::kInitDescriptor, &report, sizeof report);
}

// The namespace's processes that still run, but init and `besides`, and
// the memory they hold, by the namespace's own /proc: each process's share
// of the pages it holds (forked processes share theirs).
struct Census {
    int running = 0;
    std::int64_t resident = 0;
};

// A process's proportional set size in bytes, where its /proc says it,
// else its resident set.
// Reads the start of /proc/PID/NAME into `text` as a C string; false when
// the process is gone or the file says nothing.
template <std::size_t N>
bool readProcess(long pid, const char* name, char (&text)[N]) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/%s", pid, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? read(fd, text, N - 1) : -1;
    if (fd >= 0) {
        close(fd);
    }
    text[got > 0 ? got : 0] = '\0';
    return got > 0;
}

std::int64_t memoryOf(long pid, const char* stat) {
    char text[1024];
    const char* pss =
        readProcess(pid, "smaps_rollup", text) ? std::strstr(text, "\nPss:") : nullptr;
    if (pss != nullptr) {
        return std::strtoll(pss + 5, nullptr, 10) * 1024;
    }
    // The 24th field of stat is the resident set, in pages.
    const char* field = stat;
    for (int k = 3; k < 24 && field != nullptr; ++k) {
        field = std::strchr(field + 1, ' ');
    }
    return field != nullptr ? std::strtoll(field + 1, nullptr, 10) * sysconf(_SC_PAGESIZE) : 0;
}

Census census(pid_t besides, bool weigh) {
    Census counted;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 1 || *end != '\0' || pid == besides) {
            continue;
        }
        char text[512];
        const char* after = readProcess(pid, "stat", text) ? std::strrchr(text, ')') : nullptr;
        if (after == nullptr || after[2] == 'Z') {
            continue;  // gone, or a zombie, which runs no more
        }
        ++counted.running;
        counted.resident += weigh ? memoryOf(pid, after + 2) : 0;
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return counted;
}

// Ends every process of the namespace (the child, if it still runs, is
// no stray) and leaves, which ends whatever was missed.
[[noreturn]] void endAll(pid_t child, bool childRuns) {
    const Census left = census(childRuns ? child : 0, false);
    tell(InitReport::strays, left.running);
    kill(-1, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(0);
}

// No capability in any namespace, now or after exec: as root in its user
// namespace the child could otherwise trace init.
bool dropCapabilities() {
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_capset, &header, none) == 0;
}

// Whether `path` is the program this process runs.
bool runsProgram(const std::string& path) {
    struct stat named {};
    struct stat own {};
    return stat(path.c_str(), &named) == 0 && stat("/proc/self/exe", &own) == 0 &&
           named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

// The child: its own session, its death with init, no capabilities, the
// filter, a limit on its tasks, and then its program, told that its parent
// is init. Where that is init's own program, already here, it runs
// without an exec, which would only load it again.
[[noreturn]] void becomeChild(std::vector<std::string> words, const sandbox::Limits& limits,
                              ChildMain childMain) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != 1) {
        _exit(127);
    }
    if (limits.processes > 0) {
        // Tasks, threads included, for a user other than root (root is not
        // held to it); init counts the processes.
        const rlim_t most = static_cast<rlim_t>(limits.processes) * 4;
        const rlimit tasks{most, most};
        setrlimit(RLIMIT_NPROC, &tasks);
    }
    std::string why;
    if (!dropCapabilities() || !refuseReachingOthers(why)) {
        tell(InitReport::missing, sandbox::seccompFilter);
    }
    if (limits.readOnlyFiles && !makeFilesReadOnly(why)) {
        std::fprintf(stderr, "sandbox: the file system could not be made read-only: %s\n",
                     why.c_str());
        _exit(126);
    }
    close(sandbox::kInitDescriptor);
    if (words.size() >= 3 && words[1] == "--sandbox") {
        words[2] = "1" + words[2].substr(words[2].find(':'));
    }
    if (runsProgram(words[0])) {
        if (const std::optional<int> code = childMain({words.begin() + 1, words.end()})) {
            std::exit(*code);
        }
    }
    std::vector<char*> argv = sandbox::pointersTo(words);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "sandbox: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// Collects what ended; answers whether the child was among it.
bool collect(pid_t child) {
    bool ended = false;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done <= 0) {
            return ended;
        }
        if (done == child) {
            tell(InitReport::ended, status);
            ended = true;
        }
    }
}

}  // namespace

int runSandboxInit(const std::vector<std::string>& args, ChildMain childMain) {
    // --sandbox-init PROCESSES MEMORY FILES -- WORDS...
    if (args.size() < 6 || args[4] != "--" || getpid() != 1) {
        std::fputs("ostrel: --sandbox-init is the first process of a sandbox, and no other\n",
                   stderr);
        return 2;
    }
    prctl(PR_SET_DUMPABLE, 0);
    const sandbox::Limits limits{std::atoi(args[1].c_str()), std::atoll(args[2].c_str()),
                                 args[3] == "read-only"};
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    sigprocmask(SIG_BLOCK, &children, nullptr);  // held for the signalfd below
    const pid_t child = fork();
    if (child == 0) {
        becomeChild({args.begin() + 5, args.end()}, limits, childMain);
    }
    // The child's control channel and memory are the child's alone.
    close(sandbox::kControlDescriptor);
    close(sandbox::kMemoryDescriptor);
    const int ended = signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
    if (child < 0 || ended < 0) {
        endAll(child, child > 0);
    }
    const bool watch = limits.processes > 0 || limits.memory > 0;
    for (;;) {
        pollfd polled[2] = {{sandbox::kInitDescriptor, POLLIN, 0}, {ended, POLLIN, 0}};
        poll(polled, 2, watch ? kWatchMs : -1);
        if ((polled[1].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            while (read(ended, &info, sizeof info) > 0) {
            }
            if (collect(child)) {
                endAll(child, false);
            }
        }
        if (polled[0].revents != 0) {
            char asked = 0;
            if (read(sandbox::kInitDescriptor, &asked, 1) != 1) {
                endAll(child, true);  // the tool is gone
            }
            tell(InitReport::running, census(child, false).running);
        }
        if (watch) {
            const Census now = census(0, limits.memory > 0);
            if (limits.processes > 0 && now.running > limits.processes) {
                tell(InitReport::tooMany, limits.processes);
                endAll(child, true);
            }
            if (limits.memory > 0 && now.resident > limits.memory) {
                tell(InitReport::tooMuch, 0, limits.memory);
                endAll(child, true);
            }
        }
    }
}

}  // namespace ostrel
