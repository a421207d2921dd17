#include "ostrel/tool/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ostrel/host/sandbox.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "ostrel/host/wide.h"
#else
#include <unistd.h>
#endif

namespace ostrel {

namespace {

std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    const auto slash = path.find_last_of("/\\");
#else
    const auto slash = path.rfind('/');
#endif
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A short name in `folder` nobody uses: short, so that it fits however long
// the target's own name is.
std::string freshName(const std::string& folder) {
    std::random_device random;
    char name[40];
    std::snprintf(name, sizeof name, "/.ostrel-%08x%08x", random(), random());
    return folder + name;
}

// Makes a file under a fresh name in `folder` with `make` (which answers
// whether it did), trying other names while a name is taken. Answers the
// name made, or "" with errno saying why none was.
template <typename Make>
std::string madeUnderFreshName(const std::string& folder, Make make) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = freshName(folder);
        if (make(name)) {
            return name;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

std::string errorText() { return std::strerror(errno); }

}  // namespace

#if defined(_WIN32)

namespace {

bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file =
        CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok;
}

// Windows refuses to replace or remove a file for a moment after a process
// that had it open ended: such sharing violations are waited out.
template <typename Action>
bool retried(Action action) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (action()) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
            error != ERROR_LOCK_VIOLATION) {
            return false;
        }
        Sleep(20);
    }
    return false;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return fileIdentity(a, x) && fileIdentity(b, y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool ReplacedFile::prepare(const std::string& path, bool, std::string& error) {
    given = path;
    resolved = path;
    folder = folderOf(path);
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = path + " is a folder; a file name is needed";
        return false;
    }
    if (open(error) < 0) {
        return false;
    }
    discard();
    return true;
}

