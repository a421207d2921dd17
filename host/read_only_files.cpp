/*
 * Uses Landlock to deny every file-changing right to the calling thread and what it starts, then
 * allows writing again to the null device and beneath /dev/shm. The handled rights follow the
 * kernel's Landlock version, so the kernel never meets a right it does not know.
 */
#include "read_only_files.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ostrel {

namespace {

// Rights of later Landlock versions, where the headers are older.
constexpr std::uint64_t kTruncate = 1ULL << 14;  // version 3

// Every right that changes a file or a folder, as far as the kernel's
// version knows them.
std::uint64_t changingRights(long version) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    // An older kernel refuses a ruleset with rights unknown to it, so each later right is added
    // only from the version that knows it.
    if (version >= 2) {
        rights |= LANDLOCK_ACCESS_FS_REFER;
    }
    if (version >= 3) {
        rights |= kTruncate;
    }
    return rights;
}

long landlockVersion() {
    // With the version flag and no attributes, the call answers the Landlock ABI version, or -1
    // with errno set.
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

bool allow(int ruleset, const char* path, std::uint64_t rights) {
    // O_PATH opens the path only to name it in a rule. A path that does not exist counts as
    // allowed, since nothing there can be changed.
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;  // nothing there to allow
    }
    landlock_path_beneath_attr beneath{rights, fd};
    const bool added =
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
    close(fd);
    return added;
}

}  // namespace

bool readOnlyFilesAvailable(std::string& why) {
    if (landlockVersion() < 1) {
        why = std::string("the kernel has no Landlock (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool makeFilesReadOnly(std::string& why) {
    const long version = landlockVersion();
    if (version < 1) {
        why = std::string("the kernel has no Landlock (") + std::strerror(errno) + ")";
        return false;
    }
    const std::uint64_t rights = changingRights(version);
    // The ruleset handles every changing right, so each is denied everywhere except beneath the
    // paths allowed below.
    landlock_ruleset_attr attributes{rights};
    const int ruleset =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    // A rule on a file rather than a folder may carry only file rights, so /dev/null gets write
    // and truncate alone.
    const std::uint64_t fileRights = LANDLOCK_ACCESS_FS_WRITE_FILE | (version >= 3 ? kTruncate : 0);
    const bool made = ruleset >= 0 && allow(ruleset, "/dev/null", fileRights) &&
                      allow(ruleset, "/dev/shm", rights) &&
                      syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    // The chain stops at its first false, so errno is that of the step that failed.
    why = made ? "" : std::string("Landlock refused its rules (") + std::strerror(errno) + ")";
    if (ruleset >= 0) {
        // The restriction stays in force after the ruleset's descriptor is closed.
        close(ruleset);
    }
    return made;
}

}  // namespace ostrel
