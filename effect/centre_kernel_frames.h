// What the kernels share: the reference arithmetic for a run of frames,
// inline so that short blocks and the tails of long ones pay no call, and
// when a block is long enough to stream its outputs past the caches.
//
// Each kernel file is built for its own instruction set, so each keeps its
// own copy of these (internal linkage): a single shared copy built with
// AVX-512 could otherwise end up serving the baseline kernels too.
#pragma once

#include <cstdint>

namespace centre {
namespace {

inline void frames(const float* left, const float* right, float* out0, float* out1,
                   std::int32_t count, float level, double factor) {
    const double g = level;
    for (std::int32_t i = 0; i < count; ++i) {
        const double l = left[i];
        const double r = right[i];
        const auto y = static_cast<float>(((l - r) + (l + l) * g) * factor);
        out0[i] = y;
        out1[i] = y;
    }
}

// Blocks this long (4 MB of samples and more) are far beyond the caches:
// streaming their outputs spares reading each output line before writing
// it. Host blocks are a few thousand frames and never stream.
constexpr std::int32_t kStreamFrames = std::int32_t{1} << 18;

inline std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Frames to process before both outputs sit on an `alignment`-byte
// boundary, or -1 when they never will together (or the block is short).
inline std::int32_t streamHead(const float* out0, const float* out1, std::int32_t count,
                               std::uintptr_t alignment) {
    if (count < kStreamFrames || (address(out0) - address(out1)) % alignment != 0 ||
        address(out0) % sizeof(float) != 0) {
        return -1;
    }
    return static_cast<std::int32_t>((alignment - address(out0) % alignment) % alignment /
                                     sizeof(float));
}

}  // namespace
}  // namespace centre
