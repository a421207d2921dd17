// Hostile: effMainsChanged 0 (suspend) never returns.
#include "faulty.h"

class HangsInSuspend : public PassThrough {
public:
    using PassThrough::PassThrough;
    void suspend() override {
        // Only a suspend after some resume hangs; a suspend before the first resume still returns.
        if (started) {
            endBadly(3);
        }
    }
    void resume() override { started = true; }

private:
    bool started = false;
};

OSTREL_PLUGIN_ENTRY(HangsInSuspend)
