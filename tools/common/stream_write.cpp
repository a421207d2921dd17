#include "ostrel/tool/stream_write.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "ostrel/host/sandbox.h"

namespace ostrel {

namespace {

// How often a wait for room looks at the tool's stop, in milliseconds.
constexpr int kLookMs = 100;

bool isStream(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode);
}

// Until `fd` has room for a piece, or the tool is told to stop.
int awaitRoom(int fd) {
    for (;;) {
        if (sandboxesInterrupted()) {
            return EINTR;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, kLookMs);
        if (ready > 0) {
            return (p.revents & (POLLERR | POLLNVAL)) != 0 ? EPIPE : 0;
        }
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace

int writeWhole(int fd, const void* data, std::size_t size) {
    const bool stream = isStream(fd);
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // A piece no larger than what a stream with room takes at once.
        const std::size_t piece = stream ? std::min<std::size_t>(size, PIPE_BUF) : size;
        if (const int waited = stream ? awaitRoom(fd) : 0; waited != 0) {
            return waited;
        }
        const ssize_t wrote = ::write(fd, at, piece);
        if (wrote < 0 && errno == EINTR) {
            if (sandboxesInterrupted()) {
                return EINTR;
            }
            continue;
        }
        if (wrote <= 0) {
            return wrote < 0 ? errno : EIO;
        }
        at += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

struct StreamRelay::State {
    int in = -1;   // the relay's end of its pipe
    int out = -1;  // where the bytes go
    std::atomic<int> failure{0};
    std::thread thread;

    void run() {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            pollfd p{in, POLLIN, 0};
            if (sandboxesInterrupted()) {
                failure = EINTR;
                break;
            }
            if (poll(&p, 1, kLookMs) <= 0) {
                continue;
            }
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;  // the library is done
            }
            failure = writeWhole(out, buffer.data(), static_cast<std::size_t>(got));
            if (failure != 0) {
                break;
            }
        }
        // The library's next write fails rather than waits.
        close(in);
        in = -1;
    }
};

StreamRelay::StreamRelay() : state(std::make_unique<State>()) {}

StreamRelay::~StreamRelay() { finish(); }

int StreamRelay::start(int fd, std::string& error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for the stream: ") + std::strerror(errno);
        return -1;
    }
    state->in = ends[0];
    state->out = fd;
    state->thread = std::thread([this] { state->run(); });
    return ends[1];
}

int StreamRelay::failure() const { return state->failure; }

int StreamRelay::finish() {
    if (state->thread.joinable()) {
        state->thread.join();
    }
    return state->failure;
}

}  // namespace ostrel
