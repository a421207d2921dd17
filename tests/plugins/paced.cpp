// Processing that takes OSTREL_PACE times the real time of its block, in a
// sleep: at 0.9 it keeps up with real time, at 4 it falls behind. Either
// answers every call; neither hangs.
#include "faulty.h"

class Paced : public PassThrough {
public:
    using PassThrough::PassThrough;
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        PassThrough::process(inputs, outputs, frames);
        pace(frames);
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        PassThrough::processReplacing(inputs, outputs, frames);
        pace(frames);
    }

private:
    void pace(std::int32_t frames) const {
        if (frames > 0 && sampleRate > 0.0f) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                static_cast<std::int64_t>(1e6 * OSTREL_PACE * frames / sampleRate)));
        }
    }
};

OSTREL_PLUGIN_ENTRY(Paced)
