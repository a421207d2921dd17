// Which kernel runs for a block: for each range of block sizes, the fastest
// that this processor runs, measured once when the library loads (never on
// the audio path). Every kernel gives the same bits, so the measurement
// decides speed alone. A table of processors would need an entry for each
// one and be wrong on the next: on one Zen 4 processor AVX-512 is as fast
// as AVX2 at 512 frames and a third slower from 1024 up.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "ostrel/effect/centre_kernel.h"

#if defined(OSTREL_X86_KERNELS)
#include <x86intrin.h>
#endif

namespace {

bool always() { return true; }

#if defined(OSTREL_X86_KERNELS)
// The library may load before the runtime's own constructors have run.
bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool hasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
#endif

// Widest first; constant, so usable however early anyone asks.
constexpr CentreKernelChoice kernels[] = {
#if defined(OSTREL_X86_KERNELS)
    {"avx512", cancelCentreAvx512, hasAvx512},
    {"avx2", cancelCentreAvx2, hasAvx2},
    {"sse2", cancelCentreSse2, always},
#endif
    {"scalar", cancelCentreScalar, always},
};
constexpr int kernelCount = static_cast<int>(sizeof kernels / sizeof kernels[0]);

// The ranges: [8, 16), [16, 32), ... [2048, 4096), and 4096 frames and more.
constexpr int kFirstRangeLog2 = 3;  // kShortBlock is 2^3
constexpr int kLastRangeLog2 = 12;
constexpr int kRanges = kLastRangeLog2 - kFirstRangeLog2 + 1;
static_assert(kShortBlock == 1 << kFirstRangeLog2, "the first range starts at kShortBlock");

// (For frames >= kShortBlock.)
int rangeOf(std::int32_t frames) {
    const int log2 = 31 - __builtin_clz(static_cast<unsigned>(frames));
    return std::min(log2, kLastRangeLog2) - kFirstRangeLog2;
}

// The block a range is measured with: one and a half times its start, so
// that the vector loops and their tails both count (4096 for the last).
std::int32_t measuredFrames(int range) {
    const std::int32_t start = std::int32_t{1} << (range + kFirstRangeLog2);
    return range == kRanges - 1 ? start : start + start / 2;
}

// Static buffers, so that measuring allocates nothing; small, because every
// page of them costs a fault the first time it is touched.
constexpr std::int32_t kLongest = std::int32_t{1} << kLastRangeLog2;
alignas(64) float measureIn[2][kLongest];
alignas(64) float measureOut[2][kLongest];

// One run of a kernel over at least kMeasuredWork frames in blocks of
// `frames`, in time-stamp counter ticks per frame: a clock read with no
// call into the system (the C++ clock's calls on Windows leave a block of
// the runtime's behind at each load of the library). The whole
// measurement takes about a third of a millisecond on a processor with
// three kernels. Only x86 builds have more than one vector kernel to time.
constexpr std::int32_t kMeasuredWork = 1024;
constexpr int kRuns = 3;
double costOf(CentreKernel kernel, std::int32_t frames) {
#if defined(OSTREL_X86_KERNELS)
    const std::int32_t calls = std::max<std::int32_t>(1, kMeasuredWork / frames);
    const std::uint64_t start = __rdtsc();
    for (std::int32_t call = 0; call < calls; ++call) {
        kernel(measureIn[0], measureIn[1], measureOut[0], measureOut[1], frames, 0.5f, 1.0 / 1.5);
    }
    return static_cast<double>(__rdtsc() - start) / (static_cast<double>(calls) * frames);
#else
    (void)kernel;
    (void)frames;
    return 0.0;
#endif
}

// The plain loop is no candidate: from kShortBlock frames up any vector
// kernel is faster.
bool isCandidate(const CentreKernelChoice& each) {
    return each.kernel != cancelCentreScalar && each.supported();
}

struct Choice {
    CentreKernel kernel;
    const char* name;
};
// Until the measurement the baseline serves (SSE2 on x86), so that a block
// processed however early has a kernel.
constexpr CentreKernelChoice kBaseline = kernels[kernelCount > 1 ? kernelCount - 2 : 0];
constexpr std::array<Choice, kRanges> baselineEverywhere() {
    std::array<Choice, kRanges> all{};
    for (Choice& each : all) {
        each = {kBaseline.kernel, kBaseline.name};
    }
    return all;
}
std::array<Choice, kRanges> chosen = baselineEverywhere();

void measure() {
    Choice widest{cancelCentreScalar, "scalar"};
    for (const CentreKernelChoice& each : kernels) {
        if (each.supported()) {
            widest = {each.kernel, each.name};
            break;
        }
    }
    std::fill(chosen.begin(), chosen.end(), widest);
    float sample = -0.5f;
    for (std::int32_t i = 0; i < kLongest; ++i) {
        measureIn[0][i] = sample;
        measureIn[1][i] = 0.25f - sample;
        sample = sample < 0.5f ? sample + 0.013f : -0.5f;
    }
    const auto candidates = std::count_if(std::begin(kernels), std::end(kernels), isCandidate);
    if (candidates < 2) {
        return;
    }
    // Some processors run their widest vectors slowly for a while after
    // their first use: every candidate runs before anything is timed.
    for (const CentreKernelChoice& each : kernels) {
        for (int call = 0; isCandidate(each) && call < 8; ++call) {
            each.kernel(measureIn[0], measureIn[1], measureOut[0], measureOut[1], kLongest, 0.5f,
                        1.0 / 1.5);
        }
    }
    for (int range = 0; range < kRanges; ++range) {
        // The best of kRuns runs each, the kernels taking turns, so that
        // what slows the processor for a moment slows them alike.
        double best[kernelCount];
        std::fill(best, best + kernelCount, 1e30);
        for (int run = 0; run < kRuns; ++run) {
            for (int k = 0; k < kernelCount; ++k) {
                if (isCandidate(kernels[k])) {
                    best[k] = std::min(best[k], costOf(kernels[k].kernel, measuredFrames(range)));
                }
            }
        }
        const int fastest = static_cast<int>(std::min_element(best, best + kernelCount) - best);
        chosen[range] = {kernels[fastest].kernel, kernels[fastest].name};
    }
}

// Once, when the library loads, or earlier if another library's
// initialisation asks for a kernel's name first.
void measureOnce() {
    static bool measured = false;
    if (!measured) {
        measured = true;
        measure();
    }
}
const bool measuredAtLoad = (measureOnce(), true);

}  // namespace

const CentreKernelChoice* centreKernels(int& count) {
    count = kernelCount;
    return kernels;
}

CentreKernel centreKernelFor(std::int32_t frames) {
    return frames < kShortBlock ? cancelCentreScalar : chosen[rangeOf(frames)].kernel;
}

bool centreKernelChosen(CentreKernel kernel) {
    measureOnce();
    return std::any_of(chosen.begin(), chosen.end(),
                       [kernel](const Choice& each) { return each.kernel == kernel; });
}

const char* centreKernelNameFor(std::int32_t frames) {
    measureOnce();
    return frames < kShortBlock ? "scalar" : chosen[rangeOf(frames)].name;
}
