// Reading and writing streams (pipes, FIFOs, terminals, sockets) that a
// tool is told to stop waiting on: a writer that stops writing, or a
// reader that stops reading, holds the tool only until SIGINT or SIGTERM
// (interruptSandboxes), whichever thread the signal reaches.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ostrel {

// Whether `fd` is a stream: neither a regular file nor a block device.
bool isStream(int fd);

// Writes `size` bytes into `fd`, a file or a stream. Into a stream they go
// no faster than its reader takes them, each piece once the stream has
// room for it, so that no write blocks past the tool's stop. Answers 0, or
// the error number (EINTR: the tool was told to stop).
int writeWhole(int fd, const void* data, std::size_t size);
// Reads at most `size` bytes from `fd` once it has some: the bytes read, 0
// at its end, or minus the error number (-EINTR: the tool was told to stop).
long readSome(int fd, void* data, std::size_t size);

// A stream a library reads or writes with plain blocking calls of its own
// (such as libsndfile), relayed: the library reads or writes a pipe of the
// relay's, whose other end a thread of the relay serves with readSome and
// writeWhole. Once the tool is told to stop, the relay closes its end, so
// that the library's write fails, or its read ends, instead of blocking.
class StreamRelay {
public:
    StreamRelay();
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

    // Starts relaying into `fd`; answers the descriptor the library is to
    // write into, or -1 with `error` set.
    int startWriting(int fd, std::string& error);
    // Starts relaying from `fd`, which the relay then owns; answers the
    // descriptor the library is to read, or -1 with `error` set.
    int startReading(int fd, std::string& error);
    // After the library's last call: the rest relayed, the thread ended.
    // Answers 0 or the error number of the relay's reads and writes.
    int finish();
    // The error number of the relay's reads and writes so far, or 0.
    int failure() const;

private:
    int start(int fd, bool reading, std::string& error);
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace ostrel
