// Writing into streams (pipes, FIFOs, terminals, sockets) that a tool is
// told to stop waiting on: a reader that stops reading holds the tool only
// until SIGINT or SIGTERM (interruptSandboxes), whichever thread the
// signal reaches.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ostrel {

// Writes `size` bytes into `fd`, a file or a stream. Into a stream they go
// no faster than its reader takes them, each piece once the stream has
// room for it, so that no write blocks past the tool's stop. Answers 0, or
// the error number (EINTR: the tool was told to stop).
int writeWhole(int fd, const void* data, std::size_t size);

// A stream a library writes with plain blocking writes of its own (such as
// libsndfile), relayed: the library writes into a pipe of the relay's,
// whose bytes a thread of the relay writes on with writeWhole. Once the
// tool is told to stop, the relay closes its pipe, so that the library's
// write fails instead of blocking.
class StreamRelay {
public:
    StreamRelay();
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

    // Starts relaying into `fd`; answers the descriptor the library is to
    // write into, or -1 with `error` set.
    int start(int fd, std::string& error);
    // After the library's last write: the rest relayed, the thread ended.
    // Answers 0 or the error number of the relay's writes.
    int finish();
    // The error number of the relay's writes so far, or 0.
    int failure() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace ostrel
