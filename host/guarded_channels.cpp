/*
 * Keeps all channels of audio in one vector. Each channel's frames sit between guard zones filled
 * with a mark pattern, and callers get pointers only to the frames. guardsIntact later checks that
 * every guard still holds the mark, which shows any write before or after a channel.
 */
#include "ostrel/host/guarded_channels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ostrel {

namespace {
constexpr std::uint32_t kMarkBits = 0x7FC5A5A5u;
constexpr std::size_t kGuard = 64;
}  // namespace

float guardMark() {
    float value;
    // Copied bit for bit, so exactly this pattern is produced and checked, whatever its value as a
    // float.
    std::memcpy(&value, &kMarkBits, sizeof value);
    return value;
}

bool isGuardMark(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == kMarkBits;
}

// lead widens only the front guard. For example, with 2 channels, 4 frames and lead 0: guard is
// 64, stride is 64+4+64=132, data holds 264 floats, and the pointers sit at 64 and 196.
GuardedChannels::GuardedChannels(int channels, int frames, int lead)
    : frames(static_cast<std::size_t>(frames)),
      guard(kGuard + static_cast<std::size_t>(lead)),
      stride(guard + static_cast<std::size_t>(frames) + kGuard),
      data(static_cast<std::size_t>(channels) * stride, guardMark()) {
    for (int c = 0; c < channels; ++c) {
        pointers.push_back(data.data() + static_cast<std::size_t>(c) * stride + guard);
    }
}

void GuardedChannels::fill(float value) {
    for (float* p : pointers) {
        std::fill(p, p + frames, value);
    }
}

void GuardedChannels::noise(std::mt19937& random) {
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (float* p : pointers) {
        std::generate(p, p + frames, [&] { return sample(random); });
    }
}

// Checks only the guard zones; the frames themselves are never examined.
bool GuardedChannels::guardsIntact() const {
    for (std::size_t c = 0; c < pointers.size(); ++c) {
        const float* base = data.data() + c * stride;
        const bool before = std::all_of(base, base + guard, isGuardMark);
        const bool after = std::all_of(base + guard + frames, base + stride, isGuardMark);
        if (!before || !after) {
            return false;
        }
    }
    return true;
}

}  // namespace ostrel
