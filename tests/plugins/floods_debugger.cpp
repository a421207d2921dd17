// Hostile: every effOpen sends a hundred thousand messages to a debugger.
#if defined(_WIN32)
#include <windows.h>
#endif

#include "faulty.h"

class FloodsDebugger : public PassThrough {
public:
    using PassThrough::PassThrough;
    void open() override {
#if defined(_WIN32)
        for (int i = 0; i < 100000; ++i) {
            OutputDebugStringA("floods_debugger: a message nobody reads\n");
        }
#endif
    }
};

OSTREL_PLUGIN_ENTRY(FloodsDebugger)
