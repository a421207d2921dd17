// Every processing kernel of this build against the scalar reference, bit
// for bit, on hostile data, at every length up to 64 and beyond, at every
// alignment, separate and in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ostrel/effect/centre_kernel.h"
#include "ostrel/host/guarded_channels.h"
#include "ostrel/test/bits.h"

namespace {

using ostrel::test::bitsOf;
using ostrel::test::fromBits;

// Samples a host might hand over: ordinary audio, any bit pattern at all,
// and the special values.
std::vector<float> hostileSamples(std::size_t count, std::mt19937& random) {
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              fromBits(0xFFC01234u),
                              std::numeric_limits<float>::denorm_min(),
                              -1e-40f,
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              3e38f,
                              0.5f};
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<std::size_t> special(0, std::size(specials) - 1);
    std::vector<float> samples(count);
    for (float& s : samples) {
        const int k = kind(random);
        s = k < 5 ? audio(random) : k < 8 ? fromBits(anyBits(random)) : specials[special(random)];
    }
    return samples;
}

// Runs `kernel` on copies of `left` and `right` placed at the given
// alignment offsets, each channel between guards; `mode` 0 separate, 1 in
// place, 2 in place crossed. Answers the two outputs, and fails if anything
// outside the frames was touched.
std::pair<std::vector<float>, std::vector<float>> run(CentreKernel kernel,
                                                      const std::vector<float>& left,
                                                      const std::vector<float>& right, int offset,
                                                      int mode, float level) {
    const int n = static_cast<int>(left.size());
    ostrel::GuardedChannels l(1, n, offset), r(1, n, (offset + 3) % 16),
        o0(1, n, (offset + 7) % 16), o1(1, n, (offset + 11) % 16);
    std::copy(left.begin(), left.end(), l.channel(0));
    std::copy(right.begin(), right.end(), r.channel(0));
    float* out0 = mode == 0 ? o0.channel(0) : mode == 1 ? l.channel(0) : r.channel(0);
    float* out1 = mode == 0 ? o1.channel(0) : mode == 1 ? r.channel(0) : l.channel(0);
    kernel(l.channel(0), r.channel(0), out0, out1, n, level, 1.0 / (level + 1.0));
    for (const auto* buffer : {&l, &r, &o0, &o1}) {
        EXPECT_TRUE(buffer->guardsIntact()) << "wrote outside the block";
    }
    return {std::vector<float>(out0, out0 + n), std::vector<float>(out1, out1 + n)};
}

// Same bits, or NaN where the reference is NaN.
::testing::AssertionResult sameResult(const std::vector<float>& want,
                                      const std::vector<float>& got) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        const bool ok =
            std::isnan(want[i]) ? std::isnan(got[i]) : bitsOf(want[i]) == bitsOf(got[i]);
        if (!ok) {
            return ::testing::AssertionFailure()
                   << "frame " << i << ": reference " << want[i] << ", kernel " << got[i];
        }
    }
    return ::testing::AssertionSuccess();
}

class KernelTest : public ::testing::TestWithParam<int> {
protected:
    const CentreKernelChoice& choice() {
        int count = 0;
        const CentreKernelChoice* kernels = centreKernels(count);
        return kernels[GetParam() < count ? GetParam() : count - 1];
    }
};

TEST_P(KernelTest, MatchesTheReferenceBitForBit) {
    const CentreKernelChoice& kernel = choice();
    // Said rather than skipped through GoogleTest: its skip crashes 32-bit
    // Windows test programs under wine on an emulated processor.
    if (!kernel.supported()) {
        std::printf("[ NOT RUN  ] %s: this processor does not run it\n", kernel.name);
        return;
    }
    std::printf("[ KERNEL   ] %s: runs on this processor, checked\n", kernel.name);
    std::mt19937 random(static_cast<unsigned>(GetParam()) + 100);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 64; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {1000, 4099});
    const float levels[] = {0.0f,   1.0f,   0.5f,
                            0.123f, 1e-30f, 7e30f,
                            -0.75f, -3.0f,  std::numeric_limits<float>::quiet_NaN()};
    for (std::size_t n : lengths) {
        const std::vector<float> left = hostileSamples(n, random);
        const std::vector<float> right = hostileSamples(n, random);
        for (float level : levels) {
            const auto want = run(cancelCentreScalar, left, right, 0, 0, level).first;
            for (int offset = 0; offset < 16; ++offset) {
                for (int mode = 0; mode < 3; ++mode) {
                    const auto [out0, out1] = run(kernel.kernel, left, right, offset, mode, level);
                    const std::string where = std::string(kernel.name) + ", " + std::to_string(n) +
                                              " frames, level " + std::to_string(level) +
                                              ", offset " + std::to_string(offset) +
                                              (mode == 0   ? ""
                                               : mode == 1 ? ", in place"
                                                           : ", crossed");
                    ASSERT_TRUE(sameResult(want, out0)) << where;
                    ASSERT_TRUE(n == 0 ||
                                std::memcmp(out0.data(), out1.data(), n * sizeof(float)) == 0)
                        << where;
                }
            }
        }
    }
}

int kernelCount() {
    int count = 0;
    centreKernels(count);
    return count;
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelTest, ::testing::Range(0, kernelCount()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             int count = 0;
                             return std::string(centreKernels(count)[info.param].name);
                         });

// Every block size gets a kernel this processor runs, the plain loop below
// kShortBlock frames and a vector kernel (where the build has one) from
// there up, and its name is that kernel's.
TEST(KernelChoice, EveryBlockSizeGetsAKernelThisProcessorRuns) {
    int count = 0;
    const CentreKernelChoice* kernels = centreKernels(count);
    ASSERT_GT(count, 0);
    EXPECT_EQ(std::string(kernels[count - 1].name), "scalar");
    for (std::int32_t frames :
         {1, 7, 8, 15, 16, 100, 511, 512, 1023, 1024, 4095, 8191, 8192, 1 << 20}) {
        const CentreKernel kernel = centreKernelFor(frames);
        const CentreKernelChoice* choice =
            std::find_if(kernels, kernels + count,
                         [&](const CentreKernelChoice& each) { return each.kernel == kernel; });
        ASSERT_NE(choice, kernels + count) << frames << " frames";
        EXPECT_TRUE(choice->supported()) << frames << " frames: " << choice->name;
        EXPECT_EQ(std::string(centreKernelNameFor(frames)), choice->name) << frames << " frames";
        EXPECT_EQ(kernel == cancelCentreScalar, frames < kShortBlock || count == 1)
            << frames << " frames: " << choice->name;
    }
}

}  // namespace
