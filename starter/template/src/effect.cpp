#include "effect.h"

#include "ostrel/framework/text_copy.h"

namespace {

// The parameters, one line each: the name and label a host shows (8
// characters each at most), how its value is shown, and its value in each
// program.
enum class Shown { decibels, plain };
struct Parameter {
    const char* name;
    const char* label;
    Shown shown;
    float inPrograms[@CLASS@::kPrograms];
};
const Parameter kParameterTable[@CLASS@::kParameters] = {
    {"gain", "dB", Shown::decibels, {1.0f, 0.5f}},
};
const char* const kProgramNames[@CLASS@::kPrograms] = {"Unity", "Half"};

}  // namespace

// The effect itself: a block of stereo frames from `inputs` to `outputs`,
// with the parameters' values as they are when the block starts. `write`
// puts a sample into an output (adding to it or writing over it, as the
// host asked); every output sample goes through it.
template <typename Write>
void @CLASS@::render(float** inputs, float** outputs, std::int32_t frames, Write write) {
    const float gain = values[0].load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < frames; ++i) {
        write(outputs[0][i], inputs[0][i] * gain);
        write(outputs[1][i], inputs[1][i] * gain);
    }
}

@CLASS@::@CLASS@(audioMasterCallback host) : AudioEffect(host, kPrograms, kParameters) {
    for (int p = 0; p < kPrograms; ++p) {
        ostrel::copyProgramName(programNames[p], kProgramNames[p]);
        for (int i = 0; i < kParameters; ++i) {
            programValues[p][i] = kParameterTable[i].inPrograms[p];
        }
    }
    setNumInputs(2);
    setNumOutputs(2);
    canProcessReplacing(1);
    // Hosts tell plug-ins apart by this identifier: replace the placeholder
    // with four characters of your own, such as fourCharCode("Wdn1").
    // Until then ostrel-check notes it.
    setUniqueID(kPlaceholderUniqueID);
    setProgram(0);
}

void @CLASS@::setParameter(std::int32_t index, float value) {
    if (index >= 0 && index < kParameters) {
        values[index].store(value, std::memory_order_relaxed);
        programValues[curProgram][index] = value;
    }
}

float @CLASS@::getParameter(std::int32_t index) {
    return index >= 0 && index < kParameters ? values[index].load(std::memory_order_relaxed) : 0.0f;
}

void @CLASS@::getParameterName(std::int32_t index, char* text) {
    ostrel::copyParameterText(text,
                              index >= 0 && index < kParameters ? kParameterTable[index].name : "");
}

void @CLASS@::getParameterLabel(std::int32_t index, char* text) {
    ostrel::copyParameterText(
        text, index >= 0 && index < kParameters ? kParameterTable[index].label : "");
}

void @CLASS@::getParameterDisplay(std::int32_t index, char* text) {
    if (index < 0 || index >= kParameters) {
        text[0] = '\0';
    } else if (kParameterTable[index].shown == Shown::decibels) {
        dB2string(getParameter(index), text);
    } else {
        float2string(getParameter(index), text);
    }
}

void @CLASS@::setProgram(std::int32_t program) {
    if (program < 0 || program >= kPrograms) {
        return;
    }
    curProgram = program;
    for (int i = 0; i < kParameters; ++i) {
        values[i].store(programValues[program][i], std::memory_order_relaxed);
    }
}

void @CLASS@::setProgramName(char* name) {
    ostrel::copyProgramName(programNames[curProgram], name);
}

void @CLASS@::getProgramName(char* name) {
    ostrel::copyProgramName(name, programNames[curProgram]);
}

void @CLASS@::process(float** inputs, float** outputs, std::int32_t frames) {
    render(inputs, outputs, frames, [](float& out, float value) { out += value; });
}

void @CLASS@::processReplacing(float** inputs, float** outputs, std::int32_t frames) {
    render(inputs, outputs, frames, [](float& out, float value) { out = value; });
}
