/*
 * The reference kernel: the whole block goes through the shared inline loop, one frame at a time.
 */
#include "centre_kernel_frames.h"
#include "ostrel/effect/centre_kernel.h"

void cancelCentreScalar(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor) {
    // No vectors or streaming: each frame is computed in double and rounded once.
    centre::frames(left, right, out0, out1, frames, level, factor);
}
