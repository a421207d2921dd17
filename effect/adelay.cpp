#include "ostrel/effect/adelay.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ostrel/effect/centre_kernel.h"
#include "ostrel/framework/aeffeditor.h"

namespace {
constexpr std::int32_t kNumPrograms = 2;
constexpr std::int32_t kNumParams = 1;
constexpr std::int32_t kUniqueId = fourCharCode("ZQUR");
// Apart, so that the usual path through cancelCentre saves no registers
// for these calls and ends in a jump to the kernel.
[[gnu::noinline]] void silence(float** outputs, std::int32_t sampleFrames) {
    std::fill_n(outputs[0], sampleFrames, 0.0f);
    std::fill_n(outputs[1], sampleFrames, 0.0f);
}
}  // namespace

ADelay::ADelay(audioMasterCallback audioMaster)
    : AudioEffect(audioMaster, kNumPrograms, kNumParams) {
    // A constant count (numPrograms is the same 2) needs no overflow check,
    // which would bring the runtime's exception machinery into the plug-in.
    programs.reset(new (std::nothrow) ADelayProgram[kNumPrograms]);
    if (programs) {
        setProgram(0);
    }
    setNumInputs(2);
    setNumOutputs(2);
    canProcessReplacing(1);
    setUniqueID(kUniqueId);
    suspend();
}

ADelay::~ADelay() = default;  // the program table goes before the base's editor

void ADelay::setProgram(std::int32_t program) {
    curProgram = program;  // first, so that setParameter sees the new program
    setParameter(0, programs[program].fCommon);
}

void ADelay::setProgramName(char* name) {
    // At most 23 characters are kept; a longer name is cut, never overflows.
    char* stored = programs[curProgram].name;
    std::size_t length = 0;
    while (length < kProgramNameSize - 1 && name[length] != '\0') {
        stored[length] = name[length];
        ++length;
    }
    stored[length] = '\0';
}

void ADelay::getProgramName(char* name) {
    if (curProgram == 0) {
        std::strcpy(name, "Default");
    } else {
        std::strcpy(name, programs[curProgram].name);
    }
}

void ADelay::setParameter(std::int32_t index, float value) {
    if (curProgram == 0 && index == 0) {
        programs[0].fCommon = value;
        fCommon.store(value, std::memory_order_relaxed);
    }
    if (editor != nullptr) {
        editor->postUpdate();
    }
}

float ADelay::getParameter(std::int32_t index) {
    return index == 0 ? fCommon.load(std::memory_order_relaxed) : 0.0f;
}

// Other indices leave the host's buffer exactly as it was.
void ADelay::getParameterName(std::int32_t index, char* text) {
    if (index == 0) {
        std::strcpy(text, "common");
    }
}

void ADelay::getParameterLabel(std::int32_t index, char* label) {
    if (index == 0) {
        std::strcpy(label, "dB");
    }
}

void ADelay::getParameterDisplay(std::int32_t index, char* text) {
    if (index == 0) {
        dB2string(fCommon.load(std::memory_order_relaxed), text);
    }
}

float ADelay::getVu() { return 0.0f; }

void ADelay::suspend() {}

// `process` writes over its outputs exactly like `processReplacing`.
void ADelay::process(float** inputs, float** outputs, std::int32_t sampleFrames) {
    cancelCentre(inputs, outputs, sampleFrames);
}

void ADelay::processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames) {
    cancelCentre(inputs, outputs, sampleFrames);
}

void ADelay::cancelCentre(float** inputs, float** outputs, std::int32_t sampleFrames) {
    // The level is read once: a change applies from the next call on.
    const float level = fCommon.load(std::memory_order_relaxed);
    const double sum = level + 1.0;
    if (sampleFrames <= 0) {
        return;
    }
    if (sum == 0.0) {
        // A level of -1 would scale by 1/0; silence keeps infinities and
        // NaNs out of the host's mix.
        silence(outputs, sampleFrames);
        return;
    }
    // (A NaN level is never equal to itself, and is divided for each block.)
    if (level != processedLevel) {
        processedLevel = level;
        processedFactor = 1.0 / sum;
    }
    // Every kernel gives the same bits; this one is the quickest here.
    cancelCentreFastest(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames, level,
                        processedFactor);
}
