// Linux: memory a tool shares with one child. For a child of the tool's
// kind, a memory descriptor handed over at its start or with a request:
// no name reaches it, so only the tool's and the child's mappings hold it.
// For a child under wine, which cannot be handed a descriptor, a file of
// the tool's in /dev/shm, named at random, whose name goes once the child
// holds it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostrel/host/sandbox.h"
#include "sandbox_linux.h"

namespace ostrel {

namespace {

// Each side maps every page at once: a render's audio soon passes through
// all of them, and where a page's first touch is dear (in a virtual
// machine, a fault of some 12 us) one call that maps them costs about half
// as much a page, the pages a short render leaves unused included.
constexpr int kSharing = MAP_SHARED | MAP_POPULATE;

// `fd` sized to `bytes`. A file-size limit of the user's (ulimit -f) holds
// a memory descriptor too: where its soft limit is below the size, it is
// raised to the hard limit for the moment it takes.
bool sized(int fd, std::size_t bytes, std::string& error) {
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        return true;
    }
    static std::mutex limitMutex;
    std::lock_guard<std::mutex> lock(limitMutex);
    rlimit limit{};
    if (errno == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= bytes)) {
        const rlimit raised{limit.rlim_max, limit.rlim_max};
        const bool grew =
            setrlimit(RLIMIT_FSIZE, &raised) == 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        setrlimit(RLIMIT_FSIZE, &limit);
        if (grew) {
            return true;
        }
    }
    error = errno == EFBIG
                ? "the file-size limit (ulimit -f) is below the " + std::to_string(bytes) +
                      " bytes of memory shared with the plug-in's process"
                : sandbox::errnoText("cannot make memory to share with the plug-in's process");
    return false;
}

}  // namespace

std::size_t sharedMemoryLimit() {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY
               ? SIZE_MAX
               : static_cast<std::size_t>(limit.rlim_max);
}

std::unique_ptr<SharedMemory> SharedMemory::create(std::size_t bytes, std::string& error) {
    const int fd = sandbox::movedHigh(memfd_create("ostrel-shared", MFD_CLOEXEC));
    if (fd < 0) {
        error = sandbox::errnoText("cannot make memory to share with the plug-in's process");
        return nullptr;
    }
    void* base = sized(fd, bytes, error)
                     ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, kSharing, fd, 0)
                     : MAP_FAILED;
    if (base == MAP_FAILED) {
        if (error.empty()) {
            error = sandbox::errnoText("cannot map memory to share with the plug-in's process");
        }
        close(fd);
        return nullptr;
    }
    return wrap(fd, base, bytes, kDescriptorToken);
}

std::unique_ptr<SharedMemory> SharedMemory::adopt(const std::string& token, std::string& error) {
    const std::string number =
        token.rfind(kDescriptorToken, 0) == 0 ? token.substr(std::strlen(kDescriptorToken)) : "";
    char* end = nullptr;
    const long fd = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0') {
        error = "no shared memory was handed over";
        return nullptr;
    }
    struct stat status {};
    void* base = fstat(static_cast<int>(fd), &status) == 0 && status.st_size > 0
                     ? mmap(nullptr, static_cast<std::size_t>(status.st_size),
                            PROT_READ | PROT_WRITE, kSharing, static_cast<int>(fd), 0)
                     : MAP_FAILED;
    close(static_cast<int>(fd));  // the mapping holds the memory
    if (base == MAP_FAILED) {
        error = sandbox::errnoText("cannot map the shared memory");
        return nullptr;
    }
    return wrap(-1, base, static_cast<std::size_t>(status.st_size), kDescriptorToken);
}

std::unique_ptr<SharedMemory> SharedMemory::wrap(std::intptr_t handle, void* base,
                                                 std::size_t bytes, const std::string& file) {
    std::unique_ptr<SharedMemory> memory(new SharedMemory(handle, base, bytes));
    memory->file = file;
    return memory;
}

std::unique_ptr<SharedMemory> SharedMemory::createFile(std::size_t bytes, std::string& error) {
    unsigned char random[12] = {};
    const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool drawn = source >= 0 && read(source, random, sizeof random) == sizeof random;
    if (source >= 0) {
        close(source);
    }
    std::string path = "/dev/shm/ostrel-" + std::to_string(getpid()) + "-";
    for (unsigned char byte : random) {
        path += "0123456789abcdef"[byte >> 4];
        path += "0123456789abcdef"[byte & 15];
    }
    const int fd =
        drawn ? open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    if (fd < 0 || !sized(fd, bytes, error)) {
        if (error.empty()) {
            error = sandbox::errnoText(
                "cannot make memory to share with the plug-in's process in /dev/shm");
        }
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
        return nullptr;
    }
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, kSharing, fd, 0);
    close(fd);
    if (base == MAP_FAILED) {
        error = sandbox::errnoText("cannot map memory to share with the plug-in's process");
        unlink(path.c_str());
        return nullptr;
    }
    return wrap(-1, base, bytes, path);
}

void SharedMemory::forget() {
    if (file.rfind('/', 0) == 0) {
        unlink(file.c_str());
        file = "-";  // still mapped from a file
    }
}

SharedMemory::~SharedMemory() {
    munmap(base, bytes);
    if (handle >= 0) {
        close(static_cast<int>(handle));
    }
    forget();
}

int SharedMemory::descriptor() const {
    return file == kDescriptorToken ? static_cast<int>(handle) : -1;
}

std::string SharedMemory::token() const {
    if (file == kDescriptorToken) {
        return kDescriptorToken + std::to_string(sandbox::kMemoryDescriptor);
    }
    // Wine's drive Z: is the whole file system.
    std::string windows = "Z:" + file;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return kFileToken + windows;
}

}  // namespace ostrel
