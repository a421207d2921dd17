// A unit test of the effect, without a host: `process` must add its output
// to what the output buffers hold, and `processReplacing` write over it.
// Given outputs that are not zero, the first must give back exactly what
// they held plus what the second writes. (An effect whose two entries do
// the same thing passes a host's test of one and fails the other's.)
#include <cstdint>
#include <cstdio>

#include "../src/effect.h"

namespace {

constexpr std::int32_t kFrames = 64;
constexpr float kHeld = 0.25f;  // what the outputs hold before each call

struct Buffers {
    float in[2][kFrames];
    float out[2][kFrames];
    float* ins[2] = {in[0], in[1]};
    float* outs[2] = {out[0], out[1]};

    Buffers() {
        for (std::int32_t i = 0; i < kFrames; ++i) {
            in[0][i] = static_cast<float>(i) / kFrames - 0.5f;
            in[1][i] = 0.5f - static_cast<float>(i % 7) / 7;
            out[0][i] = out[1][i] = kHeld;
        }
    }
};

}  // namespace

int main() {
    @CLASS@ effect(nullptr);  // no host: the effect must not need one to process
    Buffers replaced;
    effect.processReplacing(replaced.ins, replaced.outs, kFrames);
    Buffers added;
    effect.process(added.ins, added.outs, kFrames);

    int wrong = 0;
    for (int c = 0; c < 2; ++c) {
        for (std::int32_t i = 0; i < kFrames; ++i) {
            if (added.out[c][i] != kHeld + replaced.out[c][i] && ++wrong <= 4) {  // show four
                std::printf("channel %d, frame %d: process gave %g; the outputs held %g and "
                            "processReplacing wrote %g\n",
                            c, static_cast<int>(i), static_cast<double>(added.out[c][i]),
                            static_cast<double>(kHeld), static_cast<double>(replaced.out[c][i]));
            }
        }
    }
    std::printf("%s\n", wrong == 0 ? "process adds, processReplacing writes over: passed"
                                   : "process must add to the outputs: failed");
    return wrong == 0 ? 0 : 1;
}
