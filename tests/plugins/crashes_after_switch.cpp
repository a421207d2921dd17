// Faulty: two programs, and a crash in the first processing call after a
// program was switched while suspended, as a state rebuilt on resume that
// forgets the switch would crash. Found only by a sequence of host steps.
#include "faulty.h"

class CrashesAfterSwitch : public PassThrough {
public:
    explicit CrashesAfterSwitch(audioMasterCallback host) : PassThrough(host, 2) {}
    void setProgram(std::int32_t program) override {
        switchedWhileSuspended = switchedWhileSuspended || (suspended && program != curProgram);
        PassThrough::setProgram(program);
    }
    void resume() override { suspended = false; }
    void suspend() override { suspended = true; }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        if (switchedWhileSuspended) {
            *static_cast<volatile float*>(nullptr) = 0.0f;
        }
        PassThrough::processReplacing(inputs, outputs, frames);
    }

private:
    bool suspended = true;
    bool switchedWhileSuspended = false;
};

OSTREL_PLUGIN_ENTRY(CrashesAfterSwitch)
