// The per-sample arithmetic of centre cancellation over one block:
//     out0[i] = out1[i] = float(((L[i] - R[i]) + (L[i] + L[i]) * level) * factor)
// computed in double from the float samples and rounded once. Both input
// samples of a frame are read before its outputs are written, so the
// outputs may be the inputs themselves, straight or crossed.
#pragma once

#include <cstdint>

void cancelCentreScalar(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor);
