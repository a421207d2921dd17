// A small, correct effect for the checker's own tests: stereo gain with one
// parameter. Each faulty plug-in derives from it and breaks one rule, then
// defines its entry with OSTREL_PLUGIN_ENTRY.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "ostrel/framework/audioeffect.h"
#include "ostrel/framework/plugin_entry.h"
#include "ostrel/framework/text_copy.h"

class PassThrough : public AudioEffect {
public:
    explicit PassThrough(audioMasterCallback host, std::int32_t programs = 1)
        : AudioEffect(host, programs, 1) {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing(1);
        setUniqueID(fourCharCode("OsFt"));
    }
    void setParameter(std::int32_t index, float value) override {
        if (index == 0) {
            gain.store(value, std::memory_order_relaxed);
        }
    }
    float getParameter(std::int32_t index) override {
        return index == 0 ? gain.load(std::memory_order_relaxed) : 0.0f;
    }
    void getParameterName(std::int32_t index, char* text) override {
        ostrel::copyParameterText(text, index == 0 ? "gain" : "");
    }
    void getParameterDisplay(std::int32_t index, char* text) override {
        if (index == 0) {
            float2string(gain.load(std::memory_order_relaxed), text);
        } else {
            text[0] = '\0';
        }
    }
    // process adds to the outputs, as the interface asks.
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        const float g = gain.load(std::memory_order_relaxed);
        for (std::int32_t i = 0; i < frames; ++i) {
            outputs[0][i] += inputs[0][i] * g;
            outputs[1][i] += inputs[1][i] * g;
        }
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        const float g = gain.load(std::memory_order_relaxed);
        for (std::int32_t i = 0; i < frames; ++i) {
            outputs[0][i] = inputs[0][i] * g;
            outputs[1][i] = inputs[1][i] * g;
        }
    }

protected:
    std::atomic<float> gain{1.0f};
};

// Two lines of `frames` samples for a stereo delay: the sample of each
// channel that is due now, frame after frame.
template <int frames>
class DelayLines {
public:
    float& due(int channel) { return lines[channel][at]; }
    void advance() { at = (at + 1) % frames; }
    void clear() { *this = DelayLines(); }

private:
    float lines[2][frames] = {};
    int at = 0;
};

// Ends badly, where a faulty plug-in chooses: 1 a crash, 2 exit(0), 3 a
// hang.
inline void endBadly(int how) {
    static float* volatile nowhere = nullptr;
    if (how == 1) {
        *nowhere = 1.0f;
    } else if (how == 2) {
        std::exit(0);
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
