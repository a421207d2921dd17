/*
 * Turns host calls into virtual calls on an effect object. The constructor fills the embedded host
 * record with this object's address and five static entries. Each entry recovers the object from
 * the record's object field and forwards to a virtual method; the defaults here do nothing or
 * write empty text. Dispatcher requests go through one table of handlers indexed by request
 * number, so the table must follow the request enum's order. Calls back to the host pass the
 * record's address and go through callHost, which every caller here reaches only after testing the
 * callback for null.
 */
#include "ostrel/framework/audioeffect.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "ostrel/framework/aeffeditor.h"

AudioEffect::AudioEffect(audioMasterCallback audioMaster, std::int32_t numPrograms,
                         std::int32_t numParams) {
    this->audioMaster = audioMaster;
    editor = nullptr;
    this->numPrograms = numPrograms;
    this->numParams = numParams;
    curProgram = 0;

    // Zeroed first so that flags, the reserved fields, the qualities, the initial delay, user and
    // the 60-byte tail all start at 0; only the fields set below differ.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffectClass;
    cEffect.process = processClass;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // The entries below find the object again through this field, and the record is a member of
    // that object, so the record is usable only while the object lives.
    cEffect.object = this;
    cEffect.uniqueID = kDefaultUniqueID;
    cEffect.version = 1;
    cEffect.processReplacing = processClassReplacing;

    // Defaults that hold until the host sends effSetSampleRate or effSetBlockSize.
    sampleRate = 44100.0f;
    blockSize = 1024;
}

// The effect owns its editor: an instance attached to `editor` is destroyed here, and a null
// editor is allowed.
AudioEffect::~AudioEffect() { delete editor; }

void AudioEffect::setParameter(std::int32_t, float) {}
float AudioEffect::getParameter(std::int32_t) { return 0.0f; }

// Applies the value locally first, then tells the host: index in the index slot, the value as the
// float opt, and 0 in the value slot. Without a callback only the local change happens.
void AudioEffect::setParameterAutomated(std::int32_t index, float value) {
    setParameter(index, value);
    if (audioMaster != nullptr) {
        callHost(audioMasterAutomate, index, 0, value);
    }
}

void AudioEffect::processReplacing(float**, float**, std::int32_t) {}

void AudioEffect::open() {}
void AudioEffect::close() {}
std::int32_t AudioEffect::getProgram() { return curProgram; }
// No range check here; the effSetProgram handler filters host requests, but a direct call stores
// any number.
void AudioEffect::setProgram(std::int32_t program) { curProgram = program; }
void AudioEffect::setProgramName(char* name) { name[0] = '\0'; }
void AudioEffect::getProgramName(char* name) { name[0] = '\0'; }
void AudioEffect::getParameterLabel(std::int32_t, char* label) { label[0] = '\0'; }
void AudioEffect::getParameterDisplay(std::int32_t, char* text) { text[0] = '\0'; }
void AudioEffect::getParameterName(std::int32_t, char* text) { text[0] = '\0'; }
float AudioEffect::getVu() { return 0.0f; }
void AudioEffect::setSampleRate(float rate) { sampleRate = rate; }
void AudioEffect::setBlockSize(std::int32_t size) { blockSize = size; }
void AudioEffect::suspend() {}
void AudioEffect::resume() {}

void AudioEffect::setUniqueID(std::int32_t id) { cEffect.uniqueID = id; }
void AudioEffect::setNumInputs(std::int32_t count) { cEffect.numInputs = count; }
void AudioEffect::setNumOutputs(std::int32_t count) { cEffect.numOutputs = count; }
void AudioEffect::hasVu(std::int32_t state) { setFlag(effFlagsHasVu, state); }
void AudioEffect::hasClip(std::int32_t state) { setFlag(effFlagsHasClip, state); }
void AudioEffect::canMono(std::int32_t state) { setFlag(effFlagsCanMono, state); }
void AudioEffect::canProcessReplacing(std::int32_t state) { setFlag(effFlagsCanReplacing, state); }
void AudioEffect::setRealtimeQualities(std::int32_t qualities) {
    cEffect.realQualities = qualities;
}
void AudioEffect::setOfflineQualities(std::int32_t qualities) { cEffect.offQualities = qualities; }
void AudioEffect::setInitialDelay(std::int32_t delay) { cEffect.initialDelay = delay; }

// Any nonzero state counts as set. Example: hasVu(1) ORs in bit 4, and hasVu(0) clears only that
// bit, leaving the other capability bits alone.
void AudioEffect::setFlag(std::int32_t bit, std::int32_t state) {
    if (state != 0) {
        cEffect.flags |= bit;
    } else {
        cEffect.flags &= ~bit;
    }
}

float AudioEffect::getSampleRate() { return sampleRate; }
std::int32_t AudioEffect::getBlockSize() { return blockSize; }

