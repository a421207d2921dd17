// Linux: the child is started with posix_spawn in a session of its own,
// with the null device, a pipe and the descriptors it is given, and nothing
// else. The tool is the subreaper of everything below it, and the child of
// everything below the child, so that a process the plug-in starts can be
// found by its parents and ended, whoever it was reparented to.
#include <dirent.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "ostrel/host/fatal_signals.h"
#include "ostrel/host/sandbox.h"
#include "sandbox_common.h"
#include "sandbox_linux.h"
#include "seccomp_filter.h"

extern char** environ;

namespace ostrel {

namespace {

// The children the tool started as sandboxes and has not collected yet.
// Any other child of the tool is an orphan of some sandbox's tree, which
// the tool adopted as their subreaper.
std::mutex rootsMutex;
std::set<pid_t>& roots() {
    static std::set<pid_t> started;
    return started;
}
// Sessions of the tool's own helpers.
std::set<pid_t>& keptSessions() {
    static std::set<pid_t> kept;
    return kept;
}

using sandbox::errnoText;
using sandbox::kControlDescriptor;
using sandbox::kFirstUnused;
using sandbox::kMemoryDescriptor;
using sandbox::movedHigh;

// Every process's parent and session, from /proc.
struct Lineage {
    pid_t parent;
    pid_t session;
    bool dead;  // a zombie, waiting to be collected
};
bool lineageOf(long pid, Lineage& lineage) {
    char path[64], stat[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0) {
        return false;
    }
    stat[got] = '\0';
    // "pid (name) state ppid pgrp session ...": the name may hold
    // anything, so the fields are read after its last parenthesis.
    const char* after = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0, group = 0, session = 0;
    if (after == nullptr ||
        std::sscanf(after + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) {
        return false;
    }
    lineage = {static_cast<pid_t>(parent), static_cast<pid_t>(session), state == 'Z'};
    return true;
}

std::map<pid_t, Lineage> lineageOfAll() {
    std::map<pid_t, Lineage> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return all;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        Lineage lineage{};
        if (pid > 0 && *end == '\0' && lineageOf(pid, lineage)) {
            all[static_cast<pid_t>(pid)] = lineage;
        }
    }
    closedir(proc);
    return all;
}

// Whether the tool is the subreaper of what it starts (an emulator may not
// let it be).
std::atomic<bool> subreaper{false};

// The children of every thread of `pid`, as the kernel lists them; false
// where it does not (a kernel built without the lists).
bool childrenOf(pid_t pid, std::vector<pid_t>& children) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return false;
    }
    bool listed = true;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = tasks + "/" + entry->d_name + "/children";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            listed = false;
            break;
        }
        char text[4096];
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got < 0 || got == static_cast<ssize_t>(sizeof text - 1)) {
            listed = false;  // (so many children: the whole scan counts them)
            break;
        }
        text[got] = '\0';
        for (char* at = text; *at != '\0';) {
            char* end = nullptr;
            const long child = std::strtol(at, &end, 10);
            if (end == at) {
                break;
            }
            children.push_back(static_cast<pid_t>(child));
            at = end;
        }
    }
    closedir(folder);
    return listed;
}

// Where the tool is their subreaper, whatever the sandbox of `process`
// started is below that process, or a child of the tool: with neither,
// nothing of it runs, and no other process need be looked at. Called with
// rootsMutex held.
bool nothingBelow(pid_t process) {
    std::vector<pid_t> theirs, ours;
    if (!subreaper || !childrenOf(process, theirs) || !theirs.empty() ||
        !childrenOf(getpid(), ours)) {
        return false;
    }
    return std::all_of(ours.begin(), ours.end(), [](pid_t pid) { return roots().count(pid) != 0; });
}

// The tool shares its process with a program of someone else's.
std::atomic<bool> shared{false};

void becomeSubreaper() {
    if (shared) {
        return;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        int is = 0;
        subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 &&
                    prctl(PR_GET_CHILD_SUBREAPER, &is) == 0 && is == 1;
    });
}

// Whether `pid` is an orphan of some sandbox's tree that the tool (`self`)
// adopted as their subreaper: its child, but no sandbox or helper it
// started. Called with rootsMutex held.
bool adoptedOrphan(pid_t pid, const Lineage& lineage, pid_t self) {
    return subreaper && lineage.parent == self && roots().count(pid) == 0 &&
           keptSessions().count(lineage.session) == 0;
}

