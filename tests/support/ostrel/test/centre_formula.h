// The effect's output against its formula, evaluated independently in
// double: ((L - R) + 2·g·L) / (1 + g) on both outputs. The effect multiplies
// by 1/(1 + g) rather than dividing, so a sample may be one float step from
// a true division; both outputs must carry the very same bits.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "ostrel/test/bits.h"

namespace ostrel::test {

inline ::testing::AssertionResult followsCentreFormula(const float* left, const float* right,
                                                       const float* out0, const float* out1,
                                                       std::size_t frames, float g) {
    for (std::size_t i = 0; i < frames; ++i) {
        const double l = left[i], r = right[i];
        const double want = ((l - r) + 2.0 * g * l) / (1.0 + g);
        if (!(std::fabs(out0[i] - want) <=
              std::fabs(want) * std::numeric_limits<float>::epsilon())) {
            return ::testing::AssertionFailure()
                   << "g " << g << " frame " << i << ": " << out0[i] << ", formula " << want;
        }
        if (bitsOf(out0[i]) != bitsOf(out1[i])) {
            return ::testing::AssertionFailure() << "g " << g << ": outputs differ at frame " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ostrel::test
