#include "ostrel/tool/stream_io.h"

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

// How often a wait on a stream looks at the tool's stop, in milliseconds.
constexpr int kLookMs = 100;

// Until `fd` is ready for `events`, or the tool is told to stop: what poll
// saw (never 0), or the negative error (-EINTR for the stop).
int awaitReady(int fd, short events) {
    for (;;) {
        if (sandboxesInterrupted()) {
            return -EINTR;
        }
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, kLookMs);
        if (ready > 0) {
            return p.revents;
        }
        if (ready < 0 && errno != EINTR) {
            return -errno;
        }
    }
}

// Until `fd` has room for a piece, or the tool is told to stop.
int awaitRoom(int fd) {
    const int seen = awaitReady(fd, POLLOUT);
    return seen < 0 ? -seen : (seen & (POLLERR | POLLNVAL)) != 0 ? EPIPE : 0;
}

}  // namespace

bool isStream(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode);
}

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

long readSome(int fd, void* data, std::size_t size) {
    for (;;) {
        if (const int seen = awaitReady(fd, POLLIN); seen < 0) {
            return seen;
        }
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR && errno != EAGAIN) {
            return -errno;
        }
    }
}

struct StreamRelay::State {
    int from = -1;    // what the thread reads
    int to = -1;      // what it writes
    int own = -1;     // the end of the relay's pipe, closed when the thread ends
    int stream = -1;  // reading: the stream, which the relay owns
    std::atomic<int> failure{0};
    std::thread thread;

    void run() {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const long got = readSome(from, buffer.data(), buffer.size());
            if (got <= 0) {
                failure = got < 0 ? static_cast<int>(-got) : 0;
                break;  // the end, or the tool's stop
            }
            failure = writeWhole(to, buffer.data(), static_cast<std::size_t>(got));
            if (failure != 0) {
                break;
            }
        }
        // The library's next write fails, or its read ends, rather than waits.
        close(own);
        if (stream >= 0) {
            close(stream);
        }
    }
};

StreamRelay::StreamRelay() : state(std::make_unique<State>()) {}

StreamRelay::~StreamRelay() { finish(); }

int StreamRelay::startWriting(int fd, std::string& error) { return start(fd, false, error); }

int StreamRelay::startReading(int fd, std::string& error) { return start(fd, true, error); }

int StreamRelay::start(int fd, bool reading, std::string& error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for the stream: ") + std::strerror(errno);
        return -1;
    }
    // ends[0] is read, ends[1] written.
    state->from = reading ? fd : ends[0];
    state->to = reading ? ends[1] : fd;
    state->own = reading ? ends[1] : ends[0];
    state->stream = reading ? fd : -1;
    state->thread = std::thread([this] { state->run(); });
    return reading ? ends[0] : ends[1];
}

int StreamRelay::failure() const { return state->failure; }

int StreamRelay::finish() {
    if (state->thread.joinable()) {
        state->thread.join();
    }
    return state->failure;
}

}  // namespace ostrel