// Does not test audioMaster itself; every caller in this file checks it for null first. The ptr
// slot is always null from here.
std::intptr_t AudioEffect::callHost(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                    float opt) {
    return audioMaster(&cEffect, opcode, index, value, nullptr, opt);
}

// Without a callback, or with an answer of 0, the version is 1; any other answer is passed on as
// given.
std::int32_t AudioEffect::getMasterVersion() {
    if (audioMaster == nullptr) {
        return 1;
    }
    const auto version = static_cast<std::int32_t>(callHost(audioMasterVersion, 0, 0, 0.0f));
    return version != 0 ? version : 1;  // a host answering 0 speaks version 1
}

// Answers 0 when there is no callback to ask.
std::int32_t AudioEffect::getCurrentUniqueId() {
    if (audioMaster == nullptr) {
        return 0;
    }
    return static_cast<std::int32_t>(callHost(audioMasterCurrentId, 0, 0, 0.0f));
}

void AudioEffect::masterIdle() {
    if (audioMaster != nullptr) {
        callHost(audioMasterIdle, 0, 0, 0.0f);
    }
}

// The host answers 0 for a connected pin; value 0 asks about an input,
// value 1 about an output.
std::int32_t AudioEffect::isInputConnected(std::int32_t input) {
    // Without a host to ask, every pin counts as connected.
    if (audioMaster == nullptr) {
        return 1;
    }
    return callHost(audioMasterPinConnected, input, 0, 0.0f) == 0 ? 1 : 0;
}

std::int32_t AudioEffect::isOutputConnected(std::int32_t output) {
    if (audioMaster == nullptr) {
        return 1;
    }
    // The same query with value 1 to mark an output; the host's 0 becomes 1, and any other answer
    // becomes 0.
    return callHost(audioMasterPinConnected, output, 1, 0.0f) == 0 ? 1 : 0;
}

