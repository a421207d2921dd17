#include "ostrel/effect/adelay.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "centre_kernel_frames.h"
#include "ostrel/effect/centre_kernel.h"
#include "ostrel/framework/aeffeditor.h"

namespace {
constexpr std::int32_t kNumPrograms = 2;
constexpr std::int32_t kNumParams = 1;
constexpr std::int32_t kUniqueId = fourCharCode("ZQUR");
// A level of -1 would scale by 1/0: silence keeps infinities and NaNs out
// of the host's mix. In the kernels' form, so that it serves the same call.
void silence(const float*, const float*, float* out0, float* out1, std::int32_t frames, float,
             double) {
    std::fill_n(out0, frames, 0.0f);
    std::fill_n(out1, frames, 0.0f);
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
    // A 16-frame block takes about 3 ns in the AVX-512 kernel; a second
    // jump into it would add a fifth to that.
    AEffectProcessProc entry = processEntry;
#if defined(OSTREL_X86_KERNELS)
    if (centreKernelChosen(cancelCentreAvx512)) {
        entry = processEntryAvx512;
    }
#endif
    cEffect.process = entry;
    cEffect.processReplacing = entry;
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
    cancelCentre(inputs, outputs, sampleFrames, fCommon.load(std::memory_order_relaxed));
}

void ADelay::processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames) {
    cancelCentre(inputs, outputs, sampleFrames, fCommon.load(std::memory_order_relaxed));
}

// Both entries write over the outputs (see process).
void AEFFECT_CALL ADelay::processEntry(AEffect* e, float** inputs, float** outputs,
                                       std::int32_t sampleFrames) noexcept {
    ADelay& self = of(e);
    self.cancelCentre(inputs, outputs, sampleFrames, self.fCommon.load(std::memory_order_relaxed));
}

void ADelay::cancelCentre(float** inputs, float** outputs, std::int32_t sampleFrames, float level) {
    if (sampleFrames <= 0) {
        return;
    }
    // Either way ends in a jump, so that the usual one saves no registers.
    if (!prepared.isFor(level) || sampleFrames != prepared.frames) {
        prepareAndRun(inputs, outputs, sampleFrames, level);
        return;
    }
    runPrepared(inputs, outputs, sampleFrames, level);
}

void ADelay::runPrepared(float** inputs, float** outputs, std::int32_t sampleFrames, float level) {
    prepared.kernel(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames, level,
                    prepared.factor);
}

// Every kernel gives the same bits; the one chosen is the quickest here
// for the length. (A NaN level gives a NaN factor, and NaN outputs, as the
// arithmetic does.)
[[gnu::noinline]] void ADelay::prepareAndRun(float** inputs, float** outputs,
                                             std::int32_t sampleFrames, float level) {
    const double sum = level + 1.0;
    std::memcpy(&prepared.levelBits, &level, sizeof level);
    prepared.frames = sampleFrames;
    prepared.kernel = sum == 0.0 ? silence : centreKernelFor(sampleFrames);
    prepared.factor = sum == 0.0 ? 0.0 : 1.0 / sum;
#if defined(OSTREL_X86_KERNELS)
    const bool inEntry =
        prepared.kernel == cancelCentreAvx512 && sampleFrames < centre::kStreamFrames;
    prepared.entryFrames = inEntry ? sampleFrames : 0;
#endif
    runPrepared(inputs, outputs, sampleFrames, level);
}
