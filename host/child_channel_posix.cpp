// POSIX: the stream is a socket or a pipe; a write to an end no one reads
// fails instead of raising SIGPIPE. On a socket, a message may carry a
// descriptor (the memory of a stream of audio).
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostrel/host/child_protocol.h"

namespace ostrel::child {

namespace {

// The descriptor that came with the last message this thread read (a tool
// may drive bridges from several threads).
thread_local int received = -1;

}  // namespace

long readSome(std::intptr_t from, void* bytes, std::size_t size) {
    iovec part{bytes, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(static_cast<int>(from), &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == ENOTSOCK) {
            got = read(static_cast<int>(from), bytes, size);
            message.msg_controllen = 0;
        }
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            if (received >= 0) {
                ::close(received);
            }
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
        }
    }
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

bool sendMessage(Channel channel, const std::vector<unsigned char>& bytes, int descriptor) {
    if (bytes.size() > kMostMessage) {
        return false;
    }
    std::vector<unsigned char> whole = framed(bytes);
    iovec part{whole.data(), whole.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    ssize_t sent;
    do {
        sent = sendmsg(static_cast<int>(channel.out), &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    while (sent > 0 && done < whole.size()) {  // the rest, without the descriptor
        sent = writeSome(channel.out, whole.data() + done, whole.size() - done);
        done += sent > 0 ? static_cast<std::size_t>(sent) : 0;
    }
    return done == whole.size();
}

int takeDescriptor() {
    const int taken = received;
    received = -1;
    return taken;
}

}  // namespace ostrel::child