// An orphan that ended stays a zombie until the tool, its parent, collects
// it, and wine's server takes a zombie for a process that still runs: it
// looks again at growing intervals, for half a second, and holds its
// session's end (the tool's exit) until it sees the process gone. Wine
// leaves one such orphan as each session starts (the start of wineboot,
// which the tools leave out). So while the tool waits on a sandbox outside
// namespaces, it collects the orphans that ended, each slice; the
// sandboxes and helpers it started are left to those who wait for them.
void collectEndedOrphans() {
    siginfo_t info{};
    if (!subreaper || waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return;  // no child has ended
    }
    std::lock_guard<std::mutex> lock(rootsMutex);
    const pid_t self = getpid();
    std::vector<pid_t> children;
    childrenOf(self, children);
    for (pid_t pid : children) {
        Lineage lineage{};
        if (lineageOf(pid, lineage) && lineage.dead && adoptedOrphan(pid, lineage, self)) {
            waitpid(pid, nullptr, WNOHANG);
        }
    }
}

// With no child left at all, nothing the sandbox started can still run:
// as their subreaper, the tool would be its parent.
bool nothingLeft() {
    siginfo_t info{};
    return subreaper && waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

// What the sandbox of `session` started that still runs, with all below
// it: its session's processes but the child, and, where the tool is their
// subreaper, every child of the tool that is no sandbox of its own.
// Orphans come to the tool; the session catches those that went elsewhere
// (where the tool cannot be a subreaper, as under an emulator, or shares
// its process). Called with rootsMutex held.
std::set<pid_t> straysOf(pid_t session, const std::map<pid_t, Lineage>& all) {
    const pid_t self = getpid();
    std::set<pid_t> strays;
    for (const auto& [pid, lineage] : all) {
        if (adoptedOrphan(pid, lineage, self) ||
            (lineage.session == session && pid != session && !lineage.dead)) {
            strays.insert(pid);
        }
    }
    for (bool grew = !strays.empty(); grew;) {
        grew = false;
        for (const auto& [pid, lineage] : all) {
            if (strays.count(lineage.parent) != 0 && strays.insert(pid).second) {
                grew = true;
            }
        }
    }
    return strays;
}

// Ends every stray of the sandbox of `session` until none is left; answers
// how many there were.
int endOrphans(pid_t session) {
    const pid_t self = getpid();
    std::set<pid_t> seen;
    for (int round = 0; round < 1000 && !(round == 0 && nothingLeft()); ++round) {
        std::lock_guard<std::mutex> lock(rootsMutex);
        const std::map<pid_t, Lineage> all = lineageOfAll();
        const std::set<pid_t> doomed = straysOf(session, all);
        if (doomed.empty()) {
            break;
        }
        for (pid_t pid : doomed) {
            kill(pid, SIGKILL);
            if (!all.at(pid).dead) {  // one that had ended by itself ran no more
                seen.insert(pid);
            }
        }
        // Ours are collected now; the others become ours as their parents
        // die (or init's), and the next round looks again.
        for (pid_t pid : doomed) {
            if (all.at(pid).parent == self) {
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        }
        if (round > 0) {
            usleep(1000);  // what others collect takes a moment to leave /proc
        }
    }
    return static_cast<int>(seen.size());
}

ChildEnd endOf(int status) {
    if (WIFSIGNALED(status)) {
        return {ChildEnd::Kind::crashed, WTERMSIG(status), fatalSignalName(WTERMSIG(status))};
    }
    return {ChildEnd::Kind::exited, WEXITSTATUS(status), ""};
}

}  // namespace

bool isCrash(const ChildEnd& end) {
    if (end.kind != ChildEnd::Kind::crashed) {
        return false;
    }
    switch (end.code) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP: return true;
    default: return false;
    }
}

// ---- the tool's side ------------------------------------------------------------------

Sandbox::Sandbox() = default;

Sandbox::~Sandbox() { end(); }

void Sandbox::runUnder(const std::string& program, const std::vector<std::string>& variables) {
    loader = program;
    environment = variables;
}

