// @CLASS@: a stereo effect on the Ostrel framework. The parameters, the
// programs and the processing are in effect.cpp; this class keeps them and
// answers the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "ostrel/framework/audioeffect.h"

class @CLASS@ : public AudioEffect {
public:
    explicit @CLASS@(audioMasterCallback host);

    // Parameters: values from 0 to 1, set and read from any thread.
    void setParameter(std::int32_t index, float value) override;
    float getParameter(std::int32_t index) override;
    void getParameterName(std::int32_t index, char* text) override;
    void getParameterLabel(std::int32_t index, char* text) override;
    void getParameterDisplay(std::int32_t index, char* text) override;

    // Programs: each a name and a value for every parameter.
    void setProgram(std::int32_t program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;

    // `process` adds to the outputs, `processReplacing` writes over them.
    void process(float** inputs, float** outputs, std::int32_t frames) override;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override;

    static constexpr int kParameters = 1;  // as many as the table in effect.cpp
    static constexpr int kPrograms = 2;

private:
    template <typename Write>
    void render(float** inputs, float** outputs, std::int32_t frames, Write write);

    std::atomic<float> values[kParameters];
    float programValues[kPrograms][kParameters];
    char programNames[kPrograms][kProgramNameSize];
};
