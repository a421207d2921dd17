// Messages on the bridge's byte stream: each is its length and its bytes,
// read and written whole.
#include "ostrel/host/child_protocol.h"

namespace ostrel::child {

namespace {

bool readAll(std::intptr_t from, unsigned char* bytes, std::size_t size,
             const std::function<bool()>& ready) {
    while (size > 0) {
        if (ready && !ready()) {
            return false;
        }
        const long got = readSome(from, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::vector<unsigned char> framed(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> message(4 + bytes.size());
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
    }
    std::memcpy(message.data() + 4, bytes.data(), bytes.size());
    return message;
}

bool sendMessage(Channel channel, const std::vector<unsigned char>& bytes) {
    if (bytes.size() > kMostMessage) {
        return false;
    }
    // One write for the length and the bytes, so that a message is never
    // interleaved with anything else written to the stream.
    const std::vector<unsigned char> message = framed(bytes);
    const unsigned char* at = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const long sent = writeSome(channel.out, at, left);
        if (sent <= 0) {
            return false;
        }
        at += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receiveMessage(Channel channel, Message& message, const std::function<bool()>& ready) {
    message = Message();
    unsigned char length[4];
    if (!readAll(channel.in, length, sizeof length, ready)) {
        return false;
    }
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) {
        size = (size << 8) | length[i];
    }
    if (size > kMostMessage) {
        return false;
    }
    message.bytes.resize(size);
    return readAll(channel.in, message.bytes.data(), size, ready);
}

}  // namespace ostrel::child
