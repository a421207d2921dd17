// Hostile: processing never returns.
#include <chrono>
#include <thread>

#include "faulty.h"

class HangsProcessing : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float**, float**, std::int32_t frames) override {
        while (frames > 0) {  // NOLINT(bugprone-infinite-loop): hanging is this plug-in's fault
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

OSTREL_PLUGIN_ENTRY(HangsProcessing)
