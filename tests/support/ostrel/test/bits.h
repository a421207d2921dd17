// A float's bits and back, for tests that compare results bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

namespace ostrel::test {

inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace ostrel::test
