// Faulty: its processReplacing adds to its outputs, as process does,
// instead of writing over them.
#include "faulty.h"

class ReplacingAdds : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        process(inputs, outputs, frames);
    }
};

OSTREL_PLUGIN_ENTRY(ReplacingAdds)