int ReplacedFile::open(std::string& error, double) {
    pending = madeUnderFreshName(folder, [&](const std::string& name) {
        fd = _wopen(widen(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
        return fd >= 0;
    });
    if (fd < 0) {
        error = "cannot write in " + folder + ": " + errorText();
    }
    return fd;
}

bool ReplacedFile::commit(std::string& error) {
    if (_close(fd) != 0) {
        fd = -1;
        error = "cannot write " + given + ": " + errorText();
        return false;
    }
    fd = -1;
    const std::wstring from = widen(pending), to = widen(resolved);
    if (!retried([&] {
            return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        })) {
        error = "cannot write " + given + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    pending.clear();
    return true;
}

void ReplacedFile::discard() {
    if (fd >= 0) {
        _close(fd);
        fd = -1;
    }
    if (!pending.empty()) {
        const std::wstring name = widen(pending);
        retried([&] { return DeleteFileW(name.c_str()) != 0; });
        pending.clear();
    }
}

#else

namespace {

// The mode the new file gets: the replaced file's bits, less set-user-ID
// and set-group-ID where the new file's owner or group is not the old
// one's; for a new file, 0666 less the umask.
mode_t modeFor(const struct stat* old, const struct stat& made) {
    if (old == nullptr) {
        const mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }
    mode_t mode = old->st_mode & 07777;
    if (made.st_uid != old->st_uid) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    if (made.st_gid != old->st_gid) {
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
    return mode;
}

// Standard output as the shell's "> FILE" leaves it: an empty regular file,
// written from its start (not appended to), which can be written in place.
bool emptyRegularFile(int fd) {
    struct stat status;
    const int flags = fcntl(fd, F_GETFL);
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
           flags >= 0 && (flags & O_APPEND) == 0 && lseek(fd, 0, SEEK_CUR) == 0;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool ReplacedFile::prepare(const std::string& path, bool streams, std::string& error) {
    given = path;
    resolved = path;
    if (path == "-") {  // standard output
        if (!streams) {
            error = "- (standard output) cannot be replaced";
            return false;
        }
        nodeKind = emptyRegularFile(STDOUT_FILENO) ? Kind::direct : Kind::stream;
        return true;
    }
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char target[PATH_MAX];
        if (realpath(path.c_str(), target) == nullptr) {
            struct stat any;
            if (stat(path.c_str(), &any) != 0) {
                error = path + " is a symbolic link to nothing; refusing to write through it";
                return false;
            }
            // A link to something with no path of its own (a pipe): written into.
        } else {
            resolved = target;
        }
    }
    folder = folderOf(resolved);
    struct stat node;
    const bool exists = stat(path.c_str(), &node) == 0;
    if (exists && S_ISDIR(node.st_mode)) {
        error = path + " is a folder; a file name is needed";
        return false;
    }
    if (exists && !S_ISREG(node.st_mode)) {
        const bool streamable =
            S_ISFIFO(node.st_mode) || S_ISCHR(node.st_mode) || S_ISSOCK(node.st_mode);
        if (!streams || !streamable) {
            error = path + " is " +
                    (S_ISFIFO(node.st_mode) ? "a FIFO"
                     : S_ISCHR(node.st_mode) ? "a device"
                     : S_ISBLK(node.st_mode) ? "a block device"
                     : S_ISSOCK(node.st_mode) ? "a socket"
                                              : "not a plain file") +
                    (streams ? ", which cannot be written"
                             : ", not a plain file; refusing to replace it");
            return false;
        }
        nodeKind = Kind::stream;
        resolved = path;
    }
    if (nodeKind == Kind::stream) {
        return true;
    }
    // The folder is tried now, so that a render or a battery does not find
    // out at its end.
    if (open(error) < 0) {
        return false;
    }
    discard();
    return true;
}

int ReplacedFile::open(std::string& error, double waitSeconds) {
    if (given == "-") {
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            error = "cannot write to standard output: " + errorText();
        }
        return fd;
    }
    if (nodeKind == Kind::stream) {
        // A FIFO without a reader refuses a writer that does not wait; it
        // is asked again until one comes, or the tool is told to stop.
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (sandboxesInterrupted()) {
                error = "interrupted";
                return -1;
            }
            fd = ::open(resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            const double waited =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (fd >= 0 || errno != ENXIO || (waitSeconds >= 0.0 && waited >= waitSeconds)) {
                break;
            }
            usleep(20000);
        }
        if (fd < 0) {
            error = "cannot write " + given + ": " +
                    (errno == ENXIO ? "it is a FIFO, and nothing read from it for " +
                                          std::to_string(static_cast<long>(waitSeconds)) + " s"
                                    : errorText());
            return -1;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    const mode_t initial = 0600;
#if defined(O_TMPFILE)
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, initial);
    unnamed = fd >= 0;
#endif
    if (fd < 0) {
        pending = madeUnderFreshName(folder, [&](const std::string& name) {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, initial);
            return fd >= 0;
        });
    }
    if (fd < 0) {
        // A folder that is there but says a new file's name is not (as
        // /proc and /sys do) takes no files at all.
        const int why = errno;
        struct stat status;
        error = "cannot write in " + folder + ": " +
                (why == ENOENT && stat(folder.c_str(), &status) == 0
                     ? "it is a folder of the system, which takes no new files"
                     : std::string(std::strerror(why)));
    }
    return fd;
}

bool ReplacedFile::commit(std::string& error) {
    if (nodeKind != Kind::file) {
        const int result = close(fd);
        fd = -1;
        if (result != 0) {
            error = "cannot write " + given + ": " + errorText();
            return false;
        }
        return true;
    }
    struct stat old, made;
    const bool replacing = stat(resolved.c_str(), &old) == 0;
    fstat(fd, &made);
    fchmod(fd, modeFor(replacing ? &old : nullptr, made));
    if (unnamed) {
        // An unnamed file gets a name only through its descriptor's link
        // in /proc, then takes the target's place in one rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        pending = madeUnderFreshName(folder, [&](const std::string& name) {
            return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (pending.empty()) {
            error = "cannot write " + given + ": " + errorText();
            return false;
        }
    }
    if (close(fd) != 0) {
        fd = -1;
        error = "cannot write " + given + ": " + errorText();
        return false;
    }
    fd = -1;
    if (std::rename(pending.c_str(), resolved.c_str()) != 0) {
        error = "cannot write " + given + ": " + errorText();
        return false;
    }
    pending.clear();
    return true;
}

void ReplacedFile::discard() {
    if (fd >= 0) {
        if (nodeKind == Kind::direct && ftruncate(fd, 0) != 0) {
            // Nothing more can be done: the file keeps what was written.
        }
        close(fd);
        fd = -1;
    }
    if (!pending.empty()) {
        unlink(pending.c_str());
        pending.clear();
    }
}

#endif

}  // namespace ostrel
