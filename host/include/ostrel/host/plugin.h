// A typed view of one plug-in instance, reached only through its record,
// as a host reaches it: only the fields a host uses are read (never the
// reserved tail, which a record of the interface's later revision need not
// have), and an entry the record leaves null is never called.
//
// Text requests go into generous buffers (256 bytes, as hosts give) between
// guard bytes. How far the plug-in wrote is measured: writing past the bytes
// the interface allows, or leaving a text without its NUL, is recorded as a
// fault, and even a long overrun lands in the buffer, not in the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/framework/aeffect.h"
#include "ostrel/host/host.h"
#include "ostrel/host/manners.h"

namespace ostrel {

// The record's fields up to processReplacing, as bytes: what a host may read.
constexpr std::size_t kHostFieldsSize =
    offsetof(AEffect, processReplacing) + sizeof(AEffectProcessProc);
using HostFields = std::array<unsigned char, kHostFieldsSize>;

// Room in the host's text buffers.
constexpr std::size_t kTextRoom = 256;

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
    HostFields hostFields() const;

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);

    std::intptr_t revision() { return dispatch(effGetVstVersion); }
    void open() { dispatch(effOpen); }
    // The close request ends the instance; the record is never touched again.
    void close();

    // The frames by which the output lags the input, as the record says now.
    std::int32_t latency() const { return effect->initialDelay; }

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
    // 0 when the record has no getParameter entry.
    float parameter(std::int32_t index) {
        if (effect->getParameter == nullptr) {
            return 0.0f;
        }
        Host::noteStep(stepGetParameter);
        const float value = effect->getParameter(effect, index);
        Host::noteStep(stepIdle);
        return value;
    }
    void setParameter(std::int32_t index, float value) {
        if (effect->setParameter != nullptr) {
            Host::noteStep(stepSetParameter);
            effect->setParameter(effect, index, value);
            Host::noteStep(stepIdle);
        }
    }

    // Sent to the plug-in, and answered by the host when the plug-in asks.
    void setSampleRate(float rate);
    void setBlockSize(std::int32_t frames);
    void resume() { dispatch(effMainsChanged, 0, 1); }
    void suspend() { dispatch(effMainsChanged, 0, 0); }
    std::intptr_t vu() { return dispatch(effGetVu); }
    std::intptr_t identify() { return dispatch(effIdentify); }

    bool canReplace() const { return offersReplacing(*effect); }
    // The accumulating entry may be null; the record says so.
    bool canAccumulate() const { return effect->process != nullptr; }
    void process(float** inputs, float** outputs, std::int32_t frames) {
        if (effect->process != nullptr) {
            Host::noteStep(stepProcessing);
            effect->process(effect, inputs, outputs, frames);
            Host::noteStep(stepIdle);
            Host::noteBlock(frames, host.sampleRate);
        }
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) {
        if (effect->processReplacing != nullptr) {
            Host::noteStep(stepProcessing);
            effect->processReplacing(effect, inputs, outputs, frames);
            Host::noteStep(stepIdle);
            Host::noteBlock(frames, host.sampleRate);
        }
    }

    // Text request `opcode` into a host buffer where the interface allows
    // `allowed` bytes, NUL included.
    std::string text(std::int32_t opcode, std::int32_t index, std::size_t allowed);
    // Faults seen in text requests so far, one line each.
    const std::vector<std::string>& faults() const { return textFaults; }
    // Whether every such fault stayed within the room hosts give (a text
    // longer than the interface allows, or its NUL late, but both within
    // kTextRoom): a breach of the interface's letter that hosts tolerate.
    bool faultsHostsTolerate() const { return harmfulTextFaults == 0; }

private:
    AEffect* effect;
    Host& host;
    std::vector<std::string> textFaults;
    int harmfulTextFaults = 0;
};

}  // namespace ostrel
