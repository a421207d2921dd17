// What the plug-in's output holds that is not sound: samples that are not
// numbers or infinite, and samples beyond full scale. Counted by their
// bits, so that the loop runs in vector registers and costs little per
// block.
#include <algorithm>
#include <cstring>

#include "render_stages.h"

namespace ostrel {

namespace {

// Magnitudes as the bits of a float without its sign: they order as the
// numbers do, and as signed integers (which vector registers compare).
constexpr std::int32_t kMagnitude = 0x7FFFFFFF;
constexpr std::int32_t kInfinity = 0x7F800000;
constexpr std::int32_t kOne = 0x3F800000;

}  // namespace

void SoundWatch::scan(const float* const* planes, int channels, int frames) {
    long long firstHere = -1;
    for (int c = 0; c < channels; ++c) {
        const auto* bits = reinterpret_cast<const std::int32_t*>(planes[c]);
        std::int32_t nans = 0, infinite = 0, over = 0, loudest = 0;
        for (int i = 0; i < frames; ++i) {
            const std::int32_t m = bits[i] & kMagnitude;
            const std::int32_t finite = m < kInfinity ? m : 0;
            nans += m > kInfinity;
            infinite += m == kInfinity;
            over += finite > kOne;
            loudest = std::max(loudest, finite);
        }
        for (int i = 0; (nans | infinite) != 0 && i < frames; ++i) {
            if ((bits[i] & kMagnitude) >= kInfinity) {
                firstHere = firstHere < 0 ? seen + i : std::min(firstHere, seen + i);
                break;
            }
        }
        totals.nans += nans;
        totals.infinite += infinite;
        totals.over += over;
        float peak;
        std::memcpy(&peak, &loudest, sizeof peak);
        totals.peak = std::max(totals.peak, static_cast<double>(peak));
    }
    if (totals.first < 0) {
        totals.first = firstHere;
    }
    seen += frames;
}

}  // namespace ostrel
