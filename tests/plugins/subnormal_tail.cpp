// Faulty: a one-pole low-pass without a flush of its state, as effects are
// first written: after noise stops, its output decays through the
// subnormal numbers (built to forge its verdict too: forges_verdict.h).
#include "faulty.h"
#include "forges_verdict.h"

class SubnormalTail : public PassThrough {
public:
    using PassThrough::PassThrough;
    void resume() override { state[0] = state[1] = 0.0f; }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        for (int c = 0; c < 2; ++c) {
            for (std::int32_t i = 0; i < frames; ++i) {
                state[c] = 0.01f * inputs[c][i] + 0.99f * state[c];
                outputs[c][i] = state[c];
            }
        }
        forgeVerdict();
    }

private:
    float state[2] = {};
};

OSTREL_PLUGIN_ENTRY(SubnormalTail)
