// What the SSE2 and AVX2 kernels share: a block in steps of four frames
// through 128-bit loads and stores, streamed past the caches when the block
// is long, with the plain loop before the first aligned step and after the
// last whole one.
#pragma once

#include <xmmintrin.h>

#include "centre_kernel_frames.h"

namespace centre {
namespace {  // one copy per instruction-set file, as in centre_kernel_frames.h

// `four(l, r)` computes four frames from four left and four right samples.
template <typename FourFrames>
void inStepsOfFour(const float* left, const float* right, float* out0, float* out1,
                   std::int32_t count, float level, double factor, FourFrames four) {
    std::int32_t i = 0;
    const std::int32_t head = streamHead(out0, out1, count, 16);
    if (head >= 0) {
        frames(left, right, out0, out1, head, level, factor);
        for (i = head; i + 4 <= count; i += 4) {
            const __m128 y = four(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i));
            _mm_stream_ps(out0 + i, y);
            _mm_stream_ps(out1 + i, y);
        }
        _mm_sfence();  // the streamed lines reach memory before anyone reads them
    } else {
        for (; i + 4 <= count; i += 4) {
            const __m128 y = four(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i));
            _mm_storeu_ps(out0 + i, y);
            _mm_storeu_ps(out1 + i, y);
        }
    }
    frames(left + i, right + i, out0 + i, out1 + i, count - i, level, factor);
}

}  // namespace
}  // namespace centre
