// A plug-in that behaves, for the renderer's tails: an echo every 1000
// frames, each `feedback` times the one before (0.5 unless set; 1 never
// dies away).
#include "faulty.h"

namespace {

constexpr int kEchoFrames = 1000;

class Echo : public PassThrough {
public:
    explicit Echo(audioMasterCallback host) : PassThrough(host) { gain.store(0.5f); }
    void getParameterName(std::int32_t index, char* text) override {
        ostrel::copyParameterText(text, index == 0 ? "feedback" : "");
    }
    void resume() override { lines.clear(); }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        const float feedback = gain.load(std::memory_order_relaxed);
        for (std::int32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                float& due = lines.due(c);
                due = inputs[c][i] + feedback * due;
                outputs[c][i] = due;
            }
            lines.advance();
        }
    }

private:
    DelayLines<kEchoFrames> lines;
};

}  // namespace

OSTREL_PLUGIN_ENTRY(Echo)
