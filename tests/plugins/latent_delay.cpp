// A plug-in that behaves, for the renderer's latency compensation: it
// delays both channels by 100 frames, and says so in its record once it is
// resumed, as look-ahead effects do.
#include "faulty.h"

namespace {

constexpr int kDelay = 100;

class LatentDelay : public PassThrough {
public:
    using PassThrough::PassThrough;
    void resume() override {
        lines.clear();
        setInitialDelay(kDelay);
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        for (std::int32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float in = inputs[c][i];
                outputs[c][i] = lines.due(c);
                lines.due(c) = in;
            }
            lines.advance();
        }
    }

private:
    DelayLines<kDelay> lines;
};

}  // namespace

OSTREL_PLUGIN_ENTRY(LatentDelay)
