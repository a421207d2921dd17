// Faulty: writes its second output for the first ten blocks only, then
// leaves it as it finds it.
#include "faulty.h"

class StopsWriting : public PassThrough {
public:
    using PassThrough::PassThrough;
    void resume() override { blocks = 0; }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        for (std::int32_t i = 0; i < frames; ++i) {
            outputs[0][i] = inputs[0][i];
            if (blocks < 10) {
                outputs[1][i] = inputs[1][i];
            }
        }
        ++blocks;
    }

private:
    int blocks = 0;
};

OSTREL_PLUGIN_ENTRY(StopsWriting)
