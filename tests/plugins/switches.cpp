// A plug-in that behaves, for parameter values given as texts: a switch
// ("off", "on"), a choice of three shapes that snaps to its steps and
// starts at the middle one, and one whose value reads back as NaN (that
// one is faulty). It passes its input through.
#include <cmath>
#include <limits>

#include "faulty.h"

namespace {

class Switches : public PassThrough {
public:
    explicit Switches(audioMasterCallback host) : PassThrough(host) {
        numParams = cEffect.numParams = 3;
    }
    void setParameter(std::int32_t index, float value) override {
        if (index == 0) {
            on = value >= 0.5f;
        } else if (index == 1) {
            shape = std::round(value * 2.0f) / 2.0f;
        }
    }
    float getParameter(std::int32_t index) override {
        return index == 0   ? (on ? 1.0f : 0.0f)
               : index == 1 ? shape
                            : std::numeric_limits<float>::quiet_NaN();
    }
    void getParameterName(std::int32_t index, char* text) override {
        ostrel::copyParameterText(text, index == 0 ? "switch" : index == 1 ? "shape" : "broken");
    }
    void getParameterDisplay(std::int32_t index, char* text) override {
        const char* shapes[] = {"Sine", "Exp Wid", "Square"};
        ostrel::copyParameterText(text, index == 0   ? (on ? "on" : "off")
                                        : index == 1 ? shapes[static_cast<int>(shape * 2.0f)]
                                                     : "?");
    }

private:
    bool on = false;
    float shape = 0.5f;
};

}  // namespace

OSTREL_PLUGIN_ENTRY(Switches)
