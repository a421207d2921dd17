// Hostile: processing recurses until the stack runs out.
#include "faulty.h"

namespace {
// Each call keeps a buffer live across the next, so no call can be turned
// into a loop.
int deeper(volatile int depth) {
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    // Always true (the stack runs out long before the count does); said so
    // that no compiler calls the recursion endless.
    if (depth >= 0) {
        return deeper(depth + 1) + frame[0];
    }
    return frame[0];
}
}  // namespace

class StackOverflow : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        if (frames > 0) {
            outputs[0][0] = static_cast<float>(deeper(0));
        }
        PassThrough::processReplacing(inputs, outputs, frames);
    }
};

OSTREL_PLUGIN_ENTRY(StackOverflow)
