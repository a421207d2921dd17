// Reads typed values off a fuzzer's input, zero once it runs dry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return size == 0; }

    template <typename T>
    T take() {
        T value{};
        // Copies only the bytes left: with 2 left and a 4-byte T, those 2 fill its first bytes and
        // the rest stay zero from value{}; once dry, n is 0 and each take answers zero.
        const std::size_t n = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }

    float takeFloat() {
        // Any four bytes become a float, so NaNs, infinities and denormals reach the code under
        // test.
        const auto bits = take<std::uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
};
