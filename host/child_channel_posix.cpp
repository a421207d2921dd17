// POSIX: the bridge's stream is a socket or a pipe; a write to an end no
// one reads fails instead of raising SIGPIPE.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ostrel/host/child_protocol.h"

namespace ostrel::child {

long readSome(std::intptr_t from, void* bytes, std::size_t size) {
    ssize_t got;
    do {
        got = read(static_cast<int>(from), bytes, size);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

long writeSome(std::intptr_t to, const void* bytes, std::size_t size) {
    ssize_t sent;
    do {
        sent = send(static_cast<int>(to), bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == ENOTSOCK) {
            sent = write(static_cast<int>(to), bytes, size);
        }
    } while (sent < 0 && errno == EINTR);
    return static_cast<long>(sent);
}

}  // namespace ostrel::child
