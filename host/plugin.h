// A typed view of one plug-in instance, reached only through its record.
// Text requests go into buffers surrounded by guard bytes; any byte written
// outside the bytes a host allows, or a text left without its NUL, is
// recorded as a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aeffect.h"

namespace ostrel {

class Host;

class Plugin {
public:
    // Takes over an instance created for `host`; closes it on destruction
    // unless it was closed before.
    Plugin(AEffect* effect, Host& host) : effect(effect), host(host) {}
    ~Plugin() { close(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The record; null after close.
    AEffect* record() const { return effect; }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);

    void open() { dispatch(effOpen); }
    // The close request ends the instance; the record is never touched again.
    void close();

    std::int32_t numPrograms() const { return effect->numPrograms; }
    std::int32_t program() { return static_cast<std::int32_t>(dispatch(effGetProgram)); }
    void setProgram(std::int32_t program) { dispatch(effSetProgram, 0, program); }
    std::string programName() { return text(effGetProgramName, 0, kProgramNameSize); }
    void setProgramName(const std::string& name);

    std::int32_t numParams() const { return effect->numParams; }
    std::string parameterName(std::int32_t index) {
        return text(effGetParamName, index, kParameterTextSize);
    }
    std::string parameterLabel(std::int32_t index) {
        return text(effGetParamLabel, index, kParameterTextSize);
    }
    std::string parameterDisplay(std::int32_t index) {
        return text(effGetParamDisplay, index, kParameterTextSize);
    }
    float parameter(std::int32_t index) { return effect->getParameter(effect, index); }
    void setParameter(std::int32_t index, float value) {
        effect->setParameter(effect, index, value);
    }

    void setSampleRate(float rate) { dispatch(effSetSampleRate, 0, 0, nullptr, rate); }
    void setBlockSize(std::int32_t frames) { dispatch(effSetBlockSize, 0, frames); }
    void resume() { dispatch(effMainsChanged, 0, 1); }
    void suspend() { dispatch(effMainsChanged, 0, 0); }
    std::intptr_t vu() { return dispatch(effGetVu); }
    std::intptr_t identify() { return dispatch(effIdentify); }

    bool canReplace() const { return (effect->flags & effFlagsCanReplacing) != 0; }
    void process(float** inputs, float** outputs, std::int32_t frames) {
        effect->process(effect, inputs, outputs, frames);
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) {
        effect->processReplacing(effect, inputs, outputs, frames);
    }

    // Text request `opcode` into a host buffer of `size` bytes.
    std::string text(std::int32_t opcode, std::int32_t index, std::size_t size);
    // Faults seen in text requests so far, one line each.
    const std::vector<std::string>& faults() const { return textFaults; }

private:
    AEffect* effect;
    Host& host;
    std::vector<std::string> textFaults;
};

}  // namespace ostrel
