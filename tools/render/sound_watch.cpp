// What the plug-in's output holds that is not sound: samples that are not
// numbers or infinite, and samples beyond full scale. Counted by their
// bits, so that the loop runs in vector registers and costs little per
// block.
#include <algorithm>
#include <cstring>

#include "ostrel/tool/processor.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"

namespace ostrel {

namespace {

constexpr std::int32_t kOneBits = 0x3F800000;

// One plane's counts; `loudest` holds the bits of its largest finite
// magnitude.
struct PlaneCounts {
    std::int32_t nans = 0, infinite = 0, over = 0, loudest = 0;
};

// Written without a branch, so that the compiler keeps the loop in vector
// registers of whichever width the caller is built for.
inline __attribute__((always_inline)) PlaneCounts countPlane(const float* plane, int frames) {
    PlaneCounts counts;
    for (int i = 0; i < frames; ++i) {
        const std::int32_t m = magnitudeOf(plane[i]);
        const std::int32_t finite = m < kInfinityBits ? m : 0;
        counts.nans += m > kInfinityBits;
        counts.infinite += m == kInfinityBits;
        counts.over += finite > kOneBits;
        counts.loudest = std::max(counts.loudest, finite);
    }
    return counts;
}

// The scan reads every output sample once, as they arrive from the other
// core: eight to a step where the processor has AVX2, four otherwise.
#if defined(__x86_64__)
__attribute__((target("avx2"))) PlaneCounts countPlaneAvx2(const float* plane, int frames) {
    return countPlane(plane, frames);
}
#endif

PlaneCounts countOf(const float* plane, int frames) {
#if defined(__x86_64__)
    if (processorHasAvx2()) {
        return countPlaneAvx2(plane, frames);
    }
#endif
    return countPlane(plane, frames);
}

}  // namespace

void SoundWatch::scan(const float* const* planes, int channels, int frames) {
    long long firstHere = -1;
    for (int c = 0; c < channels; ++c) {
        const float* plane = planes[c];
        const PlaneCounts counts = countOf(plane, frames);
        for (int i = 0; (counts.nans | counts.infinite) != 0 && i < frames; ++i) {
            if (magnitudeOf(plane[i]) >= kInfinityBits) {
                firstHere = firstHere < 0 ? seen + i : std::min(firstHere, seen + i);
                break;
            }
        }
        totals.nans += counts.nans;
        totals.infinite += counts.infinite;
        totals.over += counts.over;
        float peak;
        std::memcpy(&peak, &counts.loudest, sizeof peak);
        totals.peak = std::max(totals.peak, static_cast<double>(peak));
    }
    if (totals.first < 0) {
        totals.first = firstHere;
    }
    seen += frames;
}

std::string notSound(const SoundCounts& sound) {
    return "the plug-in's output holds " +
           (sound.nans > 0 ? counted(sound.nans, "NaN sample") + " (not a number)" : "") +
           (sound.nans > 0 && sound.infinite > 0 ? " and " : "") +
           (sound.infinite > 0 ? counted(sound.infinite, "infinite sample") : "") +
           ", the first at frame " + std::to_string(sound.first);
}

}  // namespace ostrel
