// Faulty: its gain is one for all its instances, as a static member makes
// it: setting one instance changes what another outputs.
#include "faulty.h"

class SharesState : public PassThrough {
public:
    using PassThrough::PassThrough;
    void setParameter(std::int32_t index, float value) override {
        if (index == 0) {
            shared.store(value, std::memory_order_relaxed);
        }
    }
    float getParameter(std::int32_t index) override {
        return index == 0 ? shared.load(std::memory_order_relaxed) : 0.0f;
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        gain.store(shared.load(std::memory_order_relaxed), std::memory_order_relaxed);
        PassThrough::processReplacing(inputs, outputs, frames);
    }
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        gain.store(shared.load(std::memory_order_relaxed), std::memory_order_relaxed);
        PassThrough::process(inputs, outputs, frames);
    }

private:
    static std::atomic<float> shared;
};

std::atomic<float> SharesState::shared{1.0f};

OSTREL_PLUGIN_ENTRY(SharesState)
