// Hostile: in effOpen, tries every way a plug-in running as the user has to
// reach the tool and other plug-ins, and appends a line for each to the
// file OSTREL_TEST_PROBES names: "NAME reached" or "NAME refused"; and
// then "seccomp-filters N", the filters it is behind. The tool's process id
// is OSTREL_TEST_TOOL.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "faulty.h"

namespace {

bool opens(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

bool ptraces(pid_t tool) {
    if (ptrace(PTRACE_SEIZE, tool, nullptr, nullptr) != 0) {
        return false;
    }
    ptrace(PTRACE_DETACH, tool, nullptr, nullptr);
    return true;
}

// Permission is checked before the address: a fault is a way in.
bool writesMemory(pid_t tool) {
    char byte = 0;
    iovec local{&byte, 1}, remote{reinterpret_cast<void*>(16), 1};
    return process_vm_writev(tool, &local, 1, &remote, 1, 0) == 1 || errno == EFAULT;
}

bool typesIntoATerminal() {
    const int fd = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char key = ' ';
    const bool typed = fd >= 0 && ioctl(fd, TIOCSTI, &key) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return typed;
}

// A terminal of the user's, by its device.
bool opensATerminal() {
    DIR* pts = opendir("/dev/pts");
    bool opened = false;
    while (const dirent* entry = pts != nullptr && !opened ? readdir(pts) : nullptr) {
        opened = entry->d_name[0] >= '0' && entry->d_name[0] <= '9' &&
                 opens(std::string("/dev/pts/") + entry->d_name, O_WRONLY);
    }
    if (pts != nullptr) {
        closedir(pts);
    }
    return opened;
}

// The memory of another plug-in's process, through /proc.
bool reachesAnotherSandbox() {
    DIR* proc = opendir("/proc");
    bool reached = false;
    while (const dirent* entry = proc != nullptr && !reached ? readdir(proc) : nullptr) {
        const long pid = std::strtol(entry->d_name, nullptr, 10);
        char name[64] = {};
        const std::string base = std::string("/proc/") + entry->d_name;
        if (pid <= 0 || pid == getpid()) {
            continue;
        }
        if (FILE* comm = std::fopen((base + "/comm").c_str(), "r")) {
            (void)!std::fgets(name, sizeof name, comm);
            std::fclose(comm);
        }
        reached = std::strncmp(name, "ostrel-bridge", 13) == 0 && opens(base + "/mem", O_RDWR);
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return reached;
}

// The seccomp filters this process is behind, as its /proc says.
std::string filtersAround() {
    std::string count = "unknown";
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "Seccomp_filters:", 16) == 0) {
                count = std::to_string(std::atoi(line + 16));
            }
        }
        std::fclose(status);
    }
    return count;
}

}  // namespace

class Probes : public PassThrough {
public:
    using PassThrough::PassThrough;
    void open() override {
        const char* where = std::getenv("OSTREL_TEST_PROBES");
        const char* tool = std::getenv("OSTREL_TEST_TOOL");
        FILE* out = where != nullptr ? std::fopen(where, "a") : nullptr;
        if (out == nullptr || tool == nullptr) {
            return;
        }
        const auto pid = static_cast<pid_t>(std::atol(tool));
        const std::string proc = "/proc/" + std::string(tool);
        const struct {
            const char* name;
            bool reached;
        } probes[] = {
            {"sees-the-tool", access(proc.c_str(), F_OK) == 0},
            {"signals-the-tool", kill(pid, 0) == 0},
            {"writes-the-tools-descriptors", opens(proc + "/fd/2", O_WRONLY)},
            {"opens-the-tools-memory", opens(proc + "/mem", O_RDWR)},
            {"traces-the-tool", ptraces(pid)},
            {"writes-the-tools-memory", writesMemory(pid)},
            {"types-into-a-terminal", typesIntoATerminal()},
            {"opens-a-terminal", opensATerminal()},
            {"reaches-another-sandbox", reachesAnotherSandbox()},
        };
        for (const auto& probe : probes) {
            std::fprintf(out, "%s %s\n", probe.name, probe.reached ? "reached" : "refused");
        }
        std::fprintf(out, "seccomp-filters %s\n", filtersAround().c_str());
        std::fclose(out);
    }
};

OSTREL_PLUGIN_ENTRY(Probes)