namespace {

// getVu() scaled to the host's integer meter: the product is exact in
// double and truncated toward zero by the conversion, whatever rounding mode
// is set. Products beyond the 32-bit range saturate, a NaN reads 0.
std::int32_t vuToInteger(float vu) {
    const double scaled = static_cast<double>(vu) * 32767.0;
    if (std::isnan(scaled)) {
        return 0;
    }
    // These guards matter because converting an out-of-range double to int32 is undefined
    // behaviour in C++. Example: a vu of 1e6 scales to 3.2767e10 and answers 2147483647.
    if (scaled >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (scaled <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // Example: 0.5 scales to 16383.5 and truncates to 16383; -0.5 gives -16383.
    return static_cast<std::int32_t>(scaled);
}

}  // namespace

// One handler per request number, in request order.
struct AudioEffect::Requests {
    using Handler = std::intptr_t (*)(AudioEffect& e, std::int32_t index, std::intptr_t value,
                                      void* ptr, float opt);
    // Sized by kNumEffectRequests, so the entries below must stay in the enum's order: the
    // dispatcher indexes this array directly by request number.
    static const Handler table[kNumEffectRequests];

    // Handler for requests this framework does not serve: it ignores its arguments and answers 0.
    static std::intptr_t nothing(AudioEffect&, std::int32_t, std::intptr_t, void*, float) {
        return 0;
    }
};

const AudioEffect::Requests::Handler AudioEffect::Requests::table[kNumEffectRequests] = {
    // effOpen
    [](AudioEffect& e, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
        e.open();
        return 0;
    },
    // effClose: the record's entry destroys the instance afterwards
    [](AudioEffect& e, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
        e.close();
        return 0;
    },
    // effSetProgram: only program numbers 0 to numPrograms - 1 reach setProgram
    [](AudioEffect& e, std::int32_t, std::intptr_t value, void*, float) -> std::intptr_t {
        // Example: with 16 programs, values 0 to 15 reach setProgram, while 16 or -1 are dropped
        // and the current program stays. The comparison is made at pointer width, before
        // narrowing.
        if (value >= 0 && value < e.numPrograms) {
            e.setProgram(static_cast<std::int32_t>(value));
        }
        return 0;
    },
    // effGetProgram
    [](AudioEffect& e, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
        return e.getProgram();
    },
    // effSetProgramName
    [](AudioEffect& e, std::int32_t, std::intptr_t, void* ptr, float) -> std::intptr_t {
        e.setProgramName(static_cast<char*>(ptr));
        return 0;
    },
    // effGetProgramName
    [](AudioEffect& e, std::int32_t, std::intptr_t, void* ptr, float) -> std::intptr_t {
        e.getProgramName(static_cast<char*>(ptr));
        return 0;
    },
    // effGetParamLabel
    [](AudioEffect& e, std::int32_t index, std::intptr_t, void* ptr, float) -> std::intptr_t {
        e.getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    },
    // effGetParamDisplay
    [](AudioEffect& e, std::int32_t index, std::intptr_t, void* ptr, float) -> std::intptr_t {
        e.getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    },
    // effGetParamName
    [](AudioEffect& e, std::int32_t index, std::intptr_t, void* ptr, float) -> std::intptr_t {
        e.getParameterName(index, static_cast<char*>(ptr));
        return 0;
    },
    // effGetVu
    [](AudioEffect& e, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
        // The float meter value goes through vuToInteger, so a NaN or a huge level cannot make the
        // conversion undefined.
        return vuToInteger(e.getVu());
    },
    // effSetSampleRate
    [](AudioEffect& e, std::int32_t, std::intptr_t, void*, float opt) -> std::intptr_t {
        e.setSampleRate(opt);
        return 0;
    },
    // effSetBlockSize
    [](AudioEffect& e, std::int32_t, std::intptr_t value, void*, float) -> std::intptr_t {
        // The pointer-sized value is narrowed to 32 bits with no range check.
        e.setBlockSize(static_cast<std::int32_t>(value));
        return 0;
    },
    // effMainsChanged
    [](AudioEffect& e, std::int32_t, std::intptr_t value, void*, float) -> std::intptr_t {
        // Nonzero means switched on and calls resume; 0 means switched off and calls suspend.
        if (value != 0) {
            e.resume();
        } else {
            e.suspend();
        }
        return 0;
    },
    // effEditGetRect
    [](AudioEffect& e, std::int32_t, std::intptr_t, void* ptr, float) -> std::intptr_t {
        // Without an editor the request answers 0 and leaves the caller's pointer untouched; with
        // one, the editor's answer is returned.
        return e.editor != nullptr ? e.editor->getRect(static_cast<ERect**>(ptr)) : 0;
    },
    // effEditOpen
    [](AudioEffect& e, std::int32_t, std::intptr_t, void* ptr, float) -> std::intptr_t {
        return e.editor != nullptr ? e.editor->open(ptr) : 0;
    },
    // effEditClose
    [](AudioEffect& e, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
        if (e.editor != nullptr) {
            e.editor->close();
        }
        return 0;
    },
    nothing,  // effEditDraw
    nothing,  // effEditMouse
    nothing,  // effEditKey
    // effEditIdle
    [](AudioEffect& e, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
        if (e.editor != nullptr) {
            e.editor->idle();
        }
        return 0;
    },
    nothing,  // effEditTop
    nothing,  // effEditSleep
    // effIdentify
    [](AudioEffect&, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
        // A constant answer, the same for every instance.
        return kEffectIdentity;
    },
};

std::intptr_t AudioEffect::dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                      void* ptr, float opt) {
    // One unsigned comparison rejects both negative and too-large numbers.
    if (static_cast<std::uint32_t>(opcode) >= static_cast<std::uint32_t>(kNumEffectRequests)) {
        // Example: opcode -1 converts to 4294967295 and ends here, while 22 (effIdentify) is the
        // highest number that passes.
        return 0;
    }
    return Requests::table[opcode](*this, index, value, ptr, opt);
}

namespace {
// Relies on the constructor having stored the AudioEffect's own address in the record's object
// field.
AudioEffect* instanceOf(AEffect* e) { return static_cast<AudioEffect*>(e->object); }
}  // namespace

std::intptr_t AEFFECT_CALL dispatchEffectClass(AEffect* e, std::int32_t opcode, std::int32_t index,
                                               std::intptr_t value, void* ptr, float opt) noexcept {
    AudioEffect* effect = instanceOf(e);
    if (opcode == effClose) {
        // close() runs while the object still exists. The delete then frees the record too, so
        // neither e nor effect may be used afterwards, and the answer is a fixed 1 rather than the
        // handler's.
        effect->dispatcher(opcode, index, value, ptr, opt);
        delete effect;  // ends the instance and the record embedded in it
        return 1;
    }
    return effect->dispatcher(opcode, index, value, ptr, opt);
}

void AEFFECT_CALL processClass(AEffect* e, float** inputs, float** outputs,
                               std::int32_t sampleFrames) noexcept {
    // A thin forwarder to the derived effect's process; because it is noexcept, an exception
    // escaping process ends the program through std::terminate.
    instanceOf(e)->process(inputs, outputs, sampleFrames);
}

void AEFFECT_CALL setParameterClass(AEffect* e, std::int32_t index, float value) noexcept {
    instanceOf(e)->setParameter(index, value);
}

float AEFFECT_CALL getParameterClass(AEffect* e, std::int32_t index) noexcept {
    return instanceOf(e)->getParameter(index);
}

void AEFFECT_CALL processClassReplacing(AEffect* e, float** inputs, float** outputs,
                                        std::int32_t sampleFrames) noexcept {
    instanceOf(e)->processReplacing(inputs, outputs, sampleFrames);
}