namespace {

// A pipe or socket pair whose ends sit above the numbers a child gets,
// close-on-exec; `socket` makes one end-to-end stream of the two.
bool makeEnds(int ends[2], bool socket) {
    const int made =
        socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC);
    if (made != 0) {
        return false;
    }
    ends[0] = movedHigh(ends[0]);
    ends[1] = movedHigh(ends[1]);
    return true;
}

void closeEnds(std::initializer_list<int> ends) {
    for (int fd : ends) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The child's words: the loader first, if there is one.
std::vector<std::string> childWords(const std::string& loader, const std::string& program,
                                    const std::string& token,
                                    const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    if (!loader.empty()) {
        words.push_back(loader);
    }
    words.insert(words.end(), {program, "--sandbox", token});
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// A child in a session of its own, with every signal at its default.
void startAttributes(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, every;
    sigemptyset(&none);
    sigemptyset(&every);
    for (int signal = 1; signal < 32; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaddset(&every, signal);
        }
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
}

}  // namespace

namespace {

// The ends of the pipes and streams between the tool and a child: the log
// (what the child prints), and the control stream: a socket, or, where a
// loader stands between, a pipe each way on the child's standard input
// and output. Index 0 is the tool's end to read, 1 the child's to write.
struct Ends {
    int log[2] = {-1, -1};
    int channel[2] = {-1, -1};
    int requests[2] = {-1, -1};  // the tool writes [1], the child reads [0]
    int init[2] = {-1, -1};      // in namespaces: init's channel to the tool

    bool make(bool control, bool wine) {
        if (!makeEnds(log, false) || (control && !makeEnds(channel, !wine)) ||
            (control && wine && !makeEnds(requests, false)) || (!wine && !makeEnds(init, true))) {
            closeChilds();
            closeTools();
            return false;
        }
        fcntl(log[0], F_SETFL, O_NONBLOCK);
        return true;
    }
    void closeChilds() { closeEnds({log[1], channel[1], requests[0], init[1]}); }
    void closeTools() { closeEnds({log[0], channel[0], requests[1], init[0]}); }
};

// Which descriptor the child finds where: the null device, the log, the
// control stream and the memory at their numbers, and nothing else.
void childDescriptors(posix_spawn_file_actions_t& actions, const Ends& ends, bool wine,
                      bool control, const SharedMemory* memory) {
    posix_spawn_file_actions_init(&actions);
    if (wine && control) {
        posix_spawn_file_actions_adddup2(&actions, ends.requests[0], 0);
        posix_spawn_file_actions_adddup2(&actions, ends.channel[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends.log[1], 1);
        if (control) {
            posix_spawn_file_actions_adddup2(&actions, ends.channel[1], kControlDescriptor);
        }
        if (memory != nullptr && memory->descriptor() >= 0) {
            posix_spawn_file_actions_adddup2(&actions, memory->descriptor(), kMemoryDescriptor);
        }
    }
    posix_spawn_file_actions_adddup2(&actions, ends.log[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, sandbox::kInitDescriptor);
}

// Spawns `run` as a sandbox root; answers 0 or the error number.
int spawnRoot(const std::string& run, const posix_spawn_file_actions_t& actions,
              std::vector<std::string> words, std::vector<std::string> variables, pid_t& pid) {
    posix_spawnattr_t attributes;
    startAttributes(attributes);
    std::vector<char*> argv = sandbox::pointersTo(words);
    std::vector<char*> envp = sandbox::pointersTo(variables);
    std::lock_guard<std::mutex> lock(rootsMutex);
    const int failed =
        posix_spawn(&pid, run.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (failed == 0) {
        roots().insert(pid);
    }
    posix_spawnattr_destroy(&attributes);
    return failed;
}

// ThreadSanitizer's runtime cannot follow a child that shares the tool's
// memory, as the one that makes the namespaces does: its builds, which are
// for testing, run sandboxes as where the kernel refuses namespaces, and
// say nothing of it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Whether the user lets sandboxes have namespaces: OSTREL_NAMESPACES=off
// runs them as where the kernel refuses them.
bool namespacesWanted() {
    if (kThreadSanitizer) {
        return false;
    }
    const char* setting = std::getenv("OSTREL_NAMESPACES");
    if (setting != nullptr && std::string(setting) == "off") {
        sandbox::noteMissing(
            "plug-ins run without namespaces of their own (OSTREL_NAMESPACES=off): a plug-in that "
            "means harm can reach the tool's processes as the user can");
        return false;
    }
    return true;
}

// The limits no honest plug-in meets: thousands of processes, and three
// quarters of the machine's memory.
sandbox::Limits defaultLimits() {
    const std::int64_t memory =
        static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    return {kMostProcesses, memory / 4 * 3};
}

// In namespaces of its own, where they can be had: the child's words after
// init's, its descriptors at their numbers. A kernel that refuses them
// refuses them for every later sandbox too, and is said once.
bool spawnIsolated(const std::string& init, bool readOnlyFiles,
                   const std::vector<std::string>& words, const std::vector<std::string>& variables,
                   const Ends& ends, const SharedMemory* memory, pid_t& pid, std::string& why) {
    static std::atomic<bool> refusedBefore{false};
    if (refusedBefore) {
        why = "the kernel gave an earlier sandbox no namespaces of its own";
        return false;
    }
    if (!namespacesWanted()) {
        why = "OSTREL_NAMESPACES=off";
        return false;
    }
    const int memoryFd = memory != nullptr ? memory->descriptor() : -1;
    const std::vector<int> fds{-1,       ends.log[1], ends.log[1], ends.channel[1],
                               memoryFd, ends.init[1]};
    bool refused = false;
    sandbox::Limits limits = defaultLimits();
    limits.readOnlyFiles = readOnlyFiles;
    std::lock_guard<std::mutex> lock(rootsMutex);
    pid = sandbox::spawnInNamespaces(sandbox::initWords(init, limits, words), variables, fds,
                                     readOnlyFiles, refused, why);
    if (pid > 0) {
        roots().insert(pid);
        return true;
    }
    refusedBefore = refused;
    sandbox::noteMissing("the kernel gave the plug-in's process no namespaces of its own (" + why +
                         "): a plug-in that means harm can reach the tool's processes as the user "
                         "can");
    return false;
}

}  // namespace

bool Sandbox::start(const std::string& program, const std::vector<std::string>& arguments,
                    SharedMemory* memory, bool withControl, std::string& error) {
    becomeSubreaper();
    const bool wine = !loader.empty();
    Ends ends;
    if (!ends.make(withControl, wine)) {
        error = errnoText("cannot make a channel to the plug-in's process");
        return false;
    }
    // The child dies with its parent's thread (PR_SET_PDEATHSIG): in a
    // program of someone else's, whose threads come and go, a child is told
    // of no parent (0), and ends when its channel closes.
    const std::string token =
        std::to_string(shared ? 0 : getpid()) + (memory != nullptr ? ":" + memory->token() : "");
    const std::vector<std::string> words = childWords(loader, program, token, arguments);
    pid_t pid = 0;
    int failed = 0;
    std::string refusal;
    isolated = !wine && !initProgram.empty() &&
               spawnIsolated(initProgram, readOnlyFiles, words, environmentWith(environment), ends,
                             memory, pid, refusal);
    if (readOnlyFiles && !isolated) {
        ends.closeChilds();
        ends.closeTools();
        error = "--isolation files needs namespaces of the plug-in's own, and there are none (" +
                refusal + ")";
        end_ = {ChildEnd::Kind::notStarted, 0, error};
        return false;
    }
    if (!isolated) {
        posix_spawn_file_actions_t actions;
        childDescriptors(actions, ends, wine, withControl, memory);
        failed =
            spawnRoot(wine ? loader : program, actions, words, environmentWith(environment), pid);
        posix_spawn_file_actions_destroy(&actions);
    }
    ends.closeChilds();
    if (failed != 0) {
        ends.closeTools();
        error = "cannot start " + (wine ? loader : program) + ": " + std::strerror(failed);
        end_ = {ChildEnd::Kind::notStarted, failed, std::strerror(failed)};
        return false;
    }
    started = true;
    process = pid;
    output = ends.log[0];
    control = ends.channel[0];
    controlWrite = ends.requests[1];
    initChannel = isolated ? ends.init[0] : -1;
    if (!isolated) {
        closeEnds({ends.init[0]});
    }
    told = {};
#if defined(SYS_pidfd_open)
    // Readable when the child ends, so that a wait wakes at once.
    exitWatch = movedHigh(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#endif
    end_ = {};
    return true;
}

bool Sandbox::collect(bool block) {
    if (!started || end_.kind != ChildEnd::Kind::running) {
        return !alive();
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(process), &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(rootsMutex);
        roots().erase(static_cast<pid_t>(process));
    }
    end_ = done > 0 ? endOf(status) : ChildEnd{ChildEnd::Kind::exited, 0, ""};
    if (isolated) {
        // How the child ended, as init saw it; init itself is the tool's to end.
        hear(0);
        end_ = !told.limit.empty() ? ChildEnd{ChildEnd::Kind::limited, 0, told.limit}
               : told.ended        ? endOf(told.status)
                                   : end_;
    }
    return true;
}

void Sandbox::hear(int milliseconds) {
    sandbox::InitReport report;
    for (;;) {
        pollfd p{initChannel, POLLIN, 0};
        if (initChannel < 0 || poll(&p, 1, milliseconds) <= 0 ||
            read(initChannel, &report, sizeof report) != sizeof report) {
            return;
        }
        switch (report.kind) {
        case sandbox::InitReport::ended:
            told.ended = true;
            told.status = report.value;
            break;
        case sandbox::InitReport::strays: told.strays = report.value; break;
        case sandbox::InitReport::tooMany:
            told.limit = "started more than " + std::to_string(report.value) + " processes";
            break;
        case sandbox::InitReport::tooMuch:
            told.limit = "took more than " + std::to_string(report.amount >> 20) + " MiB of memory";
            break;
        case sandbox::InitReport::missing:
            sandbox::noteMissing(
                "the kernel took no seccomp filter for the plug-in's process, which can trace "
                "other processes of the user's that it finds");
            break;
        case sandbox::InitReport::running: told.running = report.value; return;
        default: break;
        }
        milliseconds = 0;
    }
}

int Sandbox::askRunning() {
    told.running = -1;
    constexpr int kAnswerMs = 1000;
    if (initChannel >= 0 && send(initChannel, &sandbox::kAskRunning, 1, MSG_NOSIGNAL) == 1) {
        hear(kAnswerMs);
    }
    return told.running;
}

void Sandbox::drain() {
    if (output < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(static_cast<int>(output), buffer, sizeof buffer);
        if (got > 0) {
            keep(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) {  // every writer is gone
            close(static_cast<int>(output));
            output = -1;
        }
        return;
    }
}

namespace {

// Waits up to one slice for any of `fds` (those >= 0) to be readable;
// answers the readiness of each.
std::vector<short> pollSlice(const std::vector<int>& fds, int milliseconds) {
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) {
        polled.push_back({fd, POLLIN, 0});
    }
    if (poll(polled.data(), polled.size(), milliseconds) <= 0) {
        return std::vector<short>(fds.size(), 0);
    }
    std::vector<short> ready;
    ready.reserve(polled.size());
    for (const pollfd& p : polled) {
        ready.push_back(p.revents);
    }
    return ready;
}

}  // namespace

ChildEnd Sandbox::wait(double seconds) { return waitOn(-1, seconds); }

ChildEnd Sandbox::waitForMessage(double seconds) { return waitOn(control, seconds); }

ChildEnd Sandbox::waitOn(int message, double seconds) {
    const bool limited = seconds >= 0.0;
    const sandbox::Clock::time_point deadline = sandbox::deadlineAfter(limited ? seconds : 0.0);
    for (;;) {
        if (collect(false)) {
            drain();
            return end_;
        }
        if (sandboxesInterrupted()) {
            return {ChildEnd::Kind::interrupted, 0, ""};
        }
        if (limited && sandbox::Clock::now() >= deadline) {
            return end_;
        }
        if (!isolated) {  // (in namespaces, init collects them)
            collectEndedOrphans();
        }
        // A negative descriptor (no message awaited) is one poll passes over.
        const std::vector<short> ready = pollSlice({static_cast<int>(output), exitWatch, message},
                                                   sandbox::sliceUntil(deadline, limited));
        if (ready[0] != 0) {
            drain();
        }
        if ((ready[2] & POLLIN) != 0) {
            return end_;  // still running, as far as this wait knows
        }
    }
}

bool Sandbox::readable() const {
    if (control < 0) {
        return false;
    }
    pollfd p{control, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool Sandbox::othersRunning() {
    if (!alive()) {
        return false;
    }
    if (isolated) {
        return askRunning() != 0;  // no answer: as if some ran
    }
    std::lock_guard<std::mutex> lock(rootsMutex);
    if (nothingBelow(static_cast<pid_t>(process))) {
        return false;
    }
    const std::map<pid_t, Lineage> all = lineageOfAll();
    const std::set<pid_t> strays = straysOf(static_cast<pid_t>(process), all);
    return std::any_of(strays.begin(), strays.end(), [&](pid_t pid) { return !all.at(pid).dead; });
}

int Sandbox::end() {
    if (!started) {
        return 0;
    }
    // In namespaces, init counts what runs besides the child; its end ends
    // all of them. Otherwise they are looked for.
    const int running = isolated && alive() ? askRunning() : -1;
    if (alive()) {
        kill(static_cast<pid_t>(process), SIGKILL);
        collect(true);
    }
    drain();
    const int strays = !isolated      ? endOrphans(static_cast<pid_t>(process))
                       : running >= 0 ? running
                                      : told.strays;
    told.strays = 0;
    drain();
    closeEnds({control, controlWrite, initChannel});
    control = controlWrite = initChannel = -1;
    if (exitWatch >= 0) {
        close(exitWatch);
        exitWatch = -1;
    }
    if (output >= 0) {
        close(static_cast<int>(output));
        output = -1;
    }
    return strays;
}

// ---- the child's side --------------------------------------------------------------

std::unique_ptr<SharedMemory> enterSandbox(const std::string& token, std::string& error) {
    // "PARENT:MEMORY"
    char* end = nullptr;
    const long parent = std::strtol(token.c_str(), &end, 10);
    if (parent != 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
    if (*end != ':' || (parent != 0 && getppid() != static_cast<pid_t>(parent))) {
        error = "the tool that started this process is gone";
        return nullptr;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Another sandbox's plug-in cannot reach this one's memory or
    // descriptors through /proc.
    prctl(PR_SET_DUMPABLE, 0);
    // Without namespaces no init counts its processes: the user's process
    // limit is brought down to what a fork loop must not pass (root is not
    // held to it).
    rlimit tasks{};
    constexpr rlim_t kMostTasks = static_cast<rlim_t>(kMostProcesses) * 4;
    if (getrlimit(RLIMIT_NPROC, &tasks) == 0 && tasks.rlim_cur > kMostTasks) {
        tasks.rlim_cur = kMostTasks;
        setrlimit(RLIMIT_NPROC, &tasks);
    }
    // Where no init put this process behind the filter already (without
    // namespaces), it goes behind it here; a second copy would only cost the
    // start its compilation and every later call its run.
    std::string unfiltered;
    if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != SECCOMP_MODE_FILTER &&
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        refuseReachingOthers(unfiltered);
    }
    // A program a process of the plug-in's runs (exec) does not inherit it.
    fcntl(kControlDescriptor, F_SETFD, FD_CLOEXEC);
    return SharedMemory::adopt(end + 1, error);
}

int sandboxControl() { return fcntl(kControlDescriptor, F_GETFD) >= 0 ? kControlDescriptor : -1; }

std::vector<std::string> environmentWith(const std::vector<std::string>& added) {
    std::vector<std::string> all;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& each : added) {
            replaced = replaced || each.rfind(name, 0) == 0;
        }
        if (!replaced) {
            all.push_back(entry);
        }
    }
    all.insert(all.end(), added.begin(), added.end());
    return all;
}

void shareTheProcess() { shared = true; }

void keepToolToItself() { prctl(PR_SET_DUMPABLE, 0); }

int spawnHelper(pid_t& pid, const char* program, const posix_spawn_file_actions_t& actions,
                char* const argv[], char* const envp[]) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // Kept before anything can collect it as an orphan.
    std::lock_guard<std::mutex> lock(rootsMutex);
    const int failed = posix_spawn(&pid, program, &actions, &attributes, argv, envp);
    if (failed == 0) {
        keptSessions().insert(pid);
    }
    posix_spawnattr_destroy(&attributes);
    return failed;
}

}  // namespace ostrel
