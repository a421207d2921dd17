// The AVX-512 kernel's arithmetic with nothing around it: no stores, and
// only the right-hand samples loaded. Sixteen independent runs of eight
// frames each, every step's output the next step's left input, so the
// processor is kept as busy as its vector units allow and no single chain of
// dependent steps sets the pace. At level 1, with every sample 1, every
// value stays 1, so no step slows down on subnormal numbers. Built with
// AVX-512 F and DQ enabled; called only where the processor has them.
#include "arithmetic_limit.h"

#include "centre_kernel_avx512.h"

float arithmeticLimitAvx512(const float* ones, std::int32_t frames) {
    constexpr int kRuns = 16;
    const centre::Avx512Constants k{_mm512_set1_pd(2.0), _mm512_set1_pd(0.5)};
    __m256 y[kRuns];
    for (__m256& run : y) {
        run = _mm256_set1_ps(1.0f);
    }
    for (std::int32_t i = 0; i + 8 * kRuns <= frames; i += 8 * kRuns) {
        for (int j = 0; j < kRuns; ++j) {
            y[j] = centre::eight(k, y[j], _mm256_loadu_ps(ones + i + std::ptrdiff_t{8} * j));
        }
    }
    __m256 all = y[0];
    for (int j = 1; j < kRuns; ++j) {
        all = _mm256_add_ps(all, y[j]);
    }
    return _mm256_cvtss_f32(all);
}
