// Linux: a sandbox's first process in namespaces of its own, made without
// privileges. The tool clones a child that shares its memory until it runs
// the sandbox's program (as posix_spawn does), in new user, PID, IPC and
// mount namespaces; before that the child maps its user to itself, makes
// its mounts its own, mounts a /proc of its PID namespace (the tool's
// processes are not in it), covers the terminal devices and the shared
// memory folder with empty file systems of its own, places its
// descriptors and starts a session. Between the clone and the exec only
// system calls run: the tool's other threads may hold any lock.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#if !defined(ASAN_UNPOISON_MEMORY_REGION)
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include "sandbox_linux.h"

namespace ostrel::sandbox {

namespace {

// The steps of the child's setup, for the message when one fails.
enum Step { kMaps = 1, kMounts, kProc, kDevices, kDescriptors, kExec };

const char* stepText(int step) {
    switch (step) {
    case kMaps: return "mapping its user";
    case kMounts: return "making its mounts its own";
    case kProc: return "mounting a /proc of its own";
    case kDevices: return "covering the terminal devices";
    case kDescriptors: return "placing its descriptors";
    default: return "starting its program";
    }
}

// What the child needs, made before the clone; and what it says back
// when a step fails (it shares the tool's memory until it runs).
struct Setup {
    const char* program;
    char* const* argv;
    char* const* envp;
    char setgroups[8] = "deny";
    char uidMap[48];
    char gidMap[48];
    const int* fds;
    int fdCount;
    int failedStep = 0;
    int failedErrno = 0;
};

bool writeAll(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool wrote = write(fd, text, static_cast<std::size_t>(size)) == size;
    close(fd);
    return wrote;
}

// An empty file system over `folder`, where the folder is there.
bool cover(const char* folder, const char* options) {
    return access(folder, F_OK) != 0 ||
           mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options) == 0;
}

// Every signal at its default and none blocked, as a new program expects.
void defaultSignals() {
    struct sigaction none {};
    none.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaction(signal, &none, nullptr);
        }
    }
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
}

bool placeDescriptors(const int* fds, int count) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int target = 0; target < count; ++target) {
        const int from = target == 0 && fds[0] < 0 ? null : fds[target];
        if (from < 0) {
            close(target);  // nothing of the tool's at a number the child may look at
        } else if (dup3(from, target, 0) != target) {
            return false;
        }
    }
    if (syscall(SYS_close_range, static_cast<unsigned>(count), ~0u, 0) != 0) {
        for (int fd = count; fd < 4096; ++fd) {
            close(fd);
        }
    }
    return true;
}

int child(void* argument) {
    Setup& s = *static_cast<Setup*>(argument);
    const auto fail = [&](int step) {
        s.failedStep = step;
        s.failedErrno = errno;
        _exit(127);
    };
    if (!writeAll("/proc/self/setgroups", s.setgroups) ||
        !writeAll("/proc/self/uid_map", s.uidMap) || !writeAll("/proc/self/gid_map", s.gidMap)) {
        fail(kMaps);
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail(kMounts);
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        fail(kProc);
    }
    if (!cover("/dev/pts", "mode=755,size=4k") || !cover("/dev/shm", "mode=1777")) {
        fail(kDevices);
    }
    setsid();
    defaultSignals();
    if (!placeDescriptors(s.fds, s.fdCount)) {
        fail(kDescriptors);
    }
    execve(s.program, s.argv, s.envp);
    fail(kExec);
    return 127;
}

}  // namespace

std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> initWords(const std::string& init, const Limits& limits,
                                   const std::vector<std::string>& child) {
    std::vector<std::string> words{init,
                                   "--sandbox-init",
                                   std::to_string(limits.processes),
                                   std::to_string(limits.memory),
                                   limits.readOnlyFiles ? "read-only" : "files",
                                   "--"};
    words.insert(words.end(), child.begin(), child.end());
    return words;
}

pid_t spawnInNamespaces(const std::vector<std::string>& words,
                        const std::vector<std::string>& environment, const std::vector<int>& fds,
                        bool noNetwork, bool& refused, std::string& why) {
    std::vector<std::string> argWords = words, envWords = environment;
    std::vector<char*> argv = pointersTo(argWords), envp = pointersTo(envWords);
    Setup setup;
    setup.program = argv[0];
    setup.argv = argv.data();
    setup.envp = envp.data();
    std::snprintf(setup.uidMap, sizeof setup.uidMap, "%u %u 1", geteuid(), geteuid());
    std::snprintf(setup.gidMap, sizeof setup.gidMap, "%u %u 1", getegid(), getegid());
    setup.fds = fds.data();
    setup.fdCount = static_cast<int>(fds.size());
    constexpr std::size_t kStack = 1 << 16;
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        refused = false;
        why = std::string("no memory for a child's stack: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = clone(child, static_cast<char*>(stack) + kStack,
                            CLONE_VM | CLONE_VFORK | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS |
                                CLONE_NEWIPC | (noNetwork ? CLONE_NEWNET : 0) | SIGCHLD,
                            &setup);
    const int cloneErrno = errno;
    // The child's frames marked the stack in AddressSanitizer's shadow, which
    // the next mapping at that address would inherit.
    ASAN_UNPOISON_MEMORY_REGION(stack, kStack);
    munmap(stack, kStack);
    if (pid < 0 || setup.failedStep != 0) {
        if (pid > 0) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        refused = pid < 0 || setup.failedStep != kExec;
        why = pid < 0 ? std::string("the kernel makes no namespaces for it: ") +
                            std::strerror(cloneErrno)
                      : std::string("its namespaces failed at ") + stepText(setup.failedStep) +
                            ": " + std::strerror(setup.failedErrno);
        return -1;
    }
    return pid;
}

}  // namespace ostrel::sandbox
