// What the plug-in's output holds that is not sound: samples that are not
// numbers or infinite, and samples beyond full scale. Counted by their
// bits, so that the loop runs in vector registers and costs little per
// block.
#include <algorithm>
#include <cstring>

#include "render_stages.h"

namespace ostrel {

namespace {

constexpr std::uint32_t kMagnitude = 0x7FFFFFFF;
constexpr std::uint32_t kInfinity = 0x7F800000;
constexpr std::uint32_t kOne = 0x3F800000;

std::uint32_t magnitudeOf(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits & kMagnitude;
}

}  // namespace

void SoundWatch::scan(const float* const* planes, int channels, int frames) {
    long long firstHere = -1;
    for (int c = 0; c < channels; ++c) {
        const float* plane = planes[c];
        long long nans = 0, infinite = 0, over = 0;
        std::uint32_t loudest = 0;
        for (int i = 0; i < frames; ++i) {
            const std::uint32_t m = magnitudeOf(plane[i]);
            nans += m > kInfinity;
            infinite += m == kInfinity;
            over += m > kOne && m < kInfinity;
            loudest = m < kInfinity && m > loudest ? m : loudest;
        }
        for (int i = 0; (nans | infinite) != 0 && i < frames; ++i) {
            if (magnitudeOf(plane[i]) >= kInfinity) {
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
