// What the plug-in's output holds that is not sound: samples that are not
// numbers or infinite, and samples beyond full scale. Counted by their
// bits, so that the loop runs in vector registers and costs little per
// block.
#include <algorithm>
#include <cstring>

#include "ostrel/tool/text.h"
#include "render_stages.h"

namespace ostrel {

namespace {

constexpr std::int32_t kOneBits = 0x3F800000;

}  // namespace

// The scan reads every output sample once, as they arrive from the other
// core: eight to a step where the processor has AVX2, four otherwise.
#if defined(__x86_64__)
#define OSTREL_SCAN_WIDEST __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_SCAN_WIDEST
#endif

OSTREL_SCAN_WIDEST void SoundWatch::scan(const float* const* planes, int channels, int frames) {
    long long firstHere = -1;
    for (int c = 0; c < channels; ++c) {
        const float* plane = planes[c];
        std::int32_t nans = 0, infinite = 0, over = 0, loudest = 0;
        for (int i = 0; i < frames; ++i) {
            const std::int32_t m = magnitudeOf(plane[i]);
            const std::int32_t finite = m < kInfinityBits ? m : 0;
            nans += m > kInfinityBits;
            infinite += m == kInfinityBits;
            over += finite > kOneBits;
            loudest = std::max(loudest, finite);
        }
        for (int i = 0; (nans | infinite) != 0 && i < frames; ++i) {
            if (magnitudeOf(plane[i]) >= kInfinityBits) {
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

std::string notSound(const SoundCounts& sound) {
    return "the plug-in's output holds " +
           (sound.nans > 0 ? counted(sound.nans, "NaN sample") + " (not a number)" : "") +
           (sound.nans > 0 && sound.infinite > 0 ? " and " : "") +
           (sound.infinite > 0 ? counted(sound.infinite, "infinite sample") : "") +
           ", the first at frame " + std::to_string(sound.first);
}

}  // namespace ostrel
