#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace ostrel {

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a new file gets: what the replaced file had, or 0666 less the
// umask.
mode_t modeFor(const std::string& target) {
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A short name in `folder` nobody uses: short, so that it fits however long
// OUTPUT's own name is.
std::string freshName(const std::string& folder) {
    std::random_device random;
    char name[32];
    std::snprintf(name, sizeof name, "/.ostrel-render-%08x", random());
    return folder + name;
}

}  // namespace

bool OutputFile::resolve(const std::string& output, std::string& target, std::string& error) {
    struct stat link;
    if (lstat(output.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        target = output;
        return true;
    }
    char resolved[PATH_MAX];
    if (realpath(output.c_str(), resolved) == nullptr) {
        error = output + " is a symbolic link to nothing; refusing to write through it";
        return false;
    }
    target = resolved;
    return true;
}

int OutputFile::open(const std::string& path, std::string& error) {
    target = path;
    folder = folderOf(path);
    const mode_t mode = modeFor(path);
#if defined(O_TMPFILE)
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    unnamed = fd >= 0;
#endif
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        pending = freshName(folder);
        fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        pending.clear();
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    fchmod(fd, mode);  // the umask does not narrow the bits of a replaced file
    return fd;
}

bool OutputFile::commit(std::string& error) {
    if (unnamed) {
        // An unnamed file gets a name only through its descriptor's link
        // in /proc, then takes OUTPUT's place in one rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; pending.empty() && attempt < 16; ++attempt) {
            const std::string name = freshName(folder);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                pending = name;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (pending.empty()) {
            error = "cannot write " + target + ": " + std::strerror(errno);
            return false;
        }
    }
    if (std::rename(pending.c_str(), target.c_str()) != 0) {
        error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    pending.clear();
    return true;
}

OutputFile::~OutputFile() {
    if (!pending.empty()) {
        unlink(pending.c_str());
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace ostrel
