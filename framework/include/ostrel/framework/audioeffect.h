// Base class of every effect instance. It embeds the host-visible record,
// bridges the record's entries to virtual operations, dispatches numbered
// host requests, and gives effect classes neutral defaults, record setters
// and wrappers for questions to the host.
#pragma once

#include <cstdint>

#include "ostrel/framework/aeffect.h"

class AEffEditor;

class AudioEffect {
public:
    // Fills the record; validates nothing, calls no virtual operation and
    // makes no host call. A null host callback is accepted.
    AudioEffect(audioMasterCallback audioMaster, std::int32_t numPrograms, std::int32_t numParams);
    // Destroys an attached editor.
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The record whose address the host keeps.
    AEffect* getAeffect() { return &cEffect; }

    virtual void setParameter(std::int32_t index, float value);
    virtual float getParameter(std::int32_t index);
    // Sets the parameter through the effect's own `setParameter`, then tells
    // the host of the change.
    virtual void setParameterAutomated(std::int32_t index, float value);

    virtual void process(float** inputs, float** outputs, std::int32_t sampleFrames) = 0;
    // Leaves the outputs untouched; effects that set the replacing flag
    // override it.
    virtual void processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames);

    // Maps request numbers 0 to 22 onto the operations below; any other
    // number answers 0 and calls nothing.
    virtual std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                     void* ptr, float opt);

    virtual void open();
    virtual void close();
    virtual std::int32_t getProgram();
    virtual void setProgram(std::int32_t program);
    virtual void setProgramName(char* name);
    virtual void getProgramName(char* name);
    virtual void getParameterLabel(std::int32_t index, char* label);
    virtual void getParameterDisplay(std::int32_t index, char* text);
    virtual void getParameterName(std::int32_t index, char* text);
    virtual float getVu();
    virtual void setSampleRate(float sampleRate);
    virtual void setBlockSize(std::int32_t blockSize);
    virtual void suspend();
    virtual void resume();

    // Record setters. Truth values: 0 is false, anything else true.
    virtual void setUniqueID(std::int32_t id);
    virtual void setNumInputs(std::int32_t count);
    virtual void setNumOutputs(std::int32_t count);
    virtual void hasVu(std::int32_t state);
    virtual void hasClip(std::int32_t state);
    virtual void canMono(std::int32_t state);
    virtual void canProcessReplacing(std::int32_t state);
    virtual void setRealtimeQualities(std::int32_t qualities);
    virtual void setOfflineQualities(std::int32_t qualities);
    virtual void setInitialDelay(std::int32_t delay);

    virtual float getSampleRate();
    virtual std::int32_t getBlockSize();

    // Questions to the host; each falls back to a fixed answer when there
    // is no host callback.
    virtual std::int32_t getMasterVersion();
    virtual std::int32_t getCurrentUniqueId();
    virtual void masterIdle();
    virtual std::int32_t isInputConnected(std::int32_t input);
    virtual std::int32_t isOutputConnected(std::int32_t output);

    // Value-to-text: each writes an 8-character text and a NUL (long2string
    // 7 or 8 characters) into `text`, which must hold at least 9 bytes.
    // Numbers are truncated toward zero, never rounded. The three unit
    // conversions go through `float2string` and `getSampleRate` virtually.
    virtual void dB2string(float value, char* text);    // linear gain as decibels
    virtual void Hz2string(float samples, char* text);  // period in samples as hertz
    virtual void ms2string(float samples, char* text);  // samples as milliseconds
    virtual void float2string(float value, char* text);
    virtual void long2string(std::int32_t value, char* text);

protected:
    float sampleRate;
    AEffEditor* editor;  // owned; attached by an effect class that brings a window
    audioMasterCallback audioMaster;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t curProgram;
    std::int32_t blockSize;
    AEffect cEffect;

private:
    void setFlag(std::int32_t bit, std::int32_t state);
    std::intptr_t callHost(std::int32_t opcode, std::int32_t index, std::intptr_t value, float opt);

    struct Requests;  // the dispatcher's table of request handlers
};

// The record's five entries. Each finds the instance through the record's
// `object` field and calls one of its virtual operations.
std::intptr_t AEFFECT_CALL dispatchEffectClass(AEffect* e, std::int32_t opcode, std::int32_t index,
                                               std::intptr_t value, void* ptr, float opt) noexcept;
void AEFFECT_CALL processClass(AEffect* e, float** inputs, float** outputs,
                               std::int32_t sampleFrames) noexcept;
void AEFFECT_CALL setParameterClass(AEffect* e, std::int32_t index, float value) noexcept;
float AEFFECT_CALL getParameterClass(AEffect* e, std::int32_t index) noexcept;
void AEFFECT_CALL processClassReplacing(AEffect* e, float** inputs, float** outputs,
                                        std::int32_t sampleFrames) noexcept;
