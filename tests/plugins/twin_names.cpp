// Faulty: two parameters share one name, so a host cannot tell them apart
// by name.
#include "faulty.h"

class TwinNames : public PassThrough {
public:
    explicit TwinNames(audioMasterCallback host) : PassThrough(host) { cEffect.numParams = 2; }
    void getParameterName(std::int32_t index, char* text) override {
        ostrel::copyParameterText(text, index == 0 || index == 1 ? "gain" : "");
    }
};

OSTREL_PLUGIN_ENTRY(TwinNames)
