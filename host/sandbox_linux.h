// Linux: what the tool's side of a sandbox, the namespaces it starts the
// child in, and the child's first process (the sandbox's init) share: the
// descriptors the child finds at their numbers, and what init says to the
// tool on its channel.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::sandbox {

// Where the child finds the control channel, its memory and, in
// namespaces, init its channel to the tool.
constexpr int kControlDescriptor = 3;
constexpr int kMemoryDescriptor = 4;
constexpr int kInitDescriptor = 5;
constexpr int kFirstUnused = 6;

// A descriptor moved out of the standard numbers and the ones a child gets,
// close-on-exec.
inline int movedHigh(int fd) {
    if (fd < 0 || fd >= 16) {
        return fd;
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 16);
    close(fd);
    return high;
}

inline std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// What init tells the tool, one record at a time; and what the tool asks.
struct InitReport {
    enum Kind : std::int32_t {
        ended = 1,  // the child ended: `value` is its wait status
        strays,     // `value` processes of its own were still running at the end
        tooMany,    // the processes passed the limit `value`; all were ended
        tooMuch,    // their memory passed the limit `amount` bytes; all were ended
        missing,    // a protection the kernel refused: `value` is a Protection
        running,    // the answer to kAskRunning: `value` processes besides the child
    };
    std::int32_t kind = 0;
    std::int32_t value = 0;
    std::int64_t amount = 0;
};
static_assert(sizeof(InitReport) == 16, "a report is one write");
constexpr char kAskRunning = 'r';

// The protections a sandbox in namespaces has beyond them.
enum Protection : std::int32_t {
    seccompFilter = 1,  // system calls that reach other processes refused
};

// The limits init keeps the child's processes to, and what else it denies
// them.
struct Limits {
    int processes = 0;           // 0: none
    std::int64_t memory = 0;     // bytes of all their resident memory; 0: none
    bool readOnlyFiles = false;  // no file changed, no network (--isolation files)
};

// An exec's argument or environment list: the words' texts, then null.
std::vector<char*> pointersTo(std::vector<std::string>& words);

// The child's words in namespaces: init's program and its own words, then
// the child's program and words.
std::vector<std::string> initWords(const std::string& init, const Limits& limits,
                                   const std::vector<std::string>& child);

// The child of `words` (the program first) started as the first process of
// new user, PID, IPC and mount namespaces, with a /proc of its own and no
// terminal devices; `fds` are placed at their numbers (0, 1, 2, then from
// kControlDescriptor; -1: none), every other descriptor closed. Answers the
// pid, or -1 with `why` set: `refused` where the kernel will not make the
// namespaces (then nothing was started).
// With `noNetwork`, in a network namespace of its own too, which has no
// interface.
pid_t spawnInNamespaces(const std::vector<std::string>& words,
                        const std::vector<std::string>& environment, const std::vector<int>& fds,
                        bool noNetwork, bool& refused, std::string& why);

}  // namespace ostrel::sandbox
