// Built with AVX-512 F and DQ enabled; called only where the processor has
// them.
#include <immintrin.h>

#include "centre_kernel_avx512.h"
#include "centre_kernel_frames.h"
#include "ostrel/effect/centre_kernel.h"

namespace {

using centre::eight;
using centre::sixteen;
using Constants = centre::Avx512Constants;

// Up to sixteen frames through masked loads and stores.
inline void partial(const Constants& k, const float* left, const float* right, float* out0,
                    float* out1, std::int32_t count) {
    const auto mask = static_cast<__mmask16>((1u << count) - 1u);
    const __m512 y =
        sixteen(k, _mm512_maskz_loadu_ps(mask, left), _mm512_maskz_loadu_ps(mask, right));
    _mm512_mask_storeu_ps(out0, mask, y);
    _mm512_mask_storeu_ps(out1, mask, y);
}

}  // namespace

void cancelCentreAvx512(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor) {
    const Constants k{_mm512_set1_pd(2.0 * level), _mm512_set1_pd(factor)};
    std::int32_t i = 0;
    const std::int32_t head = centre::streamHead(out0, out1, frames, 64);
    if (head >= 0) {
        partial(k, left, right, out0, out1, head);
        for (i = head; i + 16 <= frames; i += 16) {
            const __m512 y = sixteen(k, _mm512_loadu_ps(left + i), _mm512_loadu_ps(right + i));
            _mm512_stream_ps(out0 + i, y);
            _mm512_stream_ps(out1 + i, y);
        }
        _mm_sfence();  // the streamed lines reach memory before anyone reads them
    } else {
        // Eight frames a step straight from memory and back: no lane shuffles.
        for (; i + 8 <= frames; i += 8) {
            const __m256 y = eight(k, _mm256_loadu_ps(left + i), _mm256_loadu_ps(right + i));
            _mm256_storeu_ps(out0 + i, y);
            _mm256_storeu_ps(out1 + i, y);
        }
    }
    if (i < frames) {
        partial(k, left + i, right + i, out0 + i, out1 + i, frames - i);
    }
}
